// SPDX-License-Identifier: MIT
#include "app/MainForm.h"
#include "app/UhrPlatz.h"
#include "platform/window/Application.h"
#include "tests/support/BusServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ScratchDirectory.h"

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QScopeGuard>
#include <QSet>
#include <QtTest>
#include <memory>

#include "packaging/velmora.xpm"

namespace {

// Plain ints are cast one by one because braces refuse to narrow an int variable to 16 bits.
// Nothing checks the ranges, so the caller passes a real time of day.
TimeOfDay At(int hour, int minute, int second, int millisecond = 0) {
    return TimeOfDay{static_cast<std::uint16_t>(hour), static_cast<std::uint16_t>(minute),
                     static_cast<std::uint16_t>(second), static_cast<std::uint16_t>(millisecond)};
}

// The label is as large as its text needs, with no more than a pixel or two
// of room around it.
bool FitsText(const QLabel& label) {
    // A bold glyph can reach past its advance, so the larger of advance width and bounding box is
    // what the text needs. The label may exceed that by at most 2 pixels and must be exactly one
    // line of the font high.
    const QFontMetrics metrics(label.font());
    const int needed = std::max(metrics.horizontalAdvance(label.text()),
                                metrics.boundingRect(label.text()).width());
    return label.width() >= needed && label.width() <= needed + 2 &&
           label.height() == metrics.height();
}

} // namespace

// Tests the clock's main window from its first appearance to its closing. Qt Test calls init() and
// cleanup() around each test function, and around each data row of it, so no case sees another's
// window or application. Most cases call MakeForm() first and then drive the window by Tick() or
// by calling its handlers directly, which keeps them independent of real time; what reaches the
// bus is read back from a BusServer standing in as the peer.
class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowAtStart();
    void layoutHoldsAtAnySize_data();
    void layoutHoldsAtAnySize();
    void displayCentredWithAnotherFont_data();
    void displayCentredWithAnotherFont();
    void fieldsAtStart();
    void screenReaderHearsWhatEachPartIs();
    void iconIsA16ColourClockOf32Pixels();
    void iconAtEverySizeOfTheTheme();
    void tickSendsEachNewTime_data();
    void tickSendsEachNewTime();
    void clockSteps_data();
    void clockSteps();
    void tickWhileNotConnectedSendsNothing();
    void wallClockDrivesTheDisplay();
    void sessionStatusTexts_data();
    void sessionStatusTexts();
    void closingEndsTheMessageLoop();
    void systemClockSynchronisation_data();
    void systemClockSynchronisation();

private:
    // A window whose clock ticks only when the test says so, at the time the
    // test sets.
    void MakeForm();
    // Needs MakeForm() first: it goes through form_, and the window sees the given time only
    // because ZeitQuelle reads now_.
    void Tick(const TimeOfDay& time);

    // Declared in the order they are made, so that destruction without cleanup() would also take
    // the window first, then the application, then the directory.
    std::unique_ptr<ScratchDirectory> scratch_;
    std::unique_ptr<Application> app_;
    std::unique_ptr<TMainForm> form_;
    // The time ZeitQuelle hands to the window; it is read afresh at each call, not copied when the
    // window is made.
    TimeOfDay now_;
};

// Qt Test runs this once, ahead of the first init().
void MainFormTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
}

void MainFormTest::init() {
    scratch_ = std::make_unique<ScratchDirectory>();
    // The argument list holds the program's name alone, so the window starts with no configuration
    // named.
    app_ = std::make_unique<Application>(std::vector<std::string>{"velmora"});
    app_->SetTitle("Velmora");
}

// The reverse of init(): the window must go while its application still exists. A test that never
// made a window, or has already dropped it, leaves form_ null, and reset() accepts that.
void MainFormTest::cleanup() {
    form_.reset();
    app_.reset();
    scratch_.reset();
}

void MainFormTest::MakeForm() {
    form_ = std::make_unique<TMainForm>();
    // With its own timer left on, the window could tick between two steps of a test as soon as
    // events are processed, and send or show a time the test did not ask for.
    form_->SekundenTimer.SetEnabled(false);
    form_->ZeitQuelle = [this] { return now_; };
}

