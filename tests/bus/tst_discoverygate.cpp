// SPDX-License-Identifier: MIT
#include "bus/DiscoveryGate.h"

#include <QtTest>
#include <arpa/inet.h>
#include <vector>

namespace {

using Gate = DiscoveryGate;
using namespace std::chrono_literals;

// A PC whose plant card has one subnet and whose guest card has another.
constexpr unsigned int kPlant = 2;
// Has to differ from kPlant: a reply names its card by this number, and some rows below put a
// reply on the wrong card by giving the other one.
constexpr unsigned int kGuest = 3;

in_addr Address(const QString& text) {
    in_addr address{};
    // The outcome of the conversion is not looked at, so callers must pass a well-formed dotted
    // IPv4 address. The bytes end up in network order.
    inet_pton(AF_INET, qPrintable(text), &address);
    return address;
}

std::vector<BroadcastPath> Paths() {
    return {{kPlant, "enp3s0", Address("10.1.0.1"), Address("255.255.255.0")},
            {kGuest, "wlan0", Address("192.168.77.10"), Address("255.255.255.0")}};
}

// Gives the same "address:port" form that the steps are written in, so a server the gate hands out
// can be compared directly with the text of a row.
QString Text(const Gate::Server& server) {
    return QString::fromStdString(
        SocketAddress::IPv4(server.address, static_cast<std::uint16_t>(server.port))
            .TextWithPort());
}

// One thing that happens to the gate, and what it must answer.
struct Step {
    enum Kind {
        Probe,     // a probe leaves; expect ""
        Reply,     // a reply from `server` (address:port) by the plant card;
                   // expect "now", "held" or the refusal's text
        WindowEnd, // the held reply's turn; expect its server, or "none"
        Failed,    // the attempt handed out fails; expect ""
        Connected, // the attempt handed out connects; expect ""
        Know,      // an earlier run logged on to `server`; expect ""
        Lost,      // the connection ends; expect ""
    } kind;
    // Needed by Reply and Know only, as "address:port"; the other kinds leave it out.
    QString server;
    // Compared after each step, also after those that ask the gate for nothing.
    QString expect;
    // Added to the clock before the step acts. With the default, three replies listed after a
    // probe come 10, 20 and 30 ms after it, well inside its window.
    std::chrono::milliseconds after = 10ms; // since the step before
};
using Steps = std::vector<Step>;

// "now", "held", or the refusal's words.
QString VerdictText(const Gate::Verdict& judged) {
    // The refusal has to be asked for first, because the line after it reads any verdict without a
    // server to take as held.
    if (judged.refusal != Gate::Refusal::None)
        return RefusalText(judged.refusal);
    return judged.takeNow ? "now" : "held";
}

// Puts each reply on the plant card, addressed to that card's own address, so the scripts in
// choosing_data() turn on sender and timing alone. The text must contain a colon, or parts[1] does
// not exist.
Gate::Reply ReplyFrom(const QString& server) {
    const QStringList parts = server.split(':');
    return {Address(parts[0]), parts[1].toInt(), kPlant, Address("10.1.0.1")};
}

} // namespace

// Lets a whole script travel as one test column. The macro specialises a Qt template and so has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Steps)

class DiscoveryGateTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs each slot once per row of the slot with the same name and "_data" behind it.
    // Each run makes its own gate, so rows cannot influence one another.
    void oneReply_data();
    void oneReply();
    void choosing_data();
    void choosing();
    void cardsTakeTurns_data();
    void cardsTakeTurns();
};

