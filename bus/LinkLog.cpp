// SPDX-License-Identifier: MIT
#include "bus/LinkLog.h"

#include "bus/DiscoveryReply.h"

#include "platform/Text.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/SocketErrors.h"

#include <algorithm>

// Turns the link's states and events into log lines, few enough to read when the same thing
// happens every second. Follow picks a private handler by phase, and the other public calls report
// what is no change of phase. The summaries (failures, short connections, probes, paths, refused
// replies) hold the counts and times and return a line when one is due; LinkLog writes it. They
// have no timer, so a count that is due waits for the next event. A connection that comes up ends
// the failure and probe counts, and its endpoint and own address are held until Closed clears
// them.
Q_LOGGING_CATEGORY(lcBus, "velmora.bus")

namespace {

// No route for the probe: on an IPv6-only network, for one.
constexpr int kNetworkUnreachable = 10051;

} // namespace

// A number that pattern_ lacks makes a line at once; a known one is counted until five minutes
// have passed since the last line. With one failure a second and the same number, the first writes
// a line at 0 s, those from 1 s to 299 s are silent, and the one at 300 s writes a count of 300.
std::optional<std::string> FailureSummary::Failed(int error, const std::string& tried,
                                                  Clock::time_point now) {
    ++total_;
    const bool joins = std::find(pattern_.begin(), pattern_.end(), error) == pattern_.end();
    if (joins) {
        std::string line = "attempt to " + tried + " failed with " + ErrorText(error);
        if (!pattern_.empty())
            line += ", before that " + SinceLastLine();
        line += "; trying again every second";
        pattern_.push_back(error);
        // The failure this line reports goes into sinceLine_ but not into unreported_. So a
        // different number right after it can say "before that once with" the first, while the
        // five-minute count leaves out what already had its line.
        sinceLine_ = {{error, 1}};
        unreported_ = 0;
        lastLine_ = now;
        return line;
    }
    const auto counted = std::find_if(sinceLine_.begin(), sinceLine_.end(),
                                      [&](const auto& entry) { return entry.first == error; });
    if (counted == sinceLine_.end())
        sinceLine_.emplace_back(error, 1);
    else
        ++counted->second;
    ++unreported_;
    if (now - lastLine_ < kCountEvery)
        return std::nullopt;
    // Rounded down to whole minutes: a failure that comes 5 min 40 s after the last line says 5
    // min.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - lastLine_);
    std::vector<std::string> numbers;
    for (const auto& entry : sinceLine_)
        numbers.push_back(ErrorText(entry.first));
    std::string line = "attempts failed in the last " + std::to_string(minutes.count()) +
                       " min: " + std::to_string(unreported_) + ", with " +
                       Joined(numbers, " and ") + "; the last to " + tried;
    // pattern_ stays as it is, so the numbers already seen remain known and do not make a starting
    // line again after each count.
    sinceLine_.clear();
    unreported_ = 0;
    lastLine_ = now;
    return line;
}

// Entries {10065, 1} and {10060, 3} become "once with 10065" and "3 times with 10060", in the
// order the numbers first came.
std::string FailureSummary::SinceLastLine() const {
    std::vector<std::string> parts;
    for (const auto& [number, count] : sinceLine_)
        parts.push_back((count == 1 ? std::string("once") : std::to_string(count) + " times") +
                        " with " + std::to_string(number));
    return Joined(parts, " and ");
}

// lastLine_ need not be reset: with pattern_ empty the next failure makes a line whatever its
// number, and that sets the time anew.
int FailureSummary::End() {
    const int failed = total_;
    total_ = 0;
    pattern_.clear();
    sinceLine_.clear();
    unreported_ = 0;
    return failed;
}

// The count is checked before this probe is added, because the probe has only just left and cannot
// have been answered. With a probe each second from 0 s, the one at 300 s reports 300 probes and
// then counts as the first of the next five minutes.
std::optional<std::string> ProbeSummary::Unanswered(Clock::time_point now) {
    if (!since_)
        since_ = now;
    std::optional<std::string> line;
    if (now - *since_ >= FailureSummary::kCountEvery) {
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *since_);
        line = "no ZN server answered for " + std::to_string(minutes.count()) + " minutes, " +
               std::to_string(probes_) + " probes";
        probes_ = 0;
        since_ = now;
    }
    ++probes_;
    return line;
}