void MainFormTest::Tick(const TimeOfDay& time) {
    // The time is set before the handler is called, since the handler asks ZeitQuelle for it. The
    // call is direct, so the label can be compared as soon as Tick() returns; bytes on the wire
    // still need the event loop.
    now_ = time;
    form_->SekundenTimerTimer(form_->SekundenTimer);
}

void MainFormTest::windowAtStart() {
    MakeForm();
    TMainForm& form = *form_;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), QString("Echtzeituhr"));
    QCOMPARE(form.pos(), QPoint(0, 0));
    QCOMPARE(form.size(), QSize(335, 84));
    QVERIFY(form.minimumSize() != form.maximumSize()); // resizable

    QCOMPARE(form.UhrL.text(), QString("00:00:00"));
    QCOMPARE(form.UhrL.pos(), QPoint(56, 0));
    // QFontInfo tells the font really in use, not the one requested, so a substitute for a missing
    // Liberation Sans fails here rather than as an unexplained difference in width.
    const QFontInfo font(form.UhrL.font());
    QCOMPARE(font.family(), QString("Liberation Sans"));
    QVERIFY(font.bold());
    QCOMPARE(QFontMetrics(form.UhrL.font()).height(), 64);
    QCOMPARE(form.UhrL.height(), 64);
    // Every digit shows whole: the label takes its text's extent, inside the window.
    QVERIFY(FitsText(form.UhrL));
    // With the label starting at 56, its text may be at most 335 - 56 = 279 pixels wide.
    QVERIFY2(form.UhrL.x() + form.UhrL.width() <= 335,
             qPrintable(QString::number(form.UhrL.width())));

    // The heights add up to the window's: the time takes 0 to 63, the bar starts at 65, and 65 +
    // 19 = 84.
    QCOMPARE(form.Status.geometry(), QRect(0, 65, 335, 19));
    QCOMPARE(form.Status.PanelCount(), 1);
    QCOMPARE(form.Status.PanelText(0), std::string());

    // Resized, the status bar stays docked to the bottom edge.
    form.resize(500, 200);
    // 200 - 19 = 181 is the new top of the bar. The check is retried because the layout may follow
    // the resize only once events are processed.
    QTRY_COMPARE(form.Status.geometry(), QRect(0, 181, 500, 19));
}

// Resized, the time stays centred above the status bar, which stays docked
// below it; smaller than the layout the window cannot be made.
void MainFormTest::layoutHoldsAtAnySize_data() {
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("time");
    QTest::newRow("the layout's size") << QSize(335, 84) << QSize(335, 84) << QPoint(56, 0);
    // The layout's own place moves by half of what the window grew, rounded down: 56 + (500 - 335)
    // / 2 = 138 and (200 - 84) / 2 = 58. Centring the 229 pixel wide text afresh would give 135
    // instead.
    QTest::newRow("larger") << QSize(500, 200) << QSize(500, 200) << QPoint(138, 58);
    QTest::newRow("tiled to a whole screen")
        << QSize(1020, 739) << QSize(1020, 739) << QPoint(398, 327);
    // Both dimensions are below the minimum, so the window is expected to stop at 335 x 84 with
    // the time at its starting place.
    QTest::newRow("smaller than the layout") << QSize(200, 60) << QSize(335, 84) << QPoint(56, 0);
    QTest::newRow("tiny") << QSize(26, 19) << QSize(335, 84) << QPoint(56, 0);
}

void MainFormTest::layoutHoldsAtAnySize() {
    QFETCH(QSize, asked);
    QFETCH(QSize, client);
    QFETCH(QPoint, time);
    MakeForm();
    TMainForm& form = *form_;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(asked);
    // The size is waited for first, then the bar; once both have settled the time must already be
    // in place, so its position is compared without a retry.
    QTRY_COMPARE(form.size(), client);
    QTRY_COMPARE(form.Status.geometry(), QRect(0, client.height() - 19, client.width(), 19));
    QCOMPARE(form.UhrL.pos(), time);
    // The digits whole, clear of the status bar.
    QVERIFY(form.UhrL.geometry().bottom() < form.Status.y());
    QVERIFY(form.rect().contains(form.UhrL.geometry()));
}

