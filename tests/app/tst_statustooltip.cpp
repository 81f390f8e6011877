// SPDX-License-Identifier: MIT
#include "app/MainForm.h"
#include "app/Translation.h"
#include "platform/window/Application.h"
#include "tests/support/BusServer.h"
#include "tests/support/FarServer.h"
#include "tests/support/MessageBoxWatcher.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ScratchDirectory.h"

#include <QScopeGuard>
#include <QTextDocument>
#include <QtTest>
#include <memory>

namespace {

// Where the pace of the retry is not the point.
constexpr int kFastRetryMs = 20;

// Every text the status line's tooltip has had, from the one it had when
// the window was made, as it changed.
class TooltipHistory : public QObject {
public:
    explicit TooltipHistory(TStatusBar& bar) : bar_(bar) {
        texts << Current();
        bar.installEventFilter(this);
    }
    ~TooltipHistory() override { bar_.removeEventFilter(this); }

    QStringList texts;

    // The first line of each: what the clock was doing.
    QStringList States() const {
        QStringList states;
        for (const QString& text : texts)
            states << text.section('\n', 0, 0);
        return states;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &bar_ && event->type() == QEvent::ToolTipChange)
            texts << Current();
        return false;
    }

private:
    QString Current() const { return QString::fromStdString(bar_.Hint()); }

    TStatusBar& bar_;
};

// Whether `expected` comes in `seen` in its order, with other texts between.
bool InOrder(const QStringList& seen, const QStringList& expected) {
    qsizetype at = 0;
    for (const QString& text : seen) {
        if (at < expected.size() && text == expected[at])
            ++at;
    }
    return at == expected.size();
}

QByteArray NeuIni(const QByteArray& port) {
    return "<ZLV-BUS> SERVER: 127.0.0.1\r\n<ZLV-BUS> IPPORT: " + port +
           "\r\n<ZLV-BUS> MODUS: NEU\r\n";
}

// A card the bus is on, beside the one of the first far host.
const SecondHost::Network kMachineCard{"velmora2", "velmora3", "10.78.0", false};

} // namespace

// The status line's tooltip says what the clock is doing, beside the fixed
// status texts: the mode and the server or the cards searched, the
// configuration read and the version, following each state of the link.
class StatusTooltipTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void followsTheLinkInModeNeu();
    void namesTheCardsSearchedInModeUdp();
    void saysWhenTheRetryStopped();
    void namesTheConfiguration_data();
    void namesTheConfiguration();
    void speaksGermanUnderAGermanLocale();

private:
    std::unique_ptr<ScratchDirectory> scratch_;
    std::unique_ptr<Application> app_;
    std::unique_ptr<MessageBoxWatcher> boxes_;
};

void StatusTooltipTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    // Its probes and cards are this suite's alone.
    const QString error = EnterOwnNetwork();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void StatusTooltipTest::init() {
    scratch_ = std::make_unique<ScratchDirectory>();
}

void StatusTooltipTest::cleanup() {
    boxes_.reset();
    app_.reset();
    scratch_.reset();
}

// Before the first attempt, connecting, connected, closed, and an attempt
// that fails; the status texts stay as they are.
void StatusTooltipTest::followsTheLinkInModeNeu() {
    BusServer server;
    QVERIFY(server.Listen());
    const QString endpoint = "127.0.0.1:" + QString::number(server.Port());
    QVERIFY(scratch_->Write("Quelt.ini", NeuIni(QByteArray::number(server.Port()))));
    app_ = std::make_unique<Application>(std::vector<std::string>{"velmora"});
    TMainForm form;
    TooltipHistory history(form.Status);
    form.ConnectTimer.SetInterval(kFastRetryMs);

    QTRY_VERIFY(history.States().contains("mode NEU: connected to " + endpoint));
    QCOMPARE(form.Status.PanelText(0), std::string("ZLV-Bus ok!"));
    server.Stop();
    const QString refused = "mode NEU: the attempt to " + endpoint +
                            " failed with 10061 (Connection refused); trying again every second";
    QTRY_VERIFY(history.States().contains(refused));
    QCOMPARE(form.Status.PanelText(0), std::string("ZLV-Bus aus!"));

    const QStringList states = history.States();
    QCOMPARE(states.mid(0, 3),
             (QStringList{"mode NEU: server " + endpoint, "mode NEU: connecting to " + endpoint,
                          "mode NEU: connected to " + endpoint}));
    // Closed in order, or reset when it went with data unread.
    QVERIFY2(states[3] == "mode NEU: the connection to " + endpoint +
                              " was closed by the server; trying again every second" ||
                 states[3] == "mode NEU: the connection to " + endpoint +
                                  " was lost: 10054 (Connection reset by peer); trying again "
                                  "every second",
             qPrintable(states[3]));
    QCOMPARE(states.mid(4, 2), (QStringList{"mode NEU: connecting to " + endpoint, refused}));
    for (const QString& text : history.texts)
        QCOMPARE(text.section('\n', 1),
                 "configuration: " + scratch_->Path("Quelt.ini") + "\nvelmora " VELMORA_VERSION);
}

