// SPDX-License-Identifier: MIT
// A configuration that is there but cannot be read for want of descriptors,
// as the program meets it: it is read again, and a clock told to connect to
// a named server never falls back to the defaults' discovery broadcast.
#include "tests/support/BusServer.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TelegramStream.h"

#include <QUdpSocket>
#include <QtTest>
#include <optional>
#include <sys/resource.h>

namespace {

constexpr quint16 kSuchePort = 57111;

QByteArray NeuIni(quint16 port) {
    return "<ZLV-BUS> SERVER: 127.0.0.1\r\n<ZLV-BUS> IPPORT: " + QByteArray::number(port) +
           "\r\n<ZLV-BUS> MODUS: NEU\r\n";
}

QProcessEnvironment Offscreen() {
    QProcessEnvironment environment = ProgramUnderTest::LogOn();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

// Runs in the clock's process before it starts: at most `limit` descriptors.
std::function<void()> DescriptorLimit(rlim_t limit) {
    return [limit] {
        rlimit current{};
        getrlimit(RLIMIT_NOFILE, &current);
        const rlimit lowered{limit, current.rlim_max};
        setrlimit(RLIMIT_NOFILE, &lowered);
    };
}

// Whether the clock, started with at most `limit` descriptors, reads its
// configuration. Below what the clock's start needs it fails in other ways;
// those count as not read. Nothing when it did neither in time.
std::optional<bool> ReadsWithin(rlim_t limit) {
    ScratchDirectory scratch;
    if (!scratch.Write("Quelt.ini", NeuIni(1)))
        return std::nullopt;
    ProgramUnderTest clock(VELMORA_PROGRAM, {}, scratch.Path("."), Offscreen(),
                           DescriptorLimit(limit));
    const bool decided = QTest::qWaitFor(
        [&] {
            return clock.errors.contains("velmora.config: configuration read from") ||
                   clock.errors.contains("Quelt.ini cannot be read") ||
                   clock.process.state() == QProcess::NotRunning;
        },
        10000);
    if (!decided)
        return std::nullopt;
    return clock.errors.contains("velmora.config: configuration read from");
}

} // namespace

class ConfigurationRetryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void descriptorsShort_data();
    void descriptorsShort();

private:
    // As many descriptors as the clock holds when it opens its
    // configuration: one more and it reads the file.
    rlim_t heldAtTheReading_ = 0;
};

void ConfigurationRetryTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    // The probe this suite listens for on its port must be the clock's own.
    const QString network = EnterOwnNetwork();
    QVERIFY2(network.isEmpty(), qPrintable(network));
    // What the clock holds by then depends on Qt, its plugins and the fonts:
    // found here by halving, since a higher limit never reads less.
    rlim_t notRead = 3;
    rlim_t read = 64;
    QCOMPARE(ReadsWithin(read), std::optional<bool>(true));
    while (read - notRead > 1) {
        const rlim_t middle = (read + notRead) / 2;
        const std::optional<bool> reads = ReadsWithin(middle);
        QVERIFY(reads);
        (*reads ? read : notRead) = middle;
    }
    heldAtTheReading_ = read - 1;
    qInfo("the clock holds %lu descriptors when it reads its configuration",
          static_cast<unsigned long>(heldAtTheReading_));
}

// Started with no descriptor to spare for the file: raised while the clock
// reads again, it connects to the server named; never raised, it says so in
// a box and neither probes nor connects. The broadcast would have left on
// the first connect tick, within the retry.
void ConfigurationRetryTest::descriptorsShort_data() {
    QTest::addColumn<bool>("raised");
    QTest::newRow("limit raised while it reads again") << true;
    QTest::newRow("limit never raised") << false;
}

void ConfigurationRetryTest::descriptorsShort() {
    QFETCH(bool, raised);
    QVERIFY(heldAtTheReading_ > 0);
    QUdpSocket probes;
    QVERIFY(probes.bind(QHostAddress::AnyIPv4, kSuchePort));
    BusServer server;
    QVERIFY(server.Listen());
    ScratchDirectory scratch;
    QVERIFY(scratch.Write("Quelt.ini", NeuIni(server.Port())));
    const QByteArray file = QFileInfo(scratch.Path("Quelt.ini")).absoluteFilePath().toUtf8();
    ProgramUnderTest clock(VELMORA_PROGRAM, {}, scratch.Path("."), Offscreen(),
                           DescriptorLimit(heldAtTheReading_));

    QTRY_VERIFY2_WITH_TIMEOUT(clock.errors.contains(file + " cannot be read (Too many open files)"),
                              clock.errors.constData(), 10000);
    if (raised) {
        const rlimit enough{1024, 1024};
        QCOMPARE(
            prlimit(static_cast<pid_t>(clock.process.processId()), RLIMIT_NOFILE, &enough, nullptr),
            0);
        QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmNeu, 0), 10000);
        QVERIFY2(clock.errors.contains("velmora.config: " + file + " read again after "),
                 clock.errors.constData());
        QVERIFY2(clock.errors.contains("velmora.config: mode NEU, server 127.0.0.1, port " +
                                       QByteArray::number(server.Port())),
                 clock.errors.constData());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(
            clock.errors.contains("velmora.box: error shown in a box: " + file +
                                  " cannot be read (Too many open files). The clock sends "
                                  "nothing until it is started again.\n"),
            10000);
        QVERIFY2(clock.errors.contains("warning: velmora.config: " + file +
                                       " still cannot be read after "),
                 clock.errors.constData());
        QVERIFY2(clock.errors.contains(" (Too many open files): the clock sends nothing until "
                                       "it is started again\n"),
                 clock.errors.constData());
        clock.process.terminate();
        QVERIFY(clock.Finished(5000));
        QCOMPARE(server.Accepted(), 0);
    }
    QVERIFY2(clock.errors.contains("warning: velmora.config: " + file +
                                   " cannot be read (Too many open files), which may pass: read "
                                   "again for up to 3 s before the bus link starts\n"),
             clock.errors.constData());
    QVERIFY2(!clock.errors.contains("mode UDP"), clock.errors.constData());
    // A probe loops back at once, so it would be waiting here by now.
    QVERIFY(!probes.hasPendingDatagrams());
}

QTEST_MAIN(ConfigurationRetryTest)
#include "tst_configurationretry.moc"