// Without a start time the next probe opens a new period, so time spent connected is not counted
// as time without an answer.
void ProbeSummary::End() {
    probes_ = 0;
    since_.reset();
}

// The phase decides which fields are read. Failed needs state.error to be set, since its address
// is read without a check; in the other phases a missing error becomes 0, which Closed takes as an
// end by the server.
void LinkLog::Follow(const LinkState& state) {
    const int error = state.error ? state.error->number : 0;
    switch (state.phase) {
    case LinkState::Phase::Searching:
        // While searching, an error means that the probe itself could not leave.
        if (state.error)
            ProbeNotSent(error, state.cards);
        else
            ProbeSent(state.paths, state.alongTheRoute);
        break;
    case LinkState::Phase::Connected:
        Connected(state.LoggedEndpoint(), state.peer.TextWithPort(),
                  state.mode == zmUdp
                      ? "found by the probe: " + state.server + " answered on " + state.foundOn
                      : std::string(),
                  state.local);
        break;
    case LinkState::Phase::Failed: {
        // A name of several addresses: which of them this attempt reached.
        std::string tried = state.error->address;
        // With three addresses for the name and two tried, the text is the failed address "and 1
        // more of" the name's "3 addresses"; with one tried it is "one of" the 3.
        if (state.nameAddresses > 1 && state.addressesTried > 1)
            tried += " and " + std::to_string(state.addressesTried - 1) + " more of " +
                     state.server + "'s " + std::to_string(state.nameAddresses) + " addresses";
        else if (state.nameAddresses > 1)
            tried += ", one of " + state.server + "'s " + std::to_string(state.nameAddresses) +
                     " addresses";
        // Written before the failure, so that the silence of the name server stands above the
        // failed attempt in the log.
        if (state.nameServerSilentFor.count() > 0)
            NameServerSilent(state.server, state.nameServerSilentFor);
        // The endpoint goes along in the same form as for Connected, because FlapSummary tells by
        // it whether a failure belongs to the server of the pattern.
        AttemptFailed(error, tried, state.LoggedEndpoint());
        break;
    }
    case LinkState::Phase::Closed:
        Closed(error, state.telegramLate);
        break;
    default:
        break;
    }
}

// The counts of probes and failures are ended even when the line is then held back as part of a
// pattern; otherwise they would run on into the next search. The endpoint and own address are
// stored first of all, for Closed and OwnSideFault to use later.
void LinkLog::Connected(const std::string& endpoint, const std::string& peer,
                        const std::string& foundBy, const SocketAddress& own) {
    endpoint_ = endpoint;
    own_ = own;
    std::string line = "connected to " + endpoint;
    // The peer is named where it adds something, as when the endpoint is a host name.
    if (!peer.empty() && peer != endpoint)
        line += " at " + peer;
    if (!foundBy.empty())
        line += " (" + foundBy + ")";
    probes_.End();
    if (const int failed = failures_.End(); failed > 0)
        line += " after " + std::to_string(failed) +
                (failed == 1 ? " failed attempt" : " failed attempts");
    // Within a pattern of connections that end at once, this one makes its
    // line only if it lasts.
    const FlapSummary::Verdict flaps = flaps_.Connected(endpoint, FlapSummary::Clock::now());
    // What FlapSummary has to say comes before the event's own line, here and in the two handlers
    // below.
    if (flaps.line)
        qCWarning(lcBus, "%s", flaps.line->c_str());
    if (flaps.usual)
        qCInfo(lcBus, "%s", line.c_str());
}

// FlapSummary is asked first. A failure it takes into its pattern never reaches failures_, so it
// is missing from the number of failed attempts that the next "connected" line gives.
void LinkLog::AttemptFailed(int error, const std::string& tried, const std::string& endpoint) {
    const auto now = FailureSummary::Clock::now();
    const FlapSummary::Verdict flaps =
        flaps_.Failed(error, endpoint.empty() ? tried : endpoint, now);
    if (flaps.line)
        qCWarning(lcBus, "%s", flaps.line->c_str());
    if (!flaps.usual)
        return;
    if (const auto line = failures_.Failed(error, tried, now))
        qCWarning(lcBus, "%s", line->c_str());
}

