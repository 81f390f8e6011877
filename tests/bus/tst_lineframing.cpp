// SPDX-License-Identifier: MIT
#include "app/MainForm.h"
#include "bus/LineFraming.h"
#include "bus/Telegrams.h"
#include "platform/window/Application.h"
#include "tests/support/BusServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ScratchDirectory.h"

#include <QtTest>
#include <sys/socket.h>

namespace {

QByteArray Repeat(char c, int count) {
    return QByteArray(count, c);
}

// Sixteen characters are the least a telegram may have, so k16 just passes and k16.left(15) just
// fails in the rows below.
const QByteArray k16 = "0123456789ABCDEF";

} // namespace

// What the server sends reaches the telegram evaluation as whole lines, read
// from a real connection in however many pieces it arrives.
class LineFramingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void framing_data();
    void framing();
    void framingOnARealSocket();
    void receivedTelegramChangesNothing();
};

void LineFramingTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
}

void LineFramingTest::framing_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArrayList>("telegrams");
    QTest::addColumn<int>("held"); // characters of an unfinished line left in the buffer

    // Neither of the first two pieces ends a line, so their text has to survive from call to call:
    // 8 + 6 + 6 characters make up the prefix and the sixteen of k16.
    QTest::newRow("line split over reads")
        << int(zmNeu) << QByteArrayList{"ZLV:0123", "456789", "ABCDEF\r\n"} << QByteArrayList{k16}
        << 0;
    QTest::newRow("several lines in one read")
        << int(zmNeu) << QByteArrayList{"ZLV:" + k16 + "\r\nZLV:" + Repeat('B', 16) + "\r\n"}
        << QByteArrayList{k16, Repeat('B', 16)} << 0;
    QTest::newRow("CR LF, LF CR, lone CR, lone LF")
        << int(zmAlt)
        << QByteArrayList{Repeat('1', 16) + "\r\n" + Repeat('2', 16) + "\n\r" + Repeat('3', 16) +
                          "\r" + Repeat('4', 16) + "\n"}
        << QByteArrayList{Repeat('1', 16), Repeat('2', 16), Repeat('3', 16), Repeat('4', 16)} << 0;
    // The CR alone already ends the first line. The LF that opens the next piece must neither make
    // an empty line nor end up in front of the second telegram.
    QTest::newRow("line end split from its line")
        << int(zmAlt) << QByteArrayList{k16 + "\r", "\n" + k16, "\n"} << QByteArrayList{k16, k16}
        << 0;
    QTest::newRow("runs of line ends make no empty lines")
        << int(zmAlt) << QByteArrayList{"\r\n\r\n\n\n" + k16 + "\r\n\r\n\r\r"}
        << QByteArrayList{k16} << 0;
    // The 44 characters beyond 256 are dropped up to the line end. Were they kept as a line of
    // their own, they would pass the sixteen-character rule and show up as a third telegram.
    QTest::newRow("300 characters are cut to 256")
        << int(zmAlt) << QByteArrayList{Repeat('a', 300) + "\r\n" + k16 + "\n"}
        << QByteArrayList{Repeat('a', 256), k16} << 0;
    // The explicit length of 15 is needed because the literal holds a zero byte, at which a plain
    // conversion from a C string would stop.
    QTest::newRow("control bytes removed")
        << int(zmAlt)
        << QByteArrayList{QByteArray("01234567\t\0\x01\x0b\x0c\x0e\x1f", 15) + "89ABCDEF\n"}
        << QByteArrayList{k16} << 0;
    // 17 bytes arrive but only 15 are left once the tab and the escape are gone, so the length has
    // to be judged after the removal.
    QTest::newRow("control bytes do not count")
        << int(zmAlt) << QByteArrayList{Repeat('x', 15) + "\t\x1b\n"} << QByteArrayList{} << 0;
    // The four odd bytes and twelve x make exactly sixteen, so losing even one of them would lose
    // the telegram. Where char is signed, the first three are negative and a plain "less than
    // space" test would drop them.
    QTest::newRow("high bytes and DEL stay")
        << int(zmAlt) << QByteArrayList{"\x80\xA0\xFF\x7F" + Repeat('x', 12) + "\r\n"}
        << QByteArrayList{"\x80\xA0\xFF\x7F" + Repeat('x', 12)} << 0;
    QTest::newRow("NEU: prefix and 16 characters")
        << int(zmNeu) << QByteArrayList{"ZLV:" + k16 + "\r\n"} << QByteArrayList{k16} << 0;
    // The whole line has 19 characters; the sixteen are counted after the prefix.
    QTest::newRow("NEU: prefix and 15 characters")
        << int(zmNeu) << QByteArrayList{"ZLV:" + k16.left(15) + "\r\n"} << QByteArrayList{} << 0;
    QTest::newRow("NEU: prefix in lower case")
        << int(zmNeu) << QByteArrayList{"zlv:" + k16 + "\r\n"} << QByteArrayList{} << 0;
    // The second line is 32 characters long, so length does not make up for a missing prefix.
    QTest::newRow("NEU: no prefix")
        << int(zmNeu) << QByteArrayList{"UHR:" + k16 + "\r\n" + k16 + k16 + "\r\n"}
        << QByteArrayList{} << 0;
    QTest::newRow("UDP: as NEU") << int(zmUdp) << QByteArrayList{"ZLV:" + k16 + "\r\nZLV:short\r\n"}
                                 << QByteArrayList{k16} << 0;
    QTest::newRow("ALT: 16 characters")
        << int(zmAlt) << QByteArrayList{k16 + "\r\n"} << QByteArrayList{k16} << 0;
    QTest::newRow("ALT: 15 characters")
        << int(zmAlt) << QByteArrayList{k16.left(15) + "\r\n"} << QByteArrayList{} << 0;
    QTest::newRow("ALT: the prefix is part of the telegram")
        << int(zmAlt) << QByteArrayList{"ZLV:" + k16 + "\r\n"} << QByteArrayList{"ZLV:" + k16} << 0;
    // The held count includes the prefix: "ZLV:part" is 8 characters.
    QTest::newRow("unfinished line is held")
        << int(zmNeu) << QByteArrayList{"ZLV:" + k16 + "\nZLV:part"} << QByteArrayList{k16} << 8;
    QTest::newRow("at most 256 characters are held")
        << int(zmAlt) << QByteArrayList{Repeat('z', 200), Repeat('z', 200)} << QByteArrayList{}
        << 256;
}

