// SPDX-License-Identifier: MIT
#include "app/MainForm.h"
#include "platform/net/AddressResolution.h"
#include "platform/net/SocketException.h"
#include "platform/net/TcpClient.h"
#include "platform/time/WallClockTimer.h"
#include "platform/window/TerminationSignals.h"
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/OwnDescriptor.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/RunningClock.h"
#include "tests/support/SocketEvents.h"

#include <QRegularExpression>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <dlfcn.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

// The system calls whose refusal these tests play. Defined here, they stand
// in for the C library's in this program, and pass every call on to it
// unless a test has told them to refuse.
namespace {

std::atomic<int> gRefuseTimerfdSettime{0}; // calls still to refuse
std::atomic<bool> gRefuseSigaction{false};
std::atomic<std::size_t> gServiceBufferAtLeast{0}; // shorter ones: ERANGE
std::atomic<int> gRefuseSendOn{-1};                // the descriptor
std::atomic<int> gSendError{ENOBUFS};              // and how
std::atomic<int> gShutWindowOn{-1};                // its TCP_INFO shows a shut window

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::int64_t RealTimeNanos() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

} // namespace

extern "C" {

int timerfd_settime(int fd, int flags, const itimerspec* value, itimerspec* old) {
    if (gRefuseTimerfdSettime > 0) {
        --gRefuseTimerfdSettime;
        errno = EINVAL;
        return -1;
    }
    using Call = int (*)(int, int, const itimerspec*, itimerspec*);
    static const Call next = Next<Call>("timerfd_settime");
    return next(fd, flags, value, old);
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
    if (gRefuseSigaction) {
        errno = EINVAL;
        return -1;
    }
    using Call = int (*)(int, const struct sigaction*, struct sigaction*);
    static const Call next = Next<Call>("sigaction");
    return next(signal, action, old);
}

int getservbyname_r(const char* name, const char* proto, servent* entry, char* buffer,
                    size_t length, servent** result) {
    if (length < gServiceBufferAtLeast) {
        *result = nullptr;
        return ERANGE;
    }
    using Call = int (*)(const char*, const char*, servent*, char*, size_t, servent**);
    static const Call next = Next<Call>("getservbyname_r");
    return next(name, proto, entry, buffer, length, result);
}

ssize_t send(int fd, const void* data, size_t length, int flags) {
    if (fd == gRefuseSendOn) {
        errno = gSendError;
        return -1;
    }
    using Call = ssize_t (*)(int, const void*, size_t, int);
    static const Call next = Next<Call>("send");
    return next(fd, data, length, flags);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    using Call = int (*)(int, int, int, void*, socklen_t*);
    static const Call next = Next<Call>("getsockopt");
    const int rc = next(fd, level, name, value, length);
    if (rc == 0 && fd == gShutWindowOn && level == IPPROTO_TCP && name == TCP_INFO &&
        *length >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof(std::uint32_t))
        static_cast<tcp_info*>(value)->tcpi_snd_wnd = 0;
    return rc;
}

} // extern "C"

// What the platform layer does when the system refuses a call that the
// clock's behaviour depends on: it carries on, or says so, and never goes
// quiet while looking well.
class RefusedCallsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void wallClockTimerTicksWhenItCannotBeArmed();
    void serviceEntryLongerThanTheFirstBuffer();
    void signalsThatCannotBeCaughtAreLogged();
    void raisedSendErrorClosesTheConnection();
    void telegramCountsAsSentOnlyWhenItLeft();
};

void RefusedCallsTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    const QString error = EnterOwnNetwork();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Refused for its first arming and the two after it, the timer still ticks at
// each second, never before it, and says once that it does so otherwise.
void RefusedCallsTest::wallClockTimerTicksWhenItCannotBeArmed() {
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^wall-clock timer: the system refuses to arm it"));
    QTest::ignoreMessage(QtInfoMsg, "wall-clock timer: armed again");
    gRefuseTimerfdSettime = 3;
    WallClockTimer timer(1000);
    std::vector<std::int64_t> ticks;
    timer.OnTimer = [&](WallClockTimer&) { ticks.push_back(RealTimeNanos()); };
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 6000);
    QCOMPARE(gRefuseTimerfdSettime.load(), 0);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const std::int64_t second = ticks[i] / 1'000'000'000;
        QVERIFY2(second > ticks[i - 1] / 1'000'000'000, "two ticks in one second");
    }
    for (const std::int64_t tick : ticks)
        QVERIFY2(tick % 1'000'000'000 < 500'000'000, "a tick far from its second");
}

void RefusedCallsTest::serviceEntryLongerThanTheFirstBuffer() {
    gServiceBufferAtLeast = 20000;
    const auto restore = qScopeGuard([] { gServiceBufferAtLeast = 0; });
    QCOMPARE(ResolvePort("http", "tcp"), std::uint16_t{80});
}

void RefusedCallsTest::signalsThatCannotBeCaughtAreLogged() {
    gRefuseSigaction = true;
    const auto restore = qScopeGuard([] { gRefuseSigaction = false; });
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1})
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QString("termination signals: signal %1 not caught "
                                                "(Invalid argument): it ends the clock at once, "
                                                "without closing its connection")
                                            .arg(signal)));
    const TerminationSignals caught;
}

// A send failure that is neither a broken connection nor a full buffer is
// raised, and the connection goes with it: left open, its unsent text would
// hold every later send back while it looked connected.
void RefusedCallsTest::raisedSendErrorClosesTheConnection() {
    BusServer server;
    QVERIFY(server.Listen());
    TcpClient socket;
    SocketEvents events;
    events.Attach(socket);
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(server.Port()));
    socket.Connect();
    QTRY_COMPARE(events.log, QStringList{"connected 0"});

    gRefuseSendOn = DescriptorWithLocalPort(socket.LocalPort());
    QVERIFY(gRefuseSendOn >= 0);
    const auto restore = qScopeGuard([] { gRefuseSendOn = -1; });
    QVERIFY_THROWS_EXCEPTION(ESocketException, socket.SendStr("UHR:12:00:00\r\n"));
    QCOMPARE(events.log, (QStringList{"connected 0", "closed 10055"}));
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(socket.PendingSendBytes(), std::size_t{0});
}

// A run of telegrams left out ends in the log when one leaves: not when one
// was only given to a send that found the connection broken.
void RefusedCallsTest::telegramCountsAsSentOnlyWhenItLeft() {
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form =
        clock.Start(zmNeu, "127.0.0.1", std::to_string(server.Port()), RunningClock::kFastRetryMs);
    // The telegrams here are the test's own.
    form.SekundenTimer.SetEnabled(false);
    QTRY_VERIFY(server.Last().startsWith("ID:UHR"));
    const int descriptor = DescriptorWithLocalPort(form.ZLVBusClient.LocalPort());
    QVERIFY(descriptor >= 0);
    CapturedLog log("velmora.bus");

    gShutWindowOn = descriptor;
    form.SendeZLVBusUhr(12, 0, 0);
    gShutWindowOn = -1;
    QCOMPARE(log.lines.filter("left out").size(), 1);
    gSendError = ECONNRESET;
    gRefuseSendOn = descriptor;
    const auto restore = qScopeGuard([] {
        gRefuseSendOn = -1;
        gSendError = ENOBUFS;
    });
    form.SendeZLVBusUhr(12, 0, 1);
    QCOMPARE(clock.Status(), QString("ZLV-Bus aus!"));
    QCOMPARE(log.lines.filter("flow again"), QStringList{});
}

QTEST_MAIN(RefusedCallsTest)
#include "tst_refusedcalls.moc"