// The steps depend on their order: Up comes before Ended, with the same time, so that a connection
// that lasted closes its pattern first; OwnSideFault needs own_, so the fields are cleared last.
void LinkLog::Closed(int error, bool telegramLate) {
    // A run of left-out telegrams that the connection's end cuts off gets its closing line here,
    // in place of the "flow again" line of EndHeldBack.
    if (heldBack_ > 0)
        qCInfo(lcBus, "%d clock telegrams were left out before the connection ended", heldBack_);
    heldBack_ = 0;
    // No connection was up, so there is no end to report; the failed attempt has its line from
    // AttemptFailed.
    if (endpoint_.empty())
        return;
    const auto now = FlapSummary::Clock::now();
    if (const auto lasted = flaps_.Up(now))
        qCInfo(lcBus, "%s", lasted->c_str());
    const FlapSummary::Verdict flaps = flaps_.Ended(error, now);
    if (flaps.line)
        qCWarning(lcBus, "%s", flaps.line->c_str());
    std::string line = "connection to " + endpoint_ +
                       (error != 0 ? " lost: " + ErrorText(error) : " closed by the server");
    // Looked up for a lost connection, not for one that the server closed. A fault found here also
    // takes the place of the late-telegram text.
    const auto fault = error != 0 ? OwnSideFault() : std::nullopt;
    if (fault)
        line += "; " + *fault;
    else if (telegramLate)
        line += "; a clock telegram was not acknowledged within its second, and the connection "
                "was reset rather than let it arrive late";
    // A cause on this machine's side is news, whatever the pattern.
    if (flaps.usual || fault)
        qCWarning(lcBus, "%s", line.c_str());
    // An empty endpoint marks that nothing is up: a second Closed before the next Connected writes
    // nothing.
    endpoint_.clear();
    own_ = {};
}

// Up is asked at each left-out telegram, not just the first, since a connection that takes no data
// may still last long enough to end a pattern.
void LinkLog::TelegramHeldBack() {
    if (const auto lasted = flaps_.Up(FlapSummary::Clock::now()))
        qCInfo(lcBus, "%s", lasted->c_str());
    // The first of a run finds 0 and goes on to write its line; the later ones are counted and
    // leave here.
    if (heldBack_++ > 0)
        return;
    if (const auto fault = OwnSideFault())
        qCWarning(lcBus, "clock telegrams are left out: %s", fault->c_str());
    else
        qCWarning(lcBus, "the server takes no data now: clock telegrams are left out until it "
                         "does, rather than reach it late");
}

// Looks up who holds the own address at the moment of the call, so the answer describes the
// machine now and not when the connection was made.
std::optional<std::string> LinkLog::OwnSideFault() const {
    if (own_.Empty())
        return std::nullopt;
    const AddressHolder holder = HolderOf(own_);
    switch (holder.state) {
    case AddressHolder::State::Gone:
        return "this machine's address " + own_.Text() + " is gone";
    case AddressHolder::State::NoLink:
        return holder.name + ", which has this machine's address " + own_.Text() + ", has no link";
    // A state that could not be determined is no proof of a fault, so it is treated like a card
    // that is up.
    case AddressHolder::State::Unknown:
    case AddressHolder::State::Up:
        break;
    }
    return std::nullopt;
}

// FlapSummary counts the telegram, and may find that the connection lasts, before the end of a
// left-out run is written.
void LinkLog::TelegramSent() {
    if (const auto lasted = flaps_.TelegramSent(FlapSummary::Clock::now()))
        qCInfo(lcBus, "%s", lasted->c_str());
    EndHeldBack();
}

// Called after every telegram that went out; with nothing left out it is silent.
void LinkLog::EndHeldBack() {
    if (heldBack_ == 0)
        return;
    qCInfo(lcBus, "clock telegrams flow again after %d left out", heldBack_);
    heldBack_ = 0;
}