// The framing and the telegram rule on their own, piece by piece.
void LineFramingTest::framing() {
    QFETCH(int, mode);
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArrayList, telegrams);
    QFETCH(int, held);

    // Buffer and length live outside the loop because they carry the unfinished line from one
    // piece to the next; a fresh pair per piece would break the split rows.
    ZLVBusZeilenPuffer buffer{};
    std::int32_t length = 0;
    QByteArrayList evaluated;
    for (const QByteArray& piece : pieces) {
        RahmeZLVBusZeilen(
            std::string_view(piece.constData(), static_cast<std::size_t>(piece.size())), buffer,
            length, [&](const std::string& line) {
                // A line that breaks the rule of its mode yields no telegram and leaves no trace
                // in the list, so rows that expect an empty list check the refusal.
                if (const auto telegram =
                        ZLVBusTelegrammAusZeile(static_cast<TZLVBusModus>(mode), line))
                    evaluated << QByteArray::fromStdString(*telegram);
            });
    }
    QCOMPARE(evaluated, telegrams);
    QCOMPARE(length, held);
}

// One row of the table through the window on a real socket: each piece is on
// its own way, the next written only after the clock has read the one before.
void LineFramingTest::framingOnARealSocket() {
    ScratchDirectory scratch;
    Application app;
    TMainForm form;
    form.SekundenTimer.SetEnabled(false);
    form.ZLVBusModus = zmNeu;
    QByteArrayList evaluated;
    form.TelegrammAuswertung = [&](const std::string& t) {
        evaluated << QByteArray::fromStdString(t);
    };
    int reads = 0;
    // This takes the place of the form's own handler, so it has to pass the call on; otherwise
    // nothing would be read from the socket and no line would be framed.
    form.ZLVBusClient.OnDataAvailable = [&](TWSocket& s, std::uint16_t e) {
        ++reads;
        form.ZLVBusClientDataAvailable(s, e);
    };
    BusServer peer;
    QVERIFY(peer.Accept(form));

    for (const QByteArray& piece : QByteArrayList{"ZLV:0123", "456789", "ABCDEF\r\nZLV:par"}) {
        const int readsBefore = reads;
        peer.connections[0]->write(piece);
        // Without this wait TCP could join the three writes into one read, and the split line
        // would no longer be tested.
        QTRY_VERIFY(reads > readsBefore);
    }
    QTRY_COMPARE(evaluated, QByteArrayList{k16});
    // "ZLV:par" has no line end yet, so its 7 characters stay in the form's buffer.
    QCOMPARE(form.ZeilenLaenge, 7);
    QCOMPARE(form.ZLVBusClient.State(), wsConnected);
}

// Telegrams from the server change no state and get no reply.
void LineFramingTest::receivedTelegramChangesNothing() {
    ScratchDirectory scratch;
    Application app;
    TMainForm form;
    form.SekundenTimer.SetEnabled(false);
    int evaluated = 0;
    form.TelegrammAuswertung = [&](const std::string& t) {
        ++evaluated;
        WerteTelegrammAus(t);
    };
    BusServer peer;
    QVERIFY(peer.Accept(form));
    // Both texts are taken once the connection stands, so that whatever connecting shows does not
    // count as a change made by a telegram.
    const std::string status = form.Status.PanelText(0);
    const std::string display = form.UhrL.Caption();

    // The second line is 304 characters with its prefix, so it also takes the path where a line is
    // cut to 256, and it still counts as a telegram.
    peer.connections[0]->write("ZLV:" + k16 + "\r\nZLV:" + Repeat('Q', 300) + "\r\n");
    QTRY_COMPARE(evaluated, 2);

    QCOMPARE(form.Status.PanelText(0), status);
    QCOMPARE(form.UhrL.Caption(), display);
    QCOMPARE(form.LetzteSekunde, -1);
    QCOMPARE(form.ZLVBusClient.State(), wsConnected);
    // A reply would already be waiting at the peer: the clock wrote none.
    char byte;
    // With nothing waiting, MSG_DONTWAIT makes recv return -1 instead of blocking, while a closed
    // connection would give 0. Bytes the Qt socket had already taken in would not show here, so
    // Last() is checked too.
    QCOMPARE(
        ::recv(int(peer.connections[0]->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT),
        ssize_t(-1));
    QVERIFY(peer.Last().isEmpty());
}

QTEST_MAIN(LineFramingTest)
#include "tst_lineframing.moc"