// A single reply, 5 ms after a probe from both cards unless said otherwise.
void DiscoveryGateTest::oneReply_data() {
    QTest::addColumn<bool>("probed");
    QTest::addColumn<QString>("from");
    QTest::addColumn<unsigned int>("card");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("bus");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<QString>("verdict");
    // The bus state travels as an int, which Qt can store in a column as it is; oneReply() casts
    // it back.
    const int closed = int(Gate::Bus::Closed);
    QTest::newRow("the server on the plant card")
        << true << "10.1.0.2" << kPlant << "10.1.0.1" << closed << 5 << "now";
    QTest::newRow("a server on the guest card")
        << true << "192.168.77.66" << kGuest << "192.168.77.10" << closed << 5 << "now";
    // The end of the window still counts: a reply 500 ms after the probe is taken, one at 501 ms
    // is unsolicited.
    QTest::newRow("just inside the window")
        << true << "10.1.0.2" << kPlant << "10.1.0.1" << closed << 500 << "now";
    QTest::newRow("after the window")
        << true << "10.1.0.2" << kPlant << "10.1.0.1" << closed << 501 << "unsolicited";
    QTest::newRow("before any probe")
        << false << "10.1.0.2" << kPlant << "10.1.0.1" << closed << 5 << "unsolicited";
    QTest::newRow("the plant card's address, by the guest card")
        << true << "192.168.77.66" << kGuest << "10.1.0.1" << closed << 5
        << "not by the card and address a probe left from";
    QTest::newRow("a broadcast address") << true << "10.1.0.2" << kPlant << "10.1.0.255" << closed
                                         << 5 << "not by the card and address a probe left from";
    QTest::newRow("the plant server's address, forged on the guest card")
        << true << "10.1.0.2" << kGuest << "192.168.77.10" << closed << 5
        << "from outside the probe's subnet";
    // The sender is inside the subnet, so the check before this one lets it pass; its host part is
    // 255, which no single host can have.
    QTest::newRow("the subnet's broadcast address as the source")
        << true << "10.1.0.255" << kPlant << "10.1.0.1" << closed << 5
        << "from the subnet's broadcast or network address";
    QTest::newRow("the subnet's network address as the source")
        << true << "192.168.77.0" << kGuest << "192.168.77.10" << closed << 5
        << "from the subnet's broadcast or network address";
    // Differs from the first row in the bus state alone, as does the next row: connected refuses
    // the reply, an attempt under way holds it back.
    QTest::newRow("while connected") << true << "10.1.0.2" << kPlant << "10.1.0.1"
                                     << int(Gate::Bus::Connected) << 5 << "while connected";
    QTest::newRow("to a probe that left while an attempt is under way")
        << true << "10.1.0.2" << kPlant << "10.1.0.1" << int(Gate::Bus::Trying) << 5 << "held";
}

void DiscoveryGateTest::oneReply() {
    QFETCH(bool, probed);
    QFETCH(QString, from);
    QFETCH(unsigned int, card);
    QFETCH(QString, to);
    QFETCH(int, bus);
    QFETCH(int, afterMs);
    QFETCH(QString, verdict);
    Gate gate;
    // The gate is told the time with each call, so the tests make up their own clock and never
    // sleep.
    const Gate::Clock::time_point start{};
    if (probed)
        gate.ProbeSent(Paths(), start);
    const Gate::Verdict judged =
        gate.Judge({Address(from), 50099, card, Address(to)}, static_cast<Gate::Bus>(bus),
                   start + std::chrono::milliseconds(afterMs));
    const QString actual = VerdictText(judged);
    QCOMPARE(actual, verdict);
    // A server that is taken also carries the name of the card it answered by, found from the
    // card's number: 2 must give "enp3s0". Held and refused replies have no server here to look
    // at.
    if (judged.takeNow)
        QCOMPARE(QString::fromStdString(judged.takeNow->card), card == kPlant ? "enp3s0" : "wlan0");
}