void LinkLog::NameAnswered(const std::string& name, const NameResolution::Answer& answer) {
    // The name server spoke: a silence that comes later is news again.
    if (answer.source == NameResolution::Source::NameServer && answer.silentFor.count() == 0)
        nameSilenceSaid_.reset();
    // Stale means that the lookup gave addresses, but from an earlier answer.
    const bool stale = answer.error == 0 && answer.source == NameResolution::Source::LastAnswer;
    // A line comes when the kind of answer changes. A lookup that fails outright does not end a
    // stale run: after stale, failed, stale there is one line, and "answers again" waits for a
    // lookup that succeeds with something other than the last answer.
    if (stale == servedStale_ || (!stale && answer.error != 0))
        return;
    servedStale_ = stale;
    if (!stale) {
        qCInfo(lcBus, "the name server answers again for %s", name.c_str());
        return;
    }
    std::vector<std::string> addresses;
    for (const SocketAddress& address : answer.addresses)
        addresses.push_back(address.Text());
    // A reason of 0 stands for no answer in time, any other for the error the name server's lookup
    // gave.
    const std::string why = answer.staleBecause != 0
                                ? "fails with " + ErrorText(answer.staleBecause)
                                : "does not answer within the connect time";
    qCWarning(lcBus, "the name server %s for %s: trying the addresses it gave before, %s",
              why.c_str(), name.c_str(), Joined(addresses).c_str());
}

// Changes are counted even when no line is due. After a line for a change at 0 s, changes at 10 s
// and 20 s are held back, and the first probe from 60 s on writes the paths of that moment with "2
// changes", although nothing changed with that very probe.
std::optional<std::string> PathSummary::Sent(const std::string& paths, Clock::time_point now) {
    const bool first = !current_;
    if (current_ && *current_ != paths)
        ++changes_;
    current_ = paths;
    // After the first line lastLine_ is still empty, so the first change is written without
    // waiting a minute.
    if (!first && (changes_ == 0 || (lastLine_ && now - *lastLine_ < kAtMostEvery)))
        return std::nullopt;
    std::string line = paths;
    if (changes_ > 1)
        line += " (" + std::to_string(changes_) + " changes since the last line)";
    if (!first)
        lastLine_ = now; // the line at the start is no change
    changes_ = 0;
    return line;
}

namespace {

// "enp3s0 10.3.0.1 10.4.0.1, wlan0 192.168.77.10": each card with its
// addresses, in the order the probe used them.
std::string CardsWithAddresses(const std::vector<BroadcastPath>& paths) {
    std::vector<std::string> cards;
    unsigned int card = 0;
    for (const BroadcastPath& path : paths) {
        const std::string address = SocketAddress::IPv4(path.address).Text();
        // Paths of one card are joined when they follow each other, told by index. The test for an
        // empty list makes the first path start an entry whatever its index, as card begins at 0.
        if (cards.empty() || path.index != card)
            cards.push_back(path.name + " " + address);
        else
            cards.back() += " " + address;
        card = path.index;
    }
    return Joined(cards);
}

} // namespace

// Closes what came before, first the count of unanswered probes, then a run that could not leave,
// before it says where this probe left from.
void LinkLog::ProbeSent(const std::vector<BroadcastPath>& paths, bool alongTheRoute) {
    if (const auto line = probes_.Unanswered(ProbeSummary::Clock::now()))
        qCInfo(lcBus, "%s", line->c_str());
    if (probesNotSent_ > 0) {
        qCInfo(lcBus, "discovery probes leave again, after %d that could not", probesNotSent_);
        probesNotSent_ = 0;
    }
    // PathSummary compares this very text, so a new address on the same card or another order of
    // cards is a change too.
    const std::string where =
        alongTheRoute
            ? "along the route to 255.255.255.255: no network card that can broadcast is up"
            : "from " + CardsWithAddresses(paths);
    if (const auto line = probePaths_.Sent(where, PathSummary::Clock::now()))
        qCInfo(lcBus, "discovery probes leave %s", line->c_str());
}

// Keeps no count of its own: each call writes the line, and it is for the caller to make it once a
// run.
void LinkLog::NothingHeard(int probes, std::chrono::seconds lasted) {
    qCWarning(lcBus,
              "%d discovery probes have left by the cards in %lld s and nothing came back: a "
              "firewall on this machine may drop the replies, which come from UDP port %s "
              "(with nftables: nft add rule inet filter input udp sport %s accept)",
              probes, static_cast<long long>(lasted.count()), kZNServerSuchePort,
              kZNServerSuchePort);
}

// Failed attempts stay counted, since an answer to a probe is not yet a connection.
void LinkLog::ProbeAnswered() {
    probes_.End();
}

