// SPDX-License-Identifier: MIT
#include "platform/UniqueFd.h"
#include "platform/net/SocketErrors.h"

#include <QtTest>
#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

// Checks how system and resolver failures become Windows Sockets numbers and text. Two
// table-driven tests take their rows from the matching _data functions: errno values go through
// the number mapping and then the description lookup, getaddrinfo results through a mapping of
// their own. The other two cover the message built for a failed call and the errno left behind
// when a UniqueFd is given a new descriptor.
class SocketErrorsTest : public QObject {
    Q_OBJECT

private slots:
    void errnoMapsToWindowsSocketsNumbers_data();
    void errnoMapsToWindowsSocketsNumbers();
    void resolverResults_data();
    void resolverResults();
    void systemCallErrorText();
    void replacingADescriptorKeepsErrno();
};

void SocketErrorsTest::errnoMapsToWindowsSocketsNumbers_data() {
    QTest::addColumn<int>("errnoValue");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::newRow("refused") << ECONNREFUSED << 10061 << "Connection refused";
    QTest::newRow("timed out") << ETIMEDOUT << 10060 << "Connection timed out";
    QTest::newRow("no route") << EHOSTUNREACH << 10065 << "No route to host";
    QTest::newRow("net unreachable") << ENETUNREACH << 10051 << "Network is unreachable";
    QTest::newRow("reset") << ECONNRESET << 10054 << "Connection reset by peer";
    QTest::newRow("aborted") << ECONNABORTED << 10053 << "Connection aborted";
    QTest::newRow("not connected") << ENOTCONN << 10057 << "Socket is not connected";
    QTest::newRow("would block") << EWOULDBLOCK << 10035 << "Operation would block";
    QTest::newRow("too long") << EMSGSIZE << 10040 << "Message too long";
    QTest::newRow("permission") << EACCES << 10013 << "Permission denied";
    QTest::newRow("in use") << EADDRINUSE << 10048 << "Address already in use";
    // An errno without a Windows number comes back unchanged, and its description is the C
    // library's own text.
    QTest::newRow("no counterpart") << EIO << EIO << QString::fromLatin1(std::strerror(EIO));
}

void SocketErrorsTest::errnoMapsToWindowsSocketsNumbers() {
    QFETCH(int, errnoValue);
    QFETCH(int, code);
    QFETCH(QString, description);
    QCOMPARE(SocketErrorFromErrno(errnoValue), code);
    // Looked up by the mapped number, not the errno: ECONNREFUSED must first become 10061 for
    // "Connection refused" to be found.
    QCOMPARE(QString::fromStdString(SocketErrorDescription(code)), description);
}

void SocketErrorsTest::resolverResults_data() {
    QTest::addColumn<int>("eai");
    QTest::addColumn<int>("code");
    QTest::newRow("no such name") << EAI_NONAME << 11001;
    QTest::newRow("try again") << EAI_AGAIN << 11002;
    QTest::newRow("failure") << EAI_FAIL << 11003;
    QTest::newRow("no address") << EAI_NODATA << 11004;
}

void SocketErrorsTest::resolverResults() {
    QFETCH(int, eai);
    QFETCH(int, code);
    QCOMPARE(SocketErrorFromResolver(eai), code);
}

void SocketErrorsTest::systemCallErrorText() {
    QCOMPARE(QString::fromStdString(SystemCallErrorText(10061, "Connect")),
             QString("Error 10061 in function Connect\r\nConnection refused"));
}

// A failed socket() leaves its errno for the caller even when the descriptor
// it replaces fails to close (here, one already closed behind its back).
void SocketErrorsTest::replacingADescriptorKeepsErrno() {
    // A duplicate, so that closing it behind the owner's back leaves standard input open.
    const int fd = ::dup(STDIN_FILENO);
    QVERIFY(fd >= 0);
    UniqueFd owned(fd);
    ::close(fd);
    // The argument is evaluated first: socket() fails with EAFNOSUPPORT and returns -1. Only then
    // does reset() close the old descriptor, which fails with EBADF and would overwrite errno if
    // reset() did not preserve it.
    owned.reset(::socket(-1, SOCK_STREAM, 0));
    QCOMPARE(errno, EAFNOSUPPORT);
    QVERIFY(!owned.valid());
}

QTEST_MAIN(SocketErrorsTest)
#include "tst_socketerrors.moc"
