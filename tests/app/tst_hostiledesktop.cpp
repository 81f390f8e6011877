// SPDX-License-Identifier: MIT
#include "tests/support/BusServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TelegramStream.h"

#include <QFileInfo>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

// The program as a desktop treats it over months: a standard error that
// nobody reads or whose reader goes, signals, closed standard streams and a
// descriptor limit lowered while it runs. Each time the telegrams must go on.

namespace {

// One end of a pipe, closed when it goes.
struct PipeEnd {
    int fd = -1;
    ~PipeEnd() { Close(); }
    void Close() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

struct Pipe {
    PipeEnd read;
    PipeEnd write;
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            read.fd = ends[0];
            write.fd = ends[1];
        }
    }
    // Everything that waits in it now, without waiting for more.
    QByteArray Drain() const {
        QByteArray drained;
        char chunk[4096];
        pollfd ready{read.fd, POLLIN, 0};
        while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
            const ssize_t n = ::read(read.fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            drained.append(chunk, n);
        }
        return drained;
    }
};

// Telegrams of the connection the clock made after `connections` earlier ones.
bool TelegramsOnConnection(const BusServer& server, int index, int telegrams) {
    return server.Accepted() > index && IsLogOnThenClock(server.received[index], zmNeu, telegrams);
}

} // namespace

class HostileDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void standardErrorNobodyReadsHoldsNoTelegram();
    void standardErrorWhoseReaderWentCostsTheLogOnly();
    void signalsEndTheClockInOrder_data();
    void signalsEndTheClockInOrder();
    void closedStandardStreamsAreNotReused();
    void descriptorShortagePasses();

private:
    // The clock in mode NEU against the server, `inChild` run before it starts.
    std::unique_ptr<ProgramUnderTest> StartClock(const std::function<void()>& inChild = {});
    // Waits for the first connection's telegrams, then resets it.
    bool ConnectedThenReset();

    std::unique_ptr<BusServer> server_;
    std::unique_ptr<ScratchDirectory> scratch_;
};

void HostileDesktopTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
}

void HostileDesktopTest::init() {
    server_ = std::make_unique<BusServer>();
    QVERIFY(server_->Listen());
    scratch_ = std::make_unique<ScratchDirectory>();
    QVERIFY(scratch_->Write("neu.ini", "<ZLV-BUS> SERVER: 127.0.0.1\r\n<ZLV-BUS> IPPORT: " +
                                           QByteArray::number(server_->Port()) +
                                           "\r\n<ZLV-BUS> MODUS: NEU\r\n"));
}

void HostileDesktopTest::cleanup() {
    server_.reset();
    scratch_.reset();
}

std::unique_ptr<ProgramUnderTest>
HostileDesktopTest::StartClock(const std::function<void()>& inChild) {
    auto clock =
        std::make_unique<ProgramUnderTest>(VELMORA_PROGRAM, QStringList{"neu"}, scratch_->Path("."),
                                           ProgramUnderTest::LogOn(), inChild);
    clock->process.waitForStarted();
    return clock;
}

bool HostileDesktopTest::ConnectedThenReset() {
    if (!QTest::qWaitFor([&] { return TelegramsOnConnection(*server_, 0, 2); }, 10000))
        return false;
    BusServer::Reset(server_->connections[0]);
    return true;
}

// A pipe that nobody reads, filled to within 300 bytes before the clock
// starts: its first lines fill the rest, and from then on every line waits.
// The reset and the reconnect are logged meanwhile, and the telegrams go on.
void HostileDesktopTest::standardErrorNobodyReadsHoldsNoTelegram() {
    Pipe log;
    QVERIFY(log.write.fd >= 0);
    const int room = fcntl(log.write.fd, F_GETPIPE_SZ);
    QVERIFY(room > 300);
    const QByteArray filler(room - 300, '.');
    QCOMPARE(write(log.write.fd, filler.constData(), filler.size()), ssize_t(filler.size()));
    const int into = log.write.fd;
    const auto clock = StartClock([into] { dup2(into, STDERR_FILENO); });
    QVERIFY(ConnectedThenReset());
    QTRY_VERIFY_WITH_TIMEOUT(TelegramsOnConnection(*server_, 1, 5), 15000);
    QCOMPARE(clock->process.state(), QProcess::Running);
    // What waited is written once the pipe is read.
    QByteArray written;
    QTRY_VERIFY_WITH_TIMEOUT((written += log.Drain()).contains("lost: 10054"), 5000);
}