void LinkLog::ProbeNotSent(int error, const std::vector<std::string>& cards) {
    // The first of a run picks the text; the later ones, whatever their error, are counted for the
    // line that ProbeSent writes when a probe leaves again.
    if (probesNotSent_++ > 0)
        return;
    if (error == kNetworkUnreachable)
        qCWarning(lcBus,
                  "the discovery probe cannot leave: %s; trying every second. Discovery needs "
                  "IPv4: on a network without it, name the server (SERVER, with MODUS NEU or ALT)",
                  ErrorText(error).c_str());
    else if (cards.empty() || error != WSAENETDOWN)
        qCWarning(lcBus, "the discovery probe cannot leave: %s; trying every second",
                  ErrorText(error).c_str());
    else
        qCWarning(lcBus,
                  "the discovery probe cannot leave: none of the cards it may use (%s) is up "
                  "with an IPv4 address; trying every second",
                  Joined(cards).c_str());
}

void LinkLog::ReplyRefused(DiscoveryGate::Refusal reason, const std::string& from) {
    if (const auto line = refused_.Refused(reason, from, RefusedReplies::Clock::now()))
        qCWarning(lcBus, "%s", line->c_str());
}

// Uses the same refused_ as ReplyRefused, so both feed one record; the sender is left empty
// because the datagrams are reported as a number.
void LinkLog::RepliesDropped(int count) {
    if (const auto line = refused_.Refused(DiscoveryGate::Refusal::Unsolicited, std::string(),
                                           RefusedReplies::Clock::now(), count))
        qCWarning(lcBus, "%s", line->c_str());
}

// Each line sets the silence at which the next is due: below 10 s it is 10 s, below 60 s it is 60
// s, after that five minutes more. Attempts each second from 1 s give lines at 1, 10, 60 and 360
// s; NameAnswered clears the mark.
void LinkLog::NameServerSilent(const std::string& name, std::chrono::milliseconds silentFor) {
    using namespace std::chrono_literals;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(silentFor);
    const auto next = [](std::chrono::seconds said) -> std::chrono::seconds {
        if (said < 10s)
            return 10s;
        if (said < 60s)
            return 60s;
        return said + std::chrono::seconds(FailureSummary::kCountEvery);
    };
    if (nameSilenceSaid_ && seconds < next(*nameSilenceSaid_))
        return;
    nameSilenceSaid_ = seconds;
    qCWarning(lcBus,
              "the name server has not answered for %lld s: the lookup of %s goes on, and each "
              "attempt gives up on it within its time limit (11002)",
              static_cast<long long>(std::max<long long>(1, seconds.count())), name.c_str());
}

void LinkLog::KnownServer(const std::string& server, const std::string& card,
                          const std::string& path) {
    // The time is taken from DiscoveryGate's own constant, so the text follows when that changes.
    qCInfo(lcBus,
           "the known ZN server is %s, on %s (from %s): it has %lld s after the start and after "
           "a loss before another server is tried",
           server.c_str(), card.c_str(), path.c_str(),
           static_cast<long long>(DiscoveryGate::kKnownServerFirst.count()));
}

void LinkLog::KnownServerUnreadable(const std::string& path, const std::string& why) {
    qCWarning(lcBus, "%s cannot be read (%s): no ZN server is known from before", path.c_str(),
              why.c_str());
}

void LinkLog::KnownServerNotSaved(const std::string& path, const std::string& why) {
    qCWarning(lcBus, "%s cannot be written (%s): the next start will not know this server",
              path.c_str(), why.c_str());
}

void LinkLog::ServersOnTwoCards(const std::string& firstCard, const std::string& firstServer,
                                const std::string& secondCard, const std::string& secondServer) {
    // The text names each server before its card, while the parameters come card first; the
    // arguments are crossed on purpose.
    qCWarning(lcBus,
              "ZN servers answer on two cards, %s on %s and %s on %s: a card without the default "
              "route comes first; name the cards with NETZKARTEN, or the server, where the other "
              "is no server of this bus",
              firstServer.c_str(), firstCard.c_str(), secondServer.c_str(), secondCard.c_str());
}

void LinkLog::ServerChanged(const std::string& server, const std::string& before,
                            const std::string& card) {
    // The card stands between the two servers in the text but last among the parameters.
    qCWarning(lcBus, "the bus server is now %s, answered on %s; it was %s before", server.c_str(),
              card.c_str(), before.c_str());
}