// A font of other widths than the layout's is centred by its own width.
void MainFormTest::displayCentredWithAnotherFont_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QSize>("display");
    QTest::addColumn<bool>("fontOfTheLayout");
    QTest::addColumn<QPoint>("place");
    // At the layout's size its own font keeps the designed 56, although the exact middle for 229
    // pixels would be (335 - 229) / 2 = 53.
    QTest::newRow("the layout's font") << QSize(335, 84) << QSize(229, 64) << true << QPoint(56, 0);
    // Other fonts are centred in the area above the 19 pixel bar, halves rounded down: (335 - 274)
    // / 2 = 30 across, and (65 - 65) / 2 = 0 down. In the larger window the same sum gives 113 and
    // (181 - 65) / 2 = 58.
    QTest::newRow("a wider font") << QSize(335, 84) << QSize(274, 65) << false << QPoint(30, 0);
    QTest::newRow("a wider font, larger")
        << QSize(500, 200) << QSize(274, 65) << false << QPoint(113, 58);
    // (335 - 200) / 2 = 67 across and (65 - 60) / 2 = 2 down.
    QTest::newRow("a narrower font") << QSize(335, 84) << QSize(200, 60) << false << QPoint(67, 2);
}

void MainFormTest::displayCentredWithAnotherFont() {
    QFETCH(QSize, client);
    QFETCH(QSize, display);
    QFETCH(bool, fontOfTheLayout);
    QFETCH(QPoint, place);
    // The placing is computed from sizes alone, so these cases need neither a window nor the fonts
    // they describe.
    QCOMPARE(UhrPlatz(client, display, fontOfTheLayout), place);
}

void MainFormTest::fieldsAtStart() {
    MakeForm();
    QCOMPARE(form_->ZLVBusServer, std::string("127.0.0.1"));
    QCOMPARE(form_->ZLVBusPort, std::string("50099"));
    QCOMPARE(form_->ZLVBusModus, zmUdp);
    // No real hour, minute or second is -1, so these starting values cannot be mistaken for a time
    // already shown, not even 00:00:00.
    QCOMPARE(form_->LetzteStunde, -1);
    QCOMPARE(form_->LetzteMinute, -1);
    QCOMPARE(form_->LetzteSekunde, -1);
    QCOMPARE(form_->ZeilenLaenge, 0);
    QVERIFY(form_->IniListe);
    QVERIFY(!form_->ZLVBusVerbunden());
    QCOMPARE(form_->ZLVBusClient.State(), wsClosed);
    QCOMPARE(form_->UDPZNServerSuche.State(), wsClosed);
    // Only the interval is compared here, as MakeForm() has switched this timer off; the connect
    // timer is left alone and must be running from the start.
    QCOMPARE(form_->SekundenTimer.Interval(), 1000);
    QCOMPARE(form_->ConnectTimer.Interval(), 1000);
    QVERIFY(form_->ConnectTimer.Enabled());
}

void MainFormTest::iconIsA16ColourClockOf32Pixels() {
    MakeForm();
    const QIcon icon = form_->windowIcon();
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
    const QImage image = icon.pixmap(32, 32).toImage();
    // Distinct pixel values are collected, transparency counting as one of them. More than two
    // rules out an empty or single-coloured picture, and sixteen is the upper limit.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    QVERIFY(colours.size() > 2);
    QVERIFY(colours.size() <= 16);
}