// Searching on the cards the probes leave from, connecting to the server that
// answered and connected, on the card it answered by; searching again once
// the connection is closed, and an attempt that fails.
void StatusTooltipTest::namesTheCardsSearchedInModeUdp() {
    ZNHost office;
    QString created = office.Create({}, false);
    QVERIFY2(created.isEmpty(), qPrintable(created));
    ZNHost machine;
    created = machine.Create(kMachineCard, true);
    QVERIFY2(created.isEmpty(), qPrintable(created));
    const QString endpoint =
        machine.host->ThereAddress() + ":" + QString::number(machine.server->Port());
    app_ = std::make_unique<Application>(std::vector<std::string>{"velmora"});
    TMainForm form;
    TooltipHistory history(form.Status);
    form.ConnectTimer.SetInterval(kFastRetryMs);

    const QString connected = "mode UDP: connected to " + endpoint + ", which answered on velmora2";
    QTRY_VERIFY_WITH_TIMEOUT(history.States().contains(connected), 10000);
    machine.server->Stop();
    const QString closed = "mode UDP: the connection to " + endpoint +
                           " was closed by the server; searching again every second";
    const QString reset = "mode UDP: the connection to " + endpoint +
                          " was lost: 10054 (Connection reset by peer); searching again every "
                          "second";
    QTRY_VERIFY(history.States().contains(closed) || history.States().contains(reset));

    // The responder still names the port, where nothing listens now.
    const QString refused = "mode UDP: the attempt to " + endpoint +
                            " failed with 10061 (Connection refused); searching again every second";
    QTRY_VERIFY(history.States().contains(refused));

    const QString searching = "mode UDP: searching on velmora0, velmora2";
    const QString connecting =
        "mode UDP: connecting to " + endpoint + ", which answered on velmora2";
    QCOMPARE(history.States().first(), QString("mode UDP: the server is found by a probe"));
    QVERIFY2(InOrder(history.States(), {searching, connecting, connected,
                                        history.States().contains(closed) ? closed : reset,
                                        searching, connecting, refused}),
             qPrintable(history.States().join('\n')));
    QCOMPARE(history.texts.last().section('\n', 1),
             "configuration: none, " + scratch_->Path("Quelt.ini") +
                 " is missing: the defaults apply\nvelmora " VELMORA_VERSION);
}

// A setting that can never work stops the retry with its box: the tooltip
// says so and why, instead of a retry that no longer comes.
void StatusTooltipTest::saysWhenTheRetryStopped() {
    QVERIFY(scratch_->Write("Quelt.ini", NeuIni("")));
    app_ = std::make_unique<Application>(std::vector<std::string>{"velmora"});
    app_->SetTitle("Velmora");
    boxes_ = std::make_unique<MessageBoxWatcher>();
    TMainForm form;
    TooltipHistory history(form.Status);
    form.ConnectTimer.SetInterval(kFastRetryMs);

    QTRY_COMPARE(boxes_->seen().size(), std::size_t{1});
    QCOMPARE(history.States(),
             (QStringList{"mode NEU: server 127.0.0.1:", "mode NEU: connecting to 127.0.0.1:",
                          "mode NEU: stopped: Connect: No Port Specified; not "
                          "tried again until the clock is started again"}));
    QCOMPARE(form.Status.PanelText(0), std::string());
}