// `velmora 2>&1 | tee`, and tee ended: the next line meets a pipe without a
// reader, which would end the program with SIGPIPE.
void HostileDesktopTest::standardErrorWhoseReaderWentCostsTheLogOnly() {
    Pipe log;
    const int into = log.write.fd;
    const auto clock = StartClock([into] { dup2(into, STDERR_FILENO); });
    log.write.Close();
    QTRY_VERIFY_WITH_TIMEOUT(TelegramsOnConnection(*server_, 0, 1), 10000);
    log.read.Close();
    QVERIFY(ConnectedThenReset());
    QTRY_VERIFY_WITH_TIMEOUT(TelegramsOnConnection(*server_, 1, 3), 10000);
    QCOMPARE(clock->process.state(), QProcess::Running);
    clock->process.terminate();
    QVERIFY(clock->Finished(5000));
    QCOMPARE(clock->process.exitCode(), 0);
}

void HostileDesktopTest::signalsEndTheClockInOrder_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("SIGQUIT (Ctrl+\\)") << int(SIGQUIT) << QByteArray("SIGQUIT");
    QTest::newRow("SIGUSR1") << int(SIGUSR1) << QByteArray("SIGUSR1");
}

void HostileDesktopTest::signalsEndTheClockInOrder() {
    QFETCH(int, signal);
    QFETCH(QByteArray, name);
    const auto clock = StartClock();
    QTRY_VERIFY_WITH_TIMEOUT(TelegramsOnConnection(*server_, 0, 1), 10000);
    kill(static_cast<pid_t>(clock->process.processId()), signal);
    QVERIFY(clock->Finished(5000));
    QCOMPARE(clock->process.exitCode(), 0);
    QVERIFY2(clock->errors.contains("velmora.config: velmora ends: " + name + " received\n"),
             clock->errors.constData());
}

// Started with its standard streams closed: what it opens next must not
// become its standard error, or the log would go into that file or socket.
void HostileDesktopTest::closedStandardStreamsAreNotReused() {
    const auto clock = StartClock([] {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
    });
    QTRY_VERIFY_WITH_TIMEOUT(TelegramsOnConnection(*server_, 0, 3), 10000);
    const QString fds = QString("/proc/%1/fd/").arg(clock->process.processId());
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        QCOMPARE(QFileInfo(fds + QString::number(fd)).symLinkTarget(), QString("/dev/null"));
    QVERIFY(!server_->received[0].contains("velmora"));
}

// The descriptor limit lowered to 7 on the running clock around a reset, as
// a desktop that runs out of descriptors for a while: each attempt fails with
// the number, the retry goes on, and once the limit is back the clock
// connects again.
void HostileDesktopTest::descriptorShortagePasses() {
    const auto clock = StartClock();
    const pid_t pid = static_cast<pid_t>(clock->process.processId());
    QTRY_VERIFY_WITH_TIMEOUT(TelegramsOnConnection(*server_, 0, 2), 10000);
    rlimit before{};
    QCOMPARE(prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
    const rlimit shortage{7, before.rlim_max};
    QCOMPARE(prlimit(pid, RLIMIT_NOFILE, &shortage, nullptr), 0);
    QVERIFY(ConnectedThenReset());
    QTRY_VERIFY_WITH_TIMEOUT(clock->errors.contains("failed with 10024 (Too many open files)"),
                             5000);
    // Still short a second later: retried, not stopped.
    const qsizetype firstFailure = clock->errors.indexOf("failed with 10024");
    QTRY_VERIFY_WITH_TIMEOUT(clock->errors.indexOf("10024", firstFailure + 20) > 0 ||
                                 clock->errors.contains("again and again"),
                             5000);
    QCOMPARE(server_->Accepted(), 1);
    QCOMPARE(prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
    QTRY_VERIFY_WITH_TIMEOUT(TelegramsOnConnection(*server_, 1, 3), 10000);
}

QTEST_MAIN(HostileDesktopTest)
#include "tst_hostiledesktop.moc"