// Replies to probes, one after another: which server is tried, and when.
void DiscoveryGateTest::choosing_data() {
    QTest::addColumn<Steps>("steps");
    const QString a = "10.1.0.2:50099"; // the plant server
    const QString s = "10.1.0.66:6666"; // a stranger on its link
    const QString b = "10.1.0.3:50099"; // another server
    using S = Step;
    // The same reply from b is refused for two different reasons. While a is being tried, the
    // attempt stands in its way; once that has failed, the probe's one attempt is spent, and b
    // must wait for another probe.
    QTest::newRow("the first, at once; one attempt per probe")
        << Steps{{S::Probe, {}, ""},
                 {S::Reply, a, "now"},
                 {S::Reply, b, "while an attempt was under way"},
                 {S::Failed, {}, ""},
                 {S::Reply, b, "beyond the one attempt per probe"}};
    // Having connected once makes a the known server, so s is held back to give a its chance.
    // Taking a also drops the held reply, which is why nothing is left at the window's end.
    QTest::newRow("the last server, though a stranger answered first")
        << Steps{{S::Probe, {}, ""},        {S::Reply, a, "now"},  {S::Connected, {}, ""},
                 {S::Probe, {}, "", 10s},   {S::Reply, s, "held"}, {S::Reply, a, "now"},
                 {S::WindowEnd, {}, "none"}};
    QTest::newRow("the last server silent: the stranger when the window closes")
        << Steps{{S::Probe, {}, ""},      {S::Reply, a, "now"},  {S::Connected, {}, ""},
                 {S::Probe, {}, "", 10s}, {S::Reply, s, "held"}, {S::WindowEnd, {}, s}};
    // Nothing is known here, yet s is no longer taken at once because its attempt failed. b has no
    // such mark and need not wait for the window to close.
    QTest::newRow("a server whose attempt failed comes after one that did not")
        << Steps{{S::Probe, {}, ""},     {S::Reply, s, "now"},  {S::Failed, {}, ""},
                 {S::Probe, {}, "", 1s}, {S::Reply, s, "held"}, {S::Reply, b, "now"}};
    // The first reply comes 600 ms after the probe, past the 500 ms window. That alone marks s, so
    // it is held when it answers the next probe properly.
    QTest::newRow("one that sends when no probe is out comes last")
        << Steps{{S::Probe, {}, ""},
                 {S::Reply, s, "unsolicited", 600ms},
                 {S::Probe, {}, "", 400ms},
                 {S::Reply, s, "held"},
                 {S::Reply, b, "now"}};
    // Both a and s send while connected, a full second after the connection was made. It counts
    // against s but not against a, which is still taken at once.
    QTest::newRow("replies in the last server's name do not push it back")
        << Steps{{S::Probe, {}, ""},
                 {S::Reply, a, "now"},
                 {S::Connected, {}, ""},
                 {S::Reply, a, "while connected", 1s},
                 {S::Reply, s, "while connected"},
                 {S::Probe, {}, "", 10s},
                 {S::Reply, s, "held"},
                 {S::Reply, a, "now"}};
    // The held reply survives being asked for too early: the first WindowEnd gets nothing because
    // s is still being tried, and the second gets a once that attempt has failed.
    QTest::newRow("a reply to a probe during an attempt, when that fails")
        << Steps{{S::Probe, {}, ""},    {S::Reply, s, "now"},       {S::Probe, {}, "", 1s},
                 {S::Reply, a, "held"}, {S::WindowEnd, {}, "none"}, {S::Failed, {}, ""},
                 {S::WindowEnd, {}, a}};
    // The mark from a failed attempt goes by address: port 6666 failed, and port 7777 of the same
    // host is held for it.
    QTest::newRow("a new port each time is the same suspect")
        << Steps{{S::Probe, {}, ""},
                 {S::Reply, s, "now"},
                 {S::Failed, {}, ""},
                 {S::Probe, {}, "", 1s},
                 {S::Reply, "10.1.0.66:7777", "held"},
                 {S::Reply, b, "now"}};
    // Within one address the port still counts. Both replies are held, but the port that failed
    // ranks behind 50099, although it answered first.
    QTest::newRow("a dead port in the server's name does not hold off its true port")
        << Steps{{S::Probe, {}, ""},     {S::Reply, "10.1.0.2:6666", "now"},  {S::Failed, {}, ""},
                 {S::Probe, {}, "", 1s}, {S::Reply, "10.1.0.2:6666", "held"}, {S::Reply, a, "held"},
                 {S::WindowEnd, {}, a}};
    QTest::newRow("the known server, though a stranger answers every probe first")
        << Steps{{S::Know, a, ""},       {S::Probe, {}, ""},    {S::Reply, s, "held"},
                 {S::Probe, {}, "", 1s}, {S::Reply, s, "held"}, {S::Reply, a, "now"}};
    QTest::newRow("the known server silent: another after its time") << Steps{
        {S::Know, a, ""}, {S::Probe, {}, ""}, {S::Reply, s, "held"}, {S::WindowEnd, {}, s}};
    // The failure comes 30 ms after the loss and is not held against a, so a is still taken at
    // once a second later. The next row has the failure about 10 s after the loss; there a is held
    // and b goes first.
    QTest::newRow("after a loss, the known server's closed port does not let a stranger in")
        << Steps{{S::Probe, {}, ""},    {S::Reply, a, "now"},   {S::Connected, {}, ""},
                 {S::Lost, {}, "", 1h}, {S::Probe, {}, ""},     {S::Reply, a, "now"},
                 {S::Failed, {}, ""},   {S::Probe, {}, "", 1s}, {S::Reply, s, "held"},
                 {S::Reply, a, "now"}};
    QTest::newRow("long after a loss, a failed known server comes after others")
        << Steps{{S::Probe, {}, ""},    {S::Reply, a, "now"},    {S::Connected, {}, ""},
                 {S::Lost, {}, "", 1h}, {S::Probe, {}, "", 10s}, {S::Reply, a, "now"},
                 {S::Failed, {}, ""},   {S::Probe, {}, "", 1s},  {S::Reply, a, "held"},
                 {S::Reply, b, "now"}};
    // s answers the second probe as well but is refused, not held. Otherwise it could take the
    // place of a and be tried again right after failing.
    QTest::newRow("the server being tried is not held for after it fails")
        << Steps{{S::Probe, {}, ""},     {S::Reply, s, "now"},
                 {S::Probe, {}, "", 1s}, {S::Reply, s, "while an attempt was under way"},
                 {S::Reply, a, "held"},  {S::Failed, {}, ""},
                 {S::WindowEnd, {}, a}};
    // The Probe step sets the bus back to Closed, so the last "none" does not come from a busy
    // bus.
    QTest::newRow("a held reply goes when the attempt connects")
        << Steps{{S::Probe, {}, ""},        {S::Reply, s, "now"},   {S::Probe, {}, "", 1s},
                 {S::Reply, a, "held"},     {S::Connected, {}, ""}, {S::Probe, {}, "", 1h},
                 {S::WindowEnd, {}, "none"}};
    // b answers 30 ms after the probe, inside its window, and keeps a clean record; s sends 1030
    // ms after it and is marked. Both are then held, since a might still answer, and b wins
    // although s came first.
    QTest::newRow("a late answer to the probe that led to the connection is no suspect")
        << Steps{{S::Probe, {}, ""},
                 {S::Reply, a, "now"},
                 {S::Connected, {}, ""},
                 {S::Reply, b, "while connected"},
                 {S::Reply, s, "while connected", 1s},
                 {S::Probe, {}, "", 10s},
                 {S::Reply, s, "held"},
                 {S::Reply, b, "held"},
                 {S::WindowEnd, {}, b}};
    QTest::newRow("the best held reply, whatever came first")
        << Steps{{S::Probe, {}, ""},      {S::Reply, a, "now"},
                 {S::Connected, {}, ""},  {S::Reply, s, "while connected", 1s},
                 {S::Probe, {}, "", 10s}, {S::Reply, s, "held"},
                 {S::Reply, b, "held"},   {S::WindowEnd, {}, b}};
}

