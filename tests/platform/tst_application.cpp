// SPDX-License-Identifier: MIT
#include "platform/time/Timer.h"
#include "platform/window/Application.h"
#include "tests/support/MessageBoxWatcher.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

namespace {

class RefusingWindow : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

} // namespace

class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void displayText_data();
    void displayText();
    void errorBoxShowsTitleAndText();
    void errorBoxTextIsPlain_data();
    void errorBoxTextIsPlain();
    void onlyOneErrorBoxAtATime();
    void closingMainWindowEndsRunAfterQuitRequestIsTaken();
    void quitRequestTakenInLocalLoopEndsRun();
    void refusedCloseDoesNotTerminate();
    void processMessagesHandlesQueuedWithoutBlocking();
    void waitAndProcessMessagesDoesNotSpin();
};

void ApplicationTest::displayText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("letter") << QByteArray("abc") << QByteArray("abc.");
    QTest::newRow("digit") << QByteArray("Error #10061") << QByteArray("Error #10061.");
    QTest::newRow("slash sorts after dot") << QByteArray("a/") << QByteArray("a/.");
    QTest::newRow("parenthesis") << QByteArray("abc)") << QByteArray("abc)");
    QTest::newRow("dot") << QByteArray("abc.") << QByteArray("abc.");
    QTest::newRow("hyphen") << QByteArray("abc-") << QByteArray("abc-");
    QTest::newRow("blank") << QByteArray("abc ") << QByteArray("abc ");
    QTest::newRow("line end") << QByteArray("abc\r\n") << QByteArray("abc\r\n");
    QTest::newRow("high byte") << QByteArray("abc\xE9") << QByteArray("abc\xE9.");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
}

void ApplicationTest::displayText() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(Application::DisplayText(text.toStdString())), shown);
}

void ApplicationTest::errorBoxShowsTitleAndText() {
    Application app;
    app.SetTitle("Velmora");
    MessageBoxWatcher watcher;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    watcher.onBox = [&](const MessageBoxWatcher::Box&) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            icon = box->icon();
            buttons = box->standardButtons();
        }
        return true;
    };

    app.ShowException("Connect: No Port Specified");

    QCOMPARE(watcher.seen().size(), 1u);
    QCOMPARE(watcher.seen()[0].caption, QString("Velmora"));
    QCOMPARE(watcher.seen()[0].text, QString("Connect: No Port Specified."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!app.ErrorBoxOpen());
}

// Error texts carry names and text from files and from the network: markup
// in them is shown as it stands, never rendered, and no link can be clicked.
void ApplicationTest::errorBoxTextIsPlain_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("heading") << "<h1>Connect</h1>failed";
    QTest::newRow("link") << "see <a href=\"https://example.invalid/\">here</a>";
    QTest::newRow("image") << "<img src=\"/etc/passwd\">";
    QTest::newRow("entity and tag") << "&lt;ZLV-BUS&gt; <b>SERVER</b>";
}

void ApplicationTest::errorBoxTextIsPlain() {
    QFETCH(QString, text);
    QVERIFY(Qt::mightBeRichText(text)); // as rich text, Qt would render it
    Application app;
    app.SetTitle("Velmora");
    MessageBoxWatcher watcher;
    Qt::TextFormat boxFormat = Qt::AutoText;
    Qt::TextFormat labelFormat = Qt::AutoText;
    QString label;
    watcher.onBox = [&](const MessageBoxWatcher::Box&) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box)
            boxFormat = box->textFormat();
        // The label that shows the text, by the name Qt gives it.
        if (auto* shown = box ? box->findChild<QLabel*>("qt_msgbox_label") : nullptr) {
            labelFormat = shown->textFormat();
            label = shown->text();
        }
        return true;
    };

    app.ShowException(text.toStdString());

    QCOMPARE(watcher.seen().size(), 1u);
    QCOMPARE(boxFormat, Qt::PlainText);
    QCOMPARE(labelFormat, Qt::PlainText);
    QCOMPARE(label, text + ".");
}