// Where the icon theme has the clock's icon, the window offers each of its
// sizes; the 32 x 32 stays the window's own picture.
void MainFormTest::iconAtEverySizeOfTheTheme() {
    // A small hicolor theme is built in the scratch directory, one folder for each size. For 16
    // that is 16x16/apps, with a section [16x16/apps] giving Size=16 and Type=Fixed; index.theme
    // must list the folders as well, or Qt does not look into them.
    const QList<int> sizes{16, 24, 32, 48, 256};
    QStringList directories;
    QByteArray sections;
    for (const int size : sizes) {
        const QString directory = QString("%1x%1/apps").arg(size);
        directories << directory;
        sections += QString("[%1]\nSize=%2\nType=Fixed\n").arg(directory).arg(size).toUtf8();
        QVERIFY(QDir(scratch_->Path("icons/hicolor")).mkpath(directory));
        QImage picture(size, size, QImage::Format_ARGB32);
        picture.fill(Qt::white); // not the window's own
        QVERIFY(picture.save(scratch_->Path("icons/hicolor/" + directory + "/velmora.png")));
    }
    QVERIFY(scratch_->Write("icons/hicolor/index.theme",
                            "[Icon Theme]\nName=Hicolor\nDirectories=" +
                                directories.join(',').toUtf8() + "\n" + sections));
    // The search path belongs to the whole process. The guard puts it back even when a failing
    // check returns early, so later tests do not find this theme.
    const QStringList searched = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths({scratch_->Path("icons")});
    const auto back = qScopeGuard([&] { QIcon::setThemeSearchPaths(searched); });

    // The window is made only now, with the theme already in the search path, so that its icon can
    // draw on it.
    MakeForm();
    const QIcon icon = form_->windowIcon();
    for (const int size : sizes)
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
                 qPrintable(QString::number(size)));
    // The theme's pictures are plain white, so a 32 x 32 taken from the theme would differ from
    // the built-in one and fail here.
    QVERIFY(icon.pixmap(32, 32).toImage() == QPixmap(velmora_xpm).toImage());
}

void MainFormTest::tickSendsEachNewTime_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("NEU") << int(zmNeu)
                         << QByteArray("UHR:09:05:03\r\nUHR:09:05:04\r\nUHR:09:05:02\r\n"
                                       "UHR:23:59:59\r\nUHR:00:00:00\r\n");
    QTest::newRow("UDP") << int(zmUdp)
                         << QByteArray("UHR:09:05:03\r\nUHR:09:05:04\r\nUHR:09:05:02\r\n"
                                       "UHR:23:59:59\r\nUHR:00:00:00\r\n");
    // In this mode a telegram has no line ending: four digits, eight characters of time and eight
    // spaces make 20 characters, and the next one follows directly.
    QTest::newRow("ALT") << int(zmAlt)
                         << QByteArray("999109:05:03        999109:05:04        "
                                       "999109:05:02        999123:59:59        "
                                       "999100:00:00        ");
}

// Only a tick that sees a new time sends and shows it; a clock set back is a
// new time like any other.
void MainFormTest::tickSendsEachNewTime() {
    QFETCH(int, mode);
    QFETCH(QByteArray, wire);
    MakeForm();
    TMainForm& form = *form_;
    form.ZLVBusModus = static_cast<TZLVBusModus>(mode);
    BusServer peer;
    QVERIFY(peer.Accept(form));

    Tick(At(9, 5, 3, 250));
    QCOMPARE(form.UhrL.text(), QString("09:05:03"));
    QCOMPARE(form.LetzteStunde, 9);
    QCOMPARE(form.LetzteMinute, 5);
    QCOMPARE(form.LetzteSekunde, 3);
    Tick(At(9, 5, 3, 750)); // same second: nothing
    Tick(At(9, 5, 4));
    QCOMPARE(form.UhrL.text(), QString("09:05:04"));
    Tick(At(9, 5, 2)); // set back
    QCOMPARE(form.UhrL.text(), QString("09:05:02"));
    // The remembered second goes back from 4 to 2, so a new time is one that differs from the
    // last, not one that is later.
    QCOMPARE(form.LetzteSekunde, 2);
    Tick(At(23, 59, 59));
    Tick(At(0, 0, 0, 1)); // midnight
    Tick(At(0, 0, 0, 501));

    // The socket delivers through the event loop, hence the retry. The whole stream is compared,
    // so the order of the telegrams counts too.
    QTRY_COMPARE(peer.Last(), wire);
    QCOMPARE(form.UhrL.text(), QString("00:00:00"));
    QVERIFY(FitsText(form.UhrL));
}