// Which file was read, or that none was and why; always the version.
void StatusTooltipTest::namesTheConfiguration_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("file");          // written with a setting; empty: none
    QTest::addColumn<QString>("directory");     // made; empty: none
    QTest::addColumn<QString>("configuration"); // DIR for the directory
    QTest::newRow("Quelt.ini") << ""
                               << "Quelt.ini"
                               << ""
                               << "configuration: DIR/Quelt.ini";
    QTest::newRow("none") << ""
                          << ""
                          << ""
                          << "configuration: none, DIR/Quelt.ini is missing: the defaults apply";
    QTest::newRow("not a file")
        << ""
        << ""
        << "Quelt.ini"
        << "configuration: none, DIR/Quelt.ini cannot be read (Not a regular file): the "
           "defaults apply";
    QTest::newRow("named") << "neu"
                           << "neu.ini"
                           << ""
                           << "configuration: DIR/neu.ini";
    QTest::newRow("named with its ending") << "neu.ini"
                                           << "neu.ini"
                                           << ""
                                           << "configuration: DIR/neu.ini";
    QTest::newRow("named, missing, Quelt.ini read")
        << "neu"
        << "Quelt.ini"
        << ""
        << "configuration: DIR/Quelt.ini (DIR/neu.ini, named on the command line, is missing)";
    QTest::newRow("named, missing, no Quelt.ini")
        << "neu"
        << ""
        << ""
        << "configuration: none, DIR/neu.ini, named on the command line, is missing, and "
           "DIR/Quelt.ini is missing: the defaults apply";
}

void StatusTooltipTest::namesTheConfiguration() {
    QFETCH(QString, argument);
    QFETCH(QString, file);
    QFETCH(QString, directory);
    QFETCH(QString, configuration);
    if (!file.isEmpty())
        QVERIFY(scratch_->Write(file, "<ZLV-BUS> MODUS: ALT\r\n"));
    if (!directory.isEmpty())
        QVERIFY(scratch_->MakeDirectory(directory));
    app_ =
        std::make_unique<Application>(std::vector<std::string>{"velmora", argument.toStdString()});
    TMainForm form;
    form.ConnectTimer.SetEnabled(false);

    const QString hint = QString::fromStdString(form.Status.Hint());
    const QString dir = QFileInfo(scratch_->Path("x")).absolutePath();
    QCOMPARE(hint.section('\n', 1),
             QString(configuration).replace("DIR", dir) + "\nvelmora " VELMORA_VERSION);
    // Shown as it is, whatever it holds.
    QTextDocument shown;
    shown.setHtml(form.Status.toolTip());
    QCOMPARE(shown.toPlainText(), hint);
}

// Under a German locale the tooltip is German, as the window is; the status
// texts, the caption and the log stay as they are.
void StatusTooltipTest::speaksGermanUnderAGermanLocale() {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto english = qScopeGuard([&] { QLocale::setDefault(before); });
    BusServer server;
    QVERIFY(server.Listen());
    const QString endpoint = "127.0.0.1:" + QString::number(server.Port());
    QVERIFY(scratch_->Write("Quelt.ini", NeuIni(QByteArray::number(server.Port()))));
    app_ = std::make_unique<Application>(std::vector<std::string>{"velmora"});
    InstallTranslation(*QCoreApplication::instance());
    TMainForm form;
    TooltipHistory history(form.Status);
    form.ConnectTimer.SetInterval(kFastRetryMs);

    QTRY_VERIFY(history.States().contains("Modus NEU: verbunden mit " + endpoint));
    QCOMPARE(form.Status.PanelText(0), std::string("ZLV-Bus ok!"));
    QCOMPARE(form.windowTitle(), QString("Echtzeituhr"));
    QCOMPARE(history.States().first(), "Modus NEU: Server " + endpoint);
    QCOMPARE(history.texts.last().section('\n', 1, 1),
             "Konfiguration: " + scratch_->Path("Quelt.ini"));
}

QTEST_MAIN(StatusTooltipTest)
#include "tst_statustooltip.moc"