// An error raised on every tick while its box is open must not stack boxes.
void ApplicationTest::onlyOneErrorBoxAtATime() {
    Application app;
    app.SetTitle("Velmora");
    MessageBoxWatcher watcher;

    TTimer repeating;
    repeating.SetEnabled(false);
    repeating.SetInterval(10);
    int repeats = 0;
    int mostBoxesOpen = 0;
    repeating.OnTimer = [&](TTimer& sender) {
        mostBoxesOpen = std::max(mostBoxesOpen, MessageBoxWatcher::OpenBoxes());
        if (++repeats == 5) {
            sender.SetEnabled(false);
            QTimer::singleShot(0, [] { MessageBoxWatcher::CloseAll(); });
        }
        throw std::runtime_error("again");
    };
    watcher.onBox = [&](const MessageBoxWatcher::Box&) {
        // Keep the first box open while the other timer keeps failing.
        if (watcher.seen().size() > 1)
            return true;
        repeating.SetEnabled(true);
        return false;
    };

    TTimer failingOnce;
    failingOnce.SetInterval(1);
    failingOnce.OnTimer = [](TTimer& sender) {
        sender.SetEnabled(false);
        throw std::runtime_error("first");
    };

    QTRY_COMPARE_WITH_TIMEOUT(repeats, 5, 10000);
    QTRY_COMPARE(MessageBoxWatcher::OpenBoxes(), 0);
    QCOMPARE(mostBoxesOpen, 1);
    QCOMPARE(watcher.seen().size(), 1u);
    QCOMPARE(watcher.seen()[0].text, QString("first."));

    // Once the box is closed, the next error gets a box of its own.
    app.ShowException("later");
    QCOMPARE(watcher.seen().size(), 2u);
    QCOMPARE(watcher.seen()[1].text, QString("later."));
}

void ApplicationTest::closingMainWindowEndsRunAfterQuitRequestIsTaken() {
    Application app;
    QWidget window;
    app.SetMainWindow(&window);
    bool shownWhileRunning = false;
    bool terminatedRightAfterClose = true;
    bool safetyFired = false;
    QTimer::singleShot(0, &window, [&] {
        shownWhileRunning = window.isVisible();
        window.close();
        terminatedRightAfterClose = app.Terminated();
    });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
        safetyFired = true;
        app.Terminate();
    });
    safety.start(10000);

    app.Run();

    QVERIFY(!safetyFired);
    QVERIFY(shownWhileRunning);
    QVERIFY(!terminatedRightAfterClose);
    QVERIFY(app.Terminated());
    QVERIFY(!window.isVisible());
}

// A handler that waits in a local loop sees Terminated once the quit request
// has been taken there, and the message loop ends when the handler returns.
void ApplicationTest::quitRequestTakenInLocalLoopEndsRun() {
    Application app;
    QWidget window;
    app.SetMainWindow(&window);
    int passes = 0;
    bool safetyFired = false;
    QTimer::singleShot(0, &window, [&] {
        QTimer::singleShot(0, &window, [&] { window.close(); });
        while (!app.Terminated() && passes < 1000) {
            app.ProcessMessages();
            ++passes;
        }
    });
    QTimer::singleShot(10000, &window, [&] {
        safetyFired = true;
        app.Terminate();
    });

    app.Run();

    QVERIFY(!safetyFired);
    QVERIFY(app.Terminated());
    QVERIFY(passes < 1000);
}

void ApplicationTest::refusedCloseDoesNotTerminate() {
    Application app;
    RefusingWindow window;
    app.SetMainWindow(&window);
    window.show();
    QVERIFY(!window.close());
    app.ProcessMessages();
    QVERIFY(!app.Terminated());
    QVERIFY(window.isVisible());
}

// A pass handles what is queued and never waits for more: the dispatcher
// announces every wait (aboutToBlock), and a pass that waited is woken at
// once, so that it fails here instead of hanging.
void ApplicationTest::processMessagesHandlesQueuedWithoutBlocking() {
    Application app;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QVERIFY(dispatcher);
    int waits = 0;
    const QMetaObject::Connection watch = QObject::connect(
        dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [&waits, dispatcher] {
            ++waits;
            dispatcher->wakeUp();
        });
    const auto unwatch = qScopeGuard([&watch] { QObject::disconnect(watch); });
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    app.ProcessMessages();
    QVERIFY(handled);
    QCOMPARE(waits, 0);

    // Nothing queued: the pass returns without waiting.
    app.ProcessMessages();
    QCOMPARE(waits, 0);

    // The waiting pass does announce its wait: the count above can see one.
    QTimer::singleShot(0, [] {});
    app.WaitAndProcessMessages();
    QVERIFY(waits > 0);
}

void ApplicationTest::waitAndProcessMessagesDoesNotSpin() {
    Application app;
    bool fired = false;
    QTimer::singleShot(100, [&] { fired = true; });
    int passes = 0;
    while (!fired && passes < 1000) {
        app.WaitAndProcessMessages();
        ++passes;
    }
    QVERIFY(fired);
    // A polling loop would have made thousands of passes in 100 ms.
    QVERIFY2(passes < 20, qPrintable(QString::number(passes)));
}

QTEST_MAIN(ApplicationTest)
#include "tst_application.moc"