void MainFormTest::clockSteps_data() {
    QTest::addColumn<QList<int>>("seconds"); // the times the ticks see, as seconds of the day
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("shown");
    const int ten = 10 * 3600;
    // The third value is 36001 - 3600 = 32401, that is 09:00:01. It comes twice and is sent once,
    // so four ticks leave three telegrams.
    QTest::newRow("set back an hour")
        << QList<int>{ten, ten + 1, ten + 1 - 3600, ten + 1 - 3600}
        << QByteArray("UHR:10:00:00\r\nUHR:10:00:01\r\nUHR:09:00:01\r\n") << "09:00:01";
    QTest::newRow("forward an hour")
        << QList<int>{ten, ten + 3600, ten + 3600, ten + 3601}
        << QByteArray("UHR:10:00:00\r\nUHR:11:00:00\r\nUHR:11:00:01\r\n") << "11:00:01";
    QTest::newRow("across midnight") << QList<int>{86398, 86399, 0, 1}
                                     << QByteArray("UHR:23:59:58\r\nUHR:23:59:59\r\n"
                                                   "UHR:00:00:00\r\nUHR:00:00:01\r\n")
                                     << "00:00:01";
    QTest::newRow("set to the same second")
        << QList<int>{ten, ten, ten} << QByteArray("UHR:10:00:00\r\n") << "10:00:00";
}

// A step of the system clock is a new time like any other: shown and sent
// once; a step to the second already shown changes nothing.
void MainFormTest::clockSteps() {
    QFETCH(QList<int>, seconds);
    QFETCH(QByteArray, wire);
    QFETCH(QString, shown);
    MakeForm();
    form_->ZLVBusModus = zmNeu;
    BusServer peer;
    QVERIFY(peer.Accept(*form_));
    // Seconds of the day are split into a time: 32401 / 3600 = 9, 32401 / 60 % 60 = 0 and 32401 %
    // 60 = 1. The fixed 250 ms has no influence on the result.
    for (const int second : seconds)
        Tick(At(second / 3600, second / 60 % 60, second % 60, 250));
    QTRY_COMPARE(peer.Last(), wire);
    QCOMPARE(form_->UhrL.text(), shown);
}

// Seconds handled while the bus is down are shown but never sent later.
void MainFormTest::tickWhileNotConnectedSendsNothing() {
    MakeForm();
    TMainForm& form = *form_;
    form.ZLVBusModus = zmNeu;

    Tick(At(10, 0, 0));
    QCOMPARE(form.UhrL.text(), QString("10:00:00"));
    QCOMPARE(form.LetzteSekunde, 0);

    BusServer peer;
    peer.Dial(form);
    // Confirms that the next tick really falls into the time between dialling and being connected.
    QCOMPARE(form.ZLVBusClient.State(), wsConnecting);
    Tick(At(10, 0, 1)); // the connection is still being set up
    QCOMPARE(form.UhrL.text(), QString("10:00:01"));

    QVERIFY(peer.WaitAccepted(form));
    // 10:00:01 was already handled while the connection was being set up, so this tick sees
    // nothing new and sends nothing. The first telegram is therefore 10:00:02.
    Tick(At(10, 0, 1));
    Tick(At(10, 0, 2));
    QTRY_COMPARE(peer.Last(), QByteArray("UHR:10:00:02\r\n"));
}

void MainFormTest::wallClockDrivesTheDisplay() {
    // Made without MakeForm(), so the window's own one-second timer stays on and has to bring the
    // time to the label. Only the source of the time is replaced; 3000 ms leaves room for a late
    // tick.
    form_ = std::make_unique<TMainForm>();
    form_->ZeitQuelle = [] { return At(12, 34, 56); };
    QTRY_COMPARE_WITH_TIMEOUT(form_->UhrL.text(), QString("12:34:56"), 3000);
    QCOMPARE(form_->LetzteStunde, 12);
}

