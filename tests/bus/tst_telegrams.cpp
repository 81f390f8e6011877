// SPDX-License-Identifier: MIT
#include "bus/Telegrams.h"
#include "bus/ZweiStellig.h"

#include <QtTest>
#include <climits>

class TelegramsTest : public QObject {
    Q_OBJECT

private slots:
    void zweiStellig_data();
    void zweiStellig();
    void uhrzeitText_data();
    void uhrzeitText();
    void zahlFeld_data();
    void zahlFeld();
    void textFeld_data();
    void textFeld();
    void clockTelegram_data();
    void clockTelegram();
    void logOnTelegram_data();
    void logOnTelegram();
};

// Only the last two digits count: 123 leaves 23, and 100 leaves 0, which is filled up to "00".
void TelegramsTest::zweiStellig_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("0") << 0 << QByteArray("00");
    QTest::newRow("7") << 7 << QByteArray("07");
    QTest::newRow("23") << 23 << QByteArray("23");
    QTest::newRow("59") << 59 << QByteArray("59");
    QTest::newRow("100") << 100 << QByteArray("00");
    QTest::newRow("123") << 123 << QByteArray("23");
    QTest::newRow("-1 keeps its sign") << -1 << QByteArray("-1");
    // The remainder takes the sign of the value: -2147483648 leaves -48, so the result is three
    // characters long. Two characters are not certain below zero.
    QTest::newRow("lowest") << INT_MIN << QByteArray("-48");
}

void TelegramsTest::zweiStellig() {
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(ZweiStellig(value)), text);
}

// The display and the clock telegram write the time alike: each part on its
// own as ZweiStellig makes it, so no part spills into its neighbour.
void TelegramsTest::uhrzeitText_data() {
    QTest::addColumn<int>("stunde");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("sekunde");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("midnight") << 0 << 0 << 0 << QByteArray("00:00:00");
    QTest::newRow("single digits") << 9 << 5 << 7 << QByteArray("09:05:07");
    QTest::newRow("last second of the day") << 23 << 59 << 59 << QByteArray("23:59:59");
    QTest::newRow("leap second") << 23 << 59 << 60 << QByteArray("23:59:60");
    QTest::newRow("each part cut on its own") << 7 << 123 << 5 << QByteArray("07:23:05");
    QTest::newRow("a negative part keeps its sign") << -1 << 0 << 0 << QByteArray("-1:00:00");
}

void TelegramsTest::uhrzeitText() {
    QFETCH(int, stunde);
    QFETCH(int, minute);
    QFETCH(int, sekunde);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(UhrzeitText(stunde, minute, sekunde)), text);
}

// Short numbers are filled with zeros on the left, long ones lose their last digits: 1234 in 2
// gives "12", not "34" as ZweiStellig would. The width holds even where the value does not.
void TelegramsTest::zahlFeld_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("0 in 2") << 0 << 2 << QByteArray("00");
    QTest::newRow("5 in 3") << 5 << 3 << QByteArray("005");
    QTest::newRow("1234 in 2 is cut") << 1234 << 2 << QByteArray("12");
    QTest::newRow("exact width") << 42 << 2 << QByteArray("42");
    // The sign counts as a character and the zeros go before it, so -5 in 3 is "0-5". Cutting
    // keeps the sign: -1234 in 3 is "-12".
    QTest::newRow("negative is filled in front") << -5 << 3 << QByteArray("0-5");
    QTest::newRow("negative is cut") << -1234 << 3 << QByteArray("-12");
    // A width of zero or less gives an empty field, not an error.
    QTest::newRow("width 0") << 7 << 0 << QByteArray("");
    QTest::newRow("negative width") << 7 << -3 << QByteArray("");
}

void TelegramsTest::zahlFeld() {
    QFETCH(int, number);
    QFETCH(int, width);
    QFETCH(QByteArray, field);
    QCOMPARE(QByteArray::fromStdString(ZahlFeld(number, width)), field);
}

// Text is filled with blanks on the right and cut at its end, the opposite side from a number's
// filling.
void TelegramsTest::textFeld_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("UHR in 14") << QByteArray("UHR") << 14 << QByteArray("UHR           ");
    QTest::newRow("cut") << QByteArray("ECHTZEITUHR") << 4 << QByteArray("ECHT");
    QTest::newRow("exact") << QByteArray("UHR") << 3 << QByteArray("UHR");
    QTest::newRow("empty text") << QByteArray("") << 2 << QByteArray("  ");
    QTest::newRow("negative width") << QByteArray("UHR") << -1 << QByteArray("");
}

void TelegramsTest::textFeld() {
    QFETCH(QByteArray, text);
    QFETCH(int, width);
    QFETCH(QByteArray, field);
    QCOMPARE(QByteArray::fromStdString(TextFeld(text.toStdString(), width)), field);
}

// zmAlt has a fixed length and no line end: 4 digits, 8 characters of time and 8 blanks make 20.
// The other two modes share one text that ends in CR LF. The single-digit rows show that each part
// of the time keeps its leading zero.
void TelegramsTest::clockTelegram_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<QByteArray>("telegram");
    QTest::newRow("ALT 09:05:03") << int(zmAlt) << 9 << 5 << 3
                                  << QByteArray("999109:05:03        ");
    QTest::newRow("ALT midnight") << int(zmAlt) << 0 << 0 << 0
                                  << QByteArray("999100:00:00        ");
    QTest::newRow("NEU 09:05:03") << int(zmNeu) << 9 << 5 << 3 << QByteArray("UHR:09:05:03\r\n");
    QTest::newRow("NEU 23:59:59") << int(zmNeu) << 23 << 59 << 59 << QByteArray("UHR:23:59:59\r\n");
    QTest::newRow("UDP 09:05:03") << int(zmUdp) << 9 << 5 << 3 << QByteArray("UHR:09:05:03\r\n");
}

void TelegramsTest::clockTelegram() {
    QFETCH(int, mode);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(QByteArray, telegram);
    const std::string built =
        ZLVBusUhrTelegramm(static_cast<TZLVBusModus>(mode), hour, minute, second);
    QCOMPARE(QByteArray::fromStdString(built), telegram);
    // The length is checked apart from the text, so a new row whose expected text has the wrong
    // number of blanks fails too.
    QCOMPARE(built.size(), mode == zmAlt ? 20u : 14u);
}

// For zmAlt, 6 digits and "UHR" filled to 14 characters make 20, as long as its clock telegram.
// The line of the other modes has 12, CR LF included.
void TelegramsTest::logOnTelegram_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("telegram");
    QTest::newRow("ALT") << int(zmAlt) << QByteArray("009201UHR           ");
    QTest::newRow("NEU") << int(zmNeu) << QByteArray("ID:UHR,Uhr\r\n");
    QTest::newRow("UDP") << int(zmUdp) << QByteArray("ID:UHR,Uhr\r\n");
}

void TelegramsTest::logOnTelegram() {
    QFETCH(int, mode);
    QFETCH(QByteArray, telegram);
    const std::string built = ZLVBusAnmeldeTelegramm(static_cast<TZLVBusModus>(mode));
    QCOMPARE(QByteArray::fromStdString(built), telegram);
    QCOMPARE(built.size(), mode == zmAlt ? 20u : 12u);
}

// No application object is created; code that needs an event loop would need another main.
QTEST_APPLESS_MAIN(TelegramsTest)
#include "tst_telegrams.moc"