// Plays the script against one gate and keeps the bus state itself, as the gate has to be told it
// with each reply. Time only moves forward.
void DiscoveryGateTest::choosing() {
    QFETCH(Steps, steps);
    Gate gate;
    Gate::Clock::time_point now{};
    Gate::Bus bus = Gate::Bus::Closed;
    for (const Step& step : steps) {
        now += step.after;
        QString actual;
        switch (step.kind) {
        case Step::Probe:
            // A connection has ended before the next probe.
            if (bus == Gate::Bus::Connected)
                bus = Gate::Bus::Closed;
            gate.ProbeSent(Paths(), now);
            break;
        case Step::Reply: {
            const Gate::Verdict judged = gate.Judge(ReplyFrom(step.server), bus, now);
            actual = VerdictText(judged);
            if (judged.takeNow) {
                // Only the server that has just answered may be handed out by Judge(), never one
                // held from before.
                QCOMPARE(Text(*judged.takeNow), step.server);
                bus = Gate::Bus::Trying;
            }
            break;
        }
        case Step::WindowEnd: {
            // Jumps to the moment the held reply falls due. With nothing held, or that moment
            // already past, the clock stays where it is.
            if (const auto until = gate.HeldUntil(); until && *until > now)
                now = *until;
            const auto held = gate.TakeHeld(bus, now);
            actual = held ? Text(*held) : QString("none");
            // A held server that is handed out starts an attempt just like one taken at once, so a
            // Failed or Connected step can follow.
            if (held)
                bus = Gate::Bus::Trying;
            break;
        }
        case Step::Know:
            gate.Know({ReplyFrom(step.server).from, ReplyFrom(step.server).port, "enp3s0"}, now);
            break;
        case Step::Lost:
            gate.ConnectionLost(now);
            bus = Gate::Bus::Closed;
            break;
        case Step::Failed:
        case Step::Connected:
            // Reports the outcome before the bus state changes with it; both kinds share the call
            // and differ only in the flag.
            gate.AttemptEnded(step.kind == Step::Connected, now);
            bus = step.kind == Step::Connected ? Gate::Bus::Connected : Gate::Bus::Closed;
            break;
        }
        // A mismatch ends the row here, as the later steps would build on a state that is already
        // wrong.
        QCOMPARE(actual, step.expect);
    }
}