void MainFormTest::sessionStatusTexts_data() {
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("status");
    // Error 0 means connected. The other numbers are Winsock codes: 10061 refused, 10060 timed
    // out, 10054 reset. After a failed attempt the number appears in the text, after a close it
    // does not.
    QTest::newRow("connected") << false << 0 << QByteArray("ZLV-Bus ok!");
    QTest::newRow("refused") << false << 10061 << QByteArray("ZLV-Bus-Connect-Fehler #10061");
    QTest::newRow("timed out") << false << 10060 << QByteArray("ZLV-Bus-Connect-Fehler #10060");
    QTest::newRow("closed") << true << 10054 << QByteArray("ZLV-Bus aus!");
}

// The end of an attempt also empties the line buffer; the close does not.
void MainFormTest::sessionStatusTexts() {
    QFETCH(bool, closed);
    QFETCH(int, error);
    QFETCH(QByteArray, status);
    MakeForm();
    // Any value but 0 would do: it shows whether the handler called below resets the length. Both
    // handlers are called directly, without a network.
    form_->ZeilenLaenge = 5;
    if (closed)
        form_->ZLVBusClientSessionClosed(form_->ZLVBusClient, static_cast<std::uint16_t>(error));
    else
        form_->ZLVBusClientSessionConnected(form_->ZLVBusClient, static_cast<std::uint16_t>(error));
    QCOMPARE(QByteArray::fromStdString(form_->Status.PanelText(0)), status);
    QCOMPARE(form_->ZeilenLaenge, closed ? 5 : 0);
}

void MainFormTest::closingEndsTheMessageLoop() {
    MakeForm();
    app_->SetMainWindow(form_.get());
    BusServer peer;
    QVERIFY(peer.Accept(*form_));
    QCOMPARE(form_->Status.PanelText(0), std::string("ZLV-Bus ok!"));
    // With a delay of 0 the close waits for the event loop, so it happens inside Run() and not
    // before it.
    QTimer::singleShot(0, form_.get(), [this] { form_->close(); });
    bool safetyFired = false;
    QTimer::singleShot(10000, [&] {
        safetyFired = true;
        app_->Terminate();
    });

    app_->Run();

    // Run() returns after the close or after the ten-second timer's Terminate(); the flag tells
    // which, so a loop that does not end becomes a failure and not a hang.
    QVERIFY(!safetyFired);
    // The list is released by the closing itself, while the window object still exists.
    QVERIFY(!form_->IniListe);
    // Closing changes no status; the connection goes with the window.
    QCOMPARE(form_->Status.PanelText(0), std::string("ZLV-Bus ok!"));
    QCOMPARE(form_->ZLVBusClient.State(), wsConnected);
    // Up to here the client still counts as connected. Destroying the window is what ends the
    // connection, and the peer learns of it through its own events, hence the retry.
    form_.reset();
    QTRY_COMPARE(peer.connections[0]->state(), QAbstractSocket::UnconnectedState);
}

// The kernel's maximum error decides, as the system's own tools judge it;
// the time display's tooltip follows each reading.
void MainFormTest::systemClockSynchronisation_data() {
    QTest::addColumn<bool>("read");
    QTest::addColumn<long>("maxErrorMicros");
    QTest::addColumn<bool>("synchronised");
    QTest::newRow("disciplined") << true << 2500L << true;
    // The limit itself is excluded: 15,999,999 microseconds still count as synchronised,
    // 16,000,000 no longer do.
    QTest::newRow("just under 16 s") << true << 15'999'999L << true;
    QTest::newRow("16 s, what the kernel reports unsynchronised") << true << 16'000'000L << false;
    // An error of 0 would pass as perfect, so a failed reading must be judged by its flag before
    // its value.
    QTest::newRow("kernel does not answer") << false << 0L << false;
}

