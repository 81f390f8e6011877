// SPDX-License-Identifier: MIT
#include "app/LogQueue.h"
#include "app/LogWriter.h"

#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string Dropped(std::uint64_t count) {
    return "dropped " + std::to_string(count) + "\n";
}

} // namespace

class LogWriterTest : public QObject {
    Q_OBJECT

private slots:
    void droppedLinesAreCountedWhereTheyWereDropped();
    void aReaderThatTakesNothingHoldsNoWriter();
    void aReaderThatWentCostsTheLinesOnly();
};

// The count stands where the lines it replaces stood: after what was kept
// before them, ahead of what came after.
void LogWriterTest::droppedLinesAreCountedWhereTheyWereDropped() {
    LogQueue queue(10, Dropped);
    QVERIFY(queue.Push("aaaa\n"));
    QVERIFY(!queue.Push("bbbbbb\n"));
    QVERIFY(!queue.Push("cccccc\n"));
    QCOMPARE(queue.Dropped(), 2u);
    const std::deque<std::string> first = queue.Take();
    QCOMPARE(first, (std::deque<std::string>{"aaaa\n", "dropped 2\n"}));
    QVERIFY(queue.Empty());
    QVERIFY(queue.Push("dddd\n"));
    QVERIFY(queue.Push("eeee\n"));
    QVERIFY(!queue.Push("ffff\n"));
    QVERIFY(queue.Take() == (std::deque<std::string>{"dddd\n", "eeee\n", "dropped 1\n"}));
    // A line that finds room after a loss is written behind its count.
    QVERIFY(!queue.Push("a line too long for the queue\n"));
    QVERIFY(queue.Push("gg\n"));
    QVERIFY(queue.Take() == (std::deque<std::string>{"dropped 1\n", "gg\n"}));
    QCOMPARE(queue.Dropped(), 4u);
}

// A pipe that nobody reads: every write returns at once, what does not fit
// is counted, and once the pipe is read the kept lines and the counts
// arrive, which together account for every line.
void LogWriterTest::aReaderThatTakesNothingHoldsNoWriter() {
    int ends[2];
    QCOMPARE(pipe2(ends, O_CLOEXEC), 0);
    LogWriter writer(ends[1], Dropped);
    constexpr int kLines = 400;
    const std::string body(999, 'x');
    for (int i = 0; i < kLines; ++i)
        writer.Write(body + "\n");
    QVERIFY(!writer.Flush(std::chrono::milliseconds(50)));

    // Read to the end on a thread of the test's own: while the kept lines
    // arrive the writer takes further batches, more than the pipe holds.
    QByteArray read;
    std::thread reader([&read, fd = ends[0]] {
        char chunk[65536];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
            read.append(chunk, n);
    });
    const bool flushed = writer.Flush(std::chrono::seconds(5));
    close(ends[1]);
    reader.join();
    close(ends[0]);
    QVERIFY(flushed);
    // The writer may have taken a batch while the queue was still filling,
    // so a loss can be counted more than once, each count in its place.
    int kept = 0;
    int dropped = 0;
    const QList<QByteArray> lines = read.split('\n');
    QVERIFY(lines.last().isEmpty());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("dropped ")) {
            const int count = line.mid(8).toInt();
            QVERIFY2(count > 0, line.constData());
            dropped += count;
        } else {
            QCOMPARE(line, QByteArray(body.c_str()));
            ++kept;
        }
    }
    QVERIFY(dropped > 0);
    QCOMPARE(kept + dropped, kLines);
}

void LogWriterTest::aReaderThatWentCostsTheLinesOnly() {
    int ends[2];
    QCOMPARE(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    std::signal(SIGPIPE, SIG_IGN);
    LogWriter writer(ends[1], Dropped);
    writer.Write("nobody reads this\n");
    QVERIFY(writer.Flush(std::chrono::seconds(5)));
    close(ends[1]);
}

QTEST_MAIN(LogWriterTest)
#include "tst_logwriter.moc"