// The guest card carries the default route, the plant card not. Where
// nothing is known, the plant card's server comes first, even behind a guest
// host that answers first; where a server is known, a server on its card.
void DiscoveryGateTest::cardsTakeTurns_data() {
    QTest::addColumn<bool>("known");          // the plant server 10.1.0.2:50099 from before
    QTest::addColumn<QStringList>("replies"); // "card address:port", in the order they come
    QTest::addColumn<QStringList>("verdicts");
    QTest::addColumn<QString>("taken"); // when the window closes; "" for none
    // Here the default route alone makes the guest host wait: no server is known and neither
    // sender has failed before.
    QTest::newRow("a guest host first, then the plant server")
        << false << QStringList{"guest 192.168.77.66:8080", "plant 10.1.0.2:50099"}
        << QStringList{"held", "now"} << "";
    QTest::newRow("a guest host alone: taken when the window closes")
        << false << QStringList{"guest 192.168.77.66:8080"} << QStringList{"held"}
        << "192.168.77.66:8080";
    // Neither reply is from the known server, so both wait for it. At the close the card decides,
    // and the plant reply wins although it came second.
    QTest::newRow("the known server silent: another on its card before a guest host")
        << true << QStringList{"guest 192.168.77.66:8080", "plant 10.1.0.3:50099"}
        << QStringList{"held", "held"} << "10.1.0.3:50099";
}

void DiscoveryGateTest::cardsTakeTurns() {
    QFETCH(bool, known);
    QFETCH(QStringList, replies);
    QFETCH(QStringList, verdicts);
    QFETCH(QString, taken);
    std::vector<BroadcastPath> paths = Paths();
    // Set on a copy of the paths, so the other tests keep both cards equal in this respect.
    paths[1].carriesDefaultRoute = true;
    Gate gate;
    Gate::Clock::time_point now{};
    if (known)
        gate.Know({Address("10.1.0.2"), 50099, "enp3s0"}, now);
    gate.ProbeSent(paths, now);
    QStringList actual;
    for (const QString& reply : replies) {
        now += 5ms;
        // One word picks both the card and the address the reply is sent to, so the two always
        // match and no reply is refused for its path.
        const bool guest = reply.startsWith("guest");
        const QStringList server = reply.section(' ', 1).split(':');
        const Gate::Verdict judged =
            gate.Judge({Address(server[0]), server[1].toInt(), guest ? kGuest : kPlant,
                        Address(guest ? "192.168.77.10" : "10.1.0.1")},
                       Gate::Bus::Closed, now);
        actual << VerdictText(judged);
    }
    QCOMPARE(actual, verdicts);
    // Without a held reply there is no such moment, and the clock stays at the last reply; it is
    // never set back.
    if (const auto until = gate.HeldUntil())
        now = std::max(now, *until);
    const auto held = gate.TakeHeld(Gate::Bus::Closed, now);
    QCOMPARE(held ? Text(*held) : QString(), taken);
}

// Supplies main(). The moc output is included below because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_MAIN(DiscoveryGateTest)
#include "tst_discoverygate.moc"
