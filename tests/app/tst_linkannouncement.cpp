// SPDX-License-Identifier: MIT
#include "app/LinkAnnouncement.h"

#include <QtTest>

namespace {

// One step of the link as the status line follows it: "ok", "fail N",
// "aus", or "try" (connecting, which changes no text).
LinkState Step(const QString& step) {
    LinkState state;
    state.mode = zmNeu;
    const QStringList words = step.split(' ');
    // Any word other than "ok", "fail" or "aus" ends in the last branch, so a misspelt step passes
    // silently as connecting.
    if (words[0] == "ok") {
        state.phase = LinkState::Phase::Connected;
    } else if (words[0] == "fail") {
        state.phase = LinkState::Phase::Failed;
        // "fail" needs a number behind one space: words[1] is read unchecked, and text that is no
        // number becomes error 0.
        state.error = LinkError{words[1].toInt(), "127.0.0.1:50099", LinkError::Stage::Attempt, {}};
    } else if (words[0] == "aus") {
        state.phase = LinkState::Phase::Closed;
        // The state is the same whether a connection or a failed attempt came before, so only what
        // the announcement remembers can tell the two apart.
        state.error = LinkError{0, "127.0.0.1:50099", LinkError::Stage::Connection, {}};
    } else {
        state.phase = LinkState::Phase::Connecting;
    }
    return state;
}

} // namespace

class LinkAnnouncementTest : public QObject {
    Q_OBJECT

private slots:
    void settledStateOnce_data();
    void settledStateOnce();
};

void LinkAnnouncementTest::settledStateOnce_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("announced");
    QTest::newRow("connected") << QStringList{"try", "ok"} << QStringList{"ZLV-Bus ok!"};
    // Each failed attempt shows its error and then "aus": one announcement.
    QTest::newRow("refused again and again")
        << QStringList{"try", "fail 10061", "aus",        "try", "fail 10061",
                       "aus", "try",        "fail 10061", "aus"}
        << QStringList{"ZLV-Bus-Connect-Fehler #10061"};
    QTest::newRow("another error is another state")
        << QStringList{"fail 10061", "aus", "fail 10060", "aus", "fail 10060", "aus"}
        << QStringList{"ZLV-Bus-Connect-Fehler #10061", "ZLV-Bus-Connect-Fehler #10060"};
    // The first "aus" follows "ok" and is heard; the two after "fail 10061" are not, nor is the
    // second 10061. Seven steps thus give four texts.
    QTest::newRow("lost, then refused, then back")
        << QStringList{"ok", "aus", "fail 10061", "aus", "fail 10061", "aus", "ok"}
        << QStringList{"ZLV-Bus ok!", "ZLV-Bus aus!", "ZLV-Bus-Connect-Fehler #10061",
                       "ZLV-Bus ok!"};
    // The second "ok" is heard although its text came before: the loss between them was itself
    // announced.
    QTest::newRow("lost twice in a row")
        << QStringList{"ok", "aus", "ok", "aus"}
        << QStringList{"ZLV-Bus ok!", "ZLV-Bus aus!", "ZLV-Bus ok!", "ZLV-Bus aus!"};
}

void LinkAnnouncementTest::settledStateOnce() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, announced);
    // One object follows all steps of a row, since each answer depends on the steps before it.
    LinkAnnouncement announcement;
    QStringList heard;
    for (const QString& step : steps)
        if (const auto text = announcement.Follow(Step(step)))
            heard << QString::fromStdString(*text);
    // Comparing whole lists also fails on a repeated, missing or misplaced announcement.
    QCOMPARE(heard, announced);
}

QTEST_GUILESS_MAIN(LinkAnnouncementTest)
#include "tst_linkannouncement.moc"