void MainFormTest::systemClockSynchronisation() {
    QFETCH(bool, read);
    QFETCH(long, maxErrorMicros);
    QFETCH(bool, synchronised);
    const ClockSyncReading reading{read, maxErrorMicros};
    QCOMPARE(IsSynchronised(reading), synchronised);

    MakeForm();
    const QString synchronisedTip = "Systemuhr synchronisiert";
    const QString unsynchronisedTip = "Systemuhr nicht synchronisiert: die Zeit kann falsch sein";
    int changes = 0;
    // The window's own handler is kept and called from the counting one; without that call the
    // tooltip would no longer follow the state.
    auto shown = form_->Systemuhr.OnChange;
    form_->Systemuhr.OnChange = [&](bool now, const ClockSyncReading& r) {
        ++changes;
        shown(now, r);
    };
    // From the opposite state to this reading: one change; the same reading
    // again: none.
    form_->Systemuhr.Reader = [&] {
        // For a synchronised row this is 20 s, beyond the limit; for the others it is an answered
        // reading with no error, which counts as synchronised.
        return ClockSyncReading{true, synchronised ? 20'000'000L : 0L};
    };
    form_->Systemuhr.Check();
    QCOMPARE(form_->UhrL.toolTip(), synchronised ? unsynchronisedTip : synchronisedTip);
    // Whether the first Check() reported a change depends on the state the window started in, so
    // the count begins only after it.
    changes = 0;
    form_->Systemuhr.Reader = [&] { return reading; };
    form_->Systemuhr.Check();
    form_->Systemuhr.Check();
    QCOMPARE(form_->UhrL.toolTip(), synchronised ? synchronisedTip : unsynchronisedTip);
    // The first of the two checks changes the state and is reported; the second finds the same
    // state and stays silent.
    QCOMPARE(changes, 1);
}

// What a screen reader announces: the window as a window with its title,
// the time display named by the time it shows and described as "Uhrzeit", and the
// status line as a status bar whose text is the link's state.
void MainFormTest::screenReaderHearsWhatEachPartIs() {
    // A local window whose timers are on, but nothing here runs the event loop, so no tick can
    // replace the texts set next. It is destroyed on return, before cleanup() drops the
    // application.
    TMainForm form;
    form.UhrL.SetCaption("16:37:05");
    form.Status.SetPanelText(0, "ZLV-Bus ok!");

    // Qt keeps the interfaces in its own cache and owns them, so none of them is deleted here.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QString("Echtzeituhr"));

    QAccessibleInterface* time = QAccessible::queryAccessibleInterface(&form.UhrL);
    QVERIFY(time);
    QCOMPARE(time->role(), QAccessible::StaticText);
    QCOMPARE(time->text(QAccessible::Name), QString("16:37:05"));
    QCOMPARE(time->text(QAccessible::Value), QString("16:37:05"));
    // Only the beginning is fixed; the description may go on after "Uhrzeit".
    QVERIFY(time->text(QAccessible::Description).startsWith("Uhrzeit"));
    QAccessibleTextInterface* shown = time->textInterface();
    QVERIFY(shown);
    QCOMPARE(shown->text(0, shown->characterCount()), QString("16:37:05"));
    // The label must also be reachable from the window, since a screen reader finds it by walking
    // down the tree.
    QVERIFY(window->indexOfChild(time) >= 0);

    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(&form.Status);
    QVERIFY(status);
    QCOMPARE(status->role(), QAccessible::StatusBar);
    QCOMPARE(status->text(QAccessible::Name), QString("Verbindung zum ZLV-Bus"));
    // The panel's text is looked for among all children of the bar, so the test does not depend on
    // its position there.
    QStringList texts;
    for (int i = 0; i < status->childCount(); ++i)
        texts << status->child(i)->text(QAccessible::Name);
    QVERIFY2(texts.contains("ZLV-Bus ok!"), qPrintable(texts.join(" | ")));
}

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it; without that the program does not link.
QTEST_MAIN(MainFormTest)
#include "tst_mainform.moc"
