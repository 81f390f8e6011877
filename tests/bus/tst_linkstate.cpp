// SPDX-License-Identifier: MIT
#include "bus/LinkLog.h"
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/RunningClock.h"

#include <QtTest>

namespace {

// What the three views of the link showed when one change of its state had
// been raised: the status line, the first line of its tooltip, and the log
// lines that change made.
struct Views {
    LinkState::Phase phase;
    QString status;
    QString tooltip;
    QStringList log;
};

// Follows the link after the window and the log have, so each record is what
// the very change made of all three.
class ViewRecorder {
public:
    ViewRecorder(TMainForm& form, CapturedLog& log) : log_(log) {
        form.Bus.Follow([this, &form](const LinkState& state) {
            records << Views{state.phase, QString::fromStdString(form.Status.PanelText(0)),
                             QString::fromStdString(form.Status.Hint()).section('\n', 0, 0),
                             log_.lines.mid(seen_)};
            seen_ = log_.lines.size();
        });
    }

    QList<Views> records;

    const Views* Last(LinkState::Phase phase) const {
        for (auto it = records.crbegin(); it != records.crend(); ++it) {
            if (it->phase == phase)
                return &*it;
        }
        return nullptr;
    }

private:
    CapturedLog& log_;
    qsizetype seen_ = 0;
};

} // namespace

class LinkStateTest : public QObject {
    Q_OBJECT

private slots:
    void viewsAgreeOnEachChange_data();
    void viewsAgreeOnEachChange();
};

void LinkStateTest::viewsAgreeOnEachChange_data() {
    QTest::addColumn<QString>("server"); // "listen", "closed" or "drop"
    QTest::addColumn<int>("phase");      // the change whose views are checked
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tooltip"); // behind "mode NEU: ", with %1 for the endpoint
    QTest::addColumn<QString>("log");     // begins the change's line, %1 for the endpoint

    QTest::newRow("connected") << "listen" << int(LinkState::Phase::Connected) << "ZLV-Bus ok!"
                               << "connected to %1"
                               << "connected to %1";
    QTest::newRow("refused") << "closed" << int(LinkState::Phase::Failed)
                             << "ZLV-Bus-Connect-Fehler #10061"
                             << "the attempt to %1 failed with 10061 (Connection refused); "
                                "trying again every second"
                             << "attempt to %1 failed with 10061 (Connection refused)";
    QTest::newRow("closed by the server")
        << "drop" << int(LinkState::Phase::Closed) << "ZLV-Bus aus!"
        << "the connection to %1 was closed by the server; trying again every second"
        << "connection to %1 closed by the server";
}

// One change of the link's state reaches the status line, the tooltip and
// the log together: each shows that change, not one before it.
void LinkStateTest::viewsAgreeOnEachChange() {
    QFETCH(QString, server);
    QFETCH(int, phase);
    QFETCH(QString, status);
    QFETCH(QString, tooltip);
    QFETCH(QString, log);

    CapturedLog captured("velmora.bus");
    BusServer bus;
    quint16 port = ClosedPort();
    if (server != "closed") {
        QVERIFY(bus.Listen());
        port = bus.Port();
    }
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, "127.0.0.1", std::to_string(port), 60000);
    ViewRecorder recorder(form, captured);
    clock.Attempt();
    if (server == "drop") {
        // An orderly close once the log-on is read, so that nothing unread
        // turns it into a reset.
        QTRY_VERIFY(!bus.Last().isEmpty());
        bus.connections.first()->disconnectFromHost();
        QTRY_VERIFY(!form.ZLVBusVerbunden());
    }

    const Views* views = recorder.Last(static_cast<LinkState::Phase>(phase));
    QVERIFY(views);
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
    QCOMPARE(views->status, status);
    QCOMPARE(views->tooltip, "mode NEU: " + tooltip.arg(endpoint));
    QVERIFY2(!views->log.isEmpty() && views->log.last().startsWith(log.arg(endpoint)),
             qPrintable(views->log.join(" | ")));
    // The attempt was announced before its outcome, in all three: the
    // status line kept what it had, the tooltip and the log moved on.
    const Views* connecting = recorder.Last(LinkState::Phase::Connecting);
    QVERIFY(connecting && connecting != views);
    QCOMPARE(connecting->status, QString());
    QCOMPARE(connecting->tooltip, "mode NEU: connecting to " + endpoint);
}

QTEST_MAIN(LinkStateTest)
#include "tst_linkstate.moc"
