// SPDX-License-Identifier: MIT
#include "bench/chaos/Campaign.h"

#include "bench/BenchSupport.h"
#include "tools/monitor/Monitor.h"
#include "tools/monitor/Statistics.h"

#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Drives a clock process through a seeded schedule of faults and judges its telegrams, log and
// resources all along. Run() sets up and then hands over to the event loop, where single-shot
// timers lead from StartEpisode() through BeginFault() and EndFault() back to StartEpisode().
// Telegrams, log lines and two repeating timers feed the checks and samples in between. Finish()
// bars further faults, Stop() takes the last sample and quits the loop, and Abort() quits it at
// once with status 3. The table is printed once the loop has returned.
constexpr int kProgressEveryMs = 300000;
constexpr int kSampleEveryMs = 10000;
// How often the campaign looks for a second that is overdue.
constexpr int kTickEveryMs = 100;
// How many of the clock's latest log lines a violation shows, of those no
// violation before it has shown.
constexpr std::size_t kLogLinesShown = 6;
// Resident memory may wobble by this much between start and end.
constexpr long kRssSlackKiB = 2048;
// Used both to file an episode's results and to find them again for the table, so both places must
// use this same text.
constexpr const char* kOverlapLabel = "two faults at once";

const char* ModeText(bool discovery) {
    return discovery ? "default mode, server found by discovery" : "mode NEU, server named";
}

// An empty result makes ClockUnderCampaign::Start() write no configuration file at all.
QByteArray ConfigurationFor(bool discovery) {
    if (discovery)
        return {}; // the defaults: discovery by broadcast
    return QByteArray("<ZLV-BUS> SERVER: ") + Testbed::kServerName +
           "\r\n<ZLV-BUS> IPPORT: " + QByteArray::number(Testbed::kServerPort) +
           "\r\n<ZLV-BUS> MODUS: NEU\r\n";
}

// The schedule's timers keep to the millisecond: Qt's default for times of a
// second or more may fire 5 % early or late.
void After(int ms, std::function<void()> work) {
    QTimer::singleShot(ms, Qt::PreciseTimer, std::move(work));
}

// Flushed line by line, so that progress shows at once even when standard output is a file or a
// pipe, which would otherwise be buffered in blocks.
void Print(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

Campaign::Campaign(const CampaignOptions& options)
    : options_(options), schedule_(options.seed, options.discovery),
      check_([this](int invariant, const QString& what) { Report(invariant, what); }) {
    testbed_.server.onConnection = [this](int connection) { check_.OnConnection(connection); };
    testbed_.server.onTelegram = [this](const CampaignServer::Telegram& telegram) {
        // The check sees the telegram first, so that the questions about recovery below already
        // take this one into account.
        check_.OnTelegram(telegram, elapsed_.elapsed());
        if (telegram.info.kind != TelegramKind::Clock || check_.Recovering())
            return;
        if (!firstTaken_ && !check_.RecoveryMs().empty()) {
            // The first recovery is over: what the clock takes on for its
            // first faults (a lookup thread, its buffers) is in, so from here
            // on its memory should stay. Both samples are taken in the same
            // state: connected, telegrams flowing.
            first_ = Take();
            firstTaken_ = true;
        }
        // While finishing, the first clock telegram outside a recovery takes the last sample.
        // stopped_ keeps a further telegram, handled before the loop has quit, from doing it
        // again.
        if (finishing_ && !stopped_)
            Stop();
    };
    clock_.onLogLine = [this](const QString& line) {
        if (options_.verbose)
            Print("  clock | " + line);
        // The oldest line drops out when a seventh comes in, so a violation prints six at most.
        clockLog_.push_back(line);
        if (clockLog_.size() > kLogLinesShown)
            clockLog_.pop_front();
    };
    clock_.onBox = [this] { Report(4, "the clock showed a message box"); };
    clock_.onExit = [this] {
        Report(4, clock_.ExitText());
        // The process is no longer running here, so Finish() goes straight to Stop() unless the
        // campaign was finishing already; then the timer set at that time ends the loop.
        Finish();
    };
}

int Campaign::Run() {
    Print(QString("fault campaign: %1 s, %2, seed %3")
              .arg(options_.seconds)
              .arg(ModeText(options_.discovery))
              .arg(options_.seed));
    if (QString error = testbed_.Create(); !error.isEmpty()) {
        std::fprintf(stderr, "chaos: %s\n", qPrintable(error));
        return 3;
    }
    // Telegrams and reports are stamped from this timer, so it has to run before the clock can
    // send or log anything.
    elapsed_.start();
    if (!clock_.Start(ConfigurationFor(options_.discovery), options_.preload)) {
        std::fprintf(stderr, "chaos: the clock did not start\n");
        return 3;
    }
    if (!WaitUntil([&] { return check_.ClockTelegrams() >= 2; }, 15000)) {
        std::fprintf(stderr, "chaos: the clock sent no telegrams; its last log lines:\n");
        for (const QString& line : clockLog_)
            std::fprintf(stderr, "  %s\n", qPrintable(line));
        return 3;
    }
    // A provisional baseline. The telegram handler replaces it once after the first recorded
    // recovery; without a recovery, this one stands for the comparison in Stop().
    first_ = Take();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [this] {
        const Sample now = Take();
        mostRssKiB_ = std::max(mostRssKiB_, now.rssKiB);
        mostDescriptors_ = std::max(mostDescriptors_, now.descriptors);
        // Normally lets one sample in thirty print: at 300004 ms the remainder is 4, below 10000,
        // and a line appears; at 310004 ms it is 10004 and none does.
        if (elapsed_.elapsed() % kProgressEveryMs < kSampleEveryMs)
            Progress();
    });
    sampler.start(kSampleEveryMs);
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [this] { check_.Tick(Monitor::LocalMicrosOfDay()); });
    ticker.start(kTickEveryMs);
    // Only the first episode is set off here. Each later one is scheduled by the EndFault() that
    // closes the episode before it.
    After(schedule_.NextQuietMs(), [this] { StartEpisode(); });
    loop_.exec();
    sampler.stop();
    ticker.stop();
    PrintTable();
    return exitStatus_;
}

// Begins one episode of one or two faults. The time limit is looked at only here, so an episode
// that has begun is played to its end: with 3600 s asked for, one starting at 3599 s runs in full
// and the next call finishes the campaign.
void Campaign::StartEpisode() {
    if (finishing_)
        return;
    // The long long factor keeps the product from overflowing an int, which it would from 2147484
    // s on.
    if (elapsed_.elapsed() >= options_.seconds * 1000LL) {
        Finish();
        return;
    }
    faultsInEpisode_ = 0;
    const FaultKind first = schedule_.NextKind();
    const int hold = schedule_.NextHoldMs(first);
    if (AtPhase(first)) {
        // Where in the second it falls decides what becomes of that
        // second's telegram: the drop waits for its phase.
        const qint64 intoSecond = Monitor::LocalMicrosOfDay() % 1000000;
        // Adding a whole second before the remainder keeps the wait from going negative when the
        // phase has already passed. At 700000 µs into the second, a phase of 200000 gives 500000
        // µs, in the next second; a phase of 900000 gives 200000 µs, still in this one.
        const qint64 waitMicros = (schedule_.NextPhaseMicros() - intoSecond + 1000000) % 1000000;
        // Rounds to the nearest millisecond: 499600 µs becomes 500 ms, where plain division would
        // give 499.
        After(static_cast<int>((waitMicros + 500) / 1000),
              [this, first, hold] { BeginFault(first, hold); });
        return;
    }
    BeginFault(first, hold);
    // An instant fault is over before a second could join it; one held
    // alone takes none.
    if (HeldAlone(first) || !schedule_.NextOverlaps() || Instant(first))
        return;
    const int offset = schedule_.NextOffsetMs(hold);
    // Drawn again until the pair can be held together, so the number of draws for an episode
    // varies.
    FaultKind second = schedule_.NextKind();
    while (!Compatible(first, second))
        second = schedule_.NextKind();
    const int secondHold = schedule_.NextHoldMs(second);
    // Should the first fault end before this one begins, active_ is empty for a while; the flag
    // keeps EndFault() from taking that for the end of the episode.
    secondPending_ = true;
    After(offset, [this, second, secondHold] {
        secondPending_ = false;
        BeginFault(second, secondHold);
    });
}

// Brings the fault about in the testbed first and only then counts it, so one that could not be
// made appears in no total. The finishing_ test matters because timers set earlier may still fire
// after Finish() or Abort().
void Campaign::BeginFault(FaultKind kind, int holdMs) {
    if (finishing_)
        return;
    if (QString error = testbed_.Begin(kind); !error.isEmpty()) {
        Abort(error);
        return;
    }
    ++faultsInEpisode_;
    ++faultCount_[kind];
    active_.push_back(kind);
    check_.FaultBegins();
    // An instant fault still ends through EndFault(), on the next pass of the event loop, so its
    // episode is closed and judged like one that is held.
    if (Instant(kind))
        holdMs = 0;
    // Connections and frames are running totals. Keeping their values from the beginning lets
    // EndLoss() work out what this one spell cost.
    if (kind == FaultKind::LossyLink) {
        lossBeganMs_ = elapsed_.elapsed();
        lossConnectionsBefore_ = check_.Connections();
        lossBefore_ = testbed_.LossSoFar();
    }
    if (options_.verbose)
        Print(Stamp() + " begins: " + FaultName(kind) +
              QString(" for %1 ms at %2 s into its second")
                  .arg(holdMs)
                  .arg(Monitor::LocalMicrosOfDay() % 1000000 / 1e6, 0, 'f', 3));
    After(holdMs, [this, kind] { EndFault(kind); });
}

// Ends one fault and, when it was the last of its episode, starts the judging of the recovery and
// schedules the next episode.
void Campaign::EndFault(FaultKind kind) {
    const auto found = std::find(active_.begin(), active_.end(), kind);
    if (found == active_.end())
        return;
    active_.erase(found);
    if (QString error = testbed_.End(kind); !error.isEmpty()) {
        Abort(error);
        return;
    }
    if (options_.verbose)
        Print(Stamp() + " ends: " + FaultName(kind));
    if (kind == FaultKind::LossyLink)
        EndLoss();
    lastEnded_ = FaultName(kind);
    lastEndedAtMs_ = elapsed_.elapsed();
    // Only the last end closes the episode. If a fault held for 4000 ms is joined at 3000 ms by
    // one of 2500 ms, the end at 4000 ms returns here, and the one at 5500 ms goes on with two
    // faults counted.
    if (!active_.empty() || secondPending_ || finishing_)
        return;
    // Each episode is judged as one: a fault on its own by its kind, two on
    // top of each other together.
    const QString label = faultsInEpisode_ > 1 ? QString(kOverlapLabel) : lastEnded_;
    // The recovery check and the next quiet time both count from this moment, the end of the last
    // fault.
    check_.FaultsEnded(elapsed_.elapsed(), label, Monitor::LocalMicrosOfDay());
    After(InvariantCheck::kRecoveryMs, [this] { check_.RecoveryDue(); });
    After(schedule_.NextQuietMs(), [this] { StartEpisode(); });
}

// Each connection the server accepted while frames were lost is one the
// loss cost: the clock was connected when it began.
void Campaign::EndLoss() {
    // With 12 connections before the loss and 15 now, this makes 3 reconnects.
    const int reconnects = check_.Connections() - lossConnectionsBefore_;
    const qint64 heldMs = elapsed_.elapsed() - lossBeganMs_;
    lossReconnects_ += reconnects;
    lossMs_ += heldMs;
    const Testbed::Loss now = testbed_.LossSoFar();
    const qint64 frames = now.frames - lossBefore_.frames;
    const qint64 lost = now.lost - lossBefore_.lost;
    Print(QString("%1 lossy link over after %2 s: %3 reconnects; %4 of %5 frames lost (%6 %)")
              .arg(Stamp())
              .arg(heldMs / 1000.0, 0, 'f', 1)
              .arg(reconnects)
              .arg(lost)
              .arg(frames)
              .arg(frames > 0 ? 100.0 * lost / frames : 0.0, 0, 'f', 1));
}

// A violation does not stop the campaign: it sets the exit status, names the faults under way and
// shows the clock's recent log.
void Campaign::Report(int invariant, const QString& what) {
    exitStatus_ = 1;
    Print(QString("%1 VIOLATION of invariant %2: %3\n    under way: %4; seed %5")
              .arg(Stamp())
              .arg(invariant)
              .arg(what, UnderWay())
              .arg(options_.seed));
    for (const QString& line : clockLog_)
        Print("    clock | " + line);
    // A violation that follows at once then prints only lines that came after these.
    clockLog_.clear();
}

void Campaign::Abort(const QString& why) {
    std::fprintf(stderr, "chaos: %s\n", qPrintable(why));
    // Takes the place of a 1 from an earlier violation: a run that broke off counts as one that
    // could not be carried out.
    exitStatus_ = 3;
    finishing_ = true;
    loop_.quit();
}

// Bars further faults and arranges for the last sample. Calls after the first do nothing, so the
// time limit and the clock's exit may both lead here.
void Campaign::Finish() {
    if (finishing_)
        return;
    finishing_ = true;
    // The last sample is taken on the next telegram of a flowing link, as
    // the first was; a clock that sends none is judged as it is.
    if (!clock_.Running())
        Stop();
    else
        After(InvariantCheck::kRecoveryMs + 2000, [this] {
            if (!stopped_)
                Stop();
        });
}

void Campaign::Stop() {
    stopped_ = true;
    last_ = Take();
    // A clock that has gone gives only the default sample, which says nothing about growth; its
    // exit is reported by the exit handler.
    if (clock_.Running()) {
        // One descriptor more than at the baseline is a violation, while memory has its slack:
        // from 20000 KiB, an end at 22048 passes and one at 22049 is reported.
        if (last_.descriptors > first_.descriptors)
            Report(4, QString("its descriptors grew from %1 to %2")
                          .arg(first_.descriptors)
                          .arg(last_.descriptors));
        if (last_.rssKiB > first_.rssKiB + kRssSlackKiB)
            Report(4, QString("its resident memory grew from %1 to %2 MiB")
                          .arg(first_.rssKiB / 1024.0, 0, 'f', 1)
                          .arg(last_.rssKiB / 1024.0, 0, 'f', 1));
    }
    loop_.quit();
}

// Without a running clock the sample is -1 descriptors and 0 KiB, which cannot raise the maxima
// the sampler keeps.
Campaign::Sample Campaign::Take() const {
    if (!clock_.Running())
        return {};
    return {clock_.Descriptors(), UsageOf(clock_.Pid()).rssKiB};
}

QString Campaign::Stamp() const {
    return TimeOfDayText(Monitor::LocalMicrosOfDay()) +
           QString(" +%1 s").arg(elapsed_.elapsed() / 1000.0, 0, 'f', 1);
}

QString Campaign::UnderWay() const {
    QStringList names;
    for (FaultKind kind : active_)
        names << FaultName(kind);
    if (!names.isEmpty())
        return names.join(" + ");
    // The initial -1 means that no fault has ended yet; 0 would be a valid time.
    if (lastEndedAtMs_ < 0)
        return "no fault yet";
    return QString("no fault; %1 ended %2 s before")
        .arg(lastEnded_)
        .arg((elapsed_.elapsed() - lastEndedAtMs_) / 1000.0, 0, 'f', 1);
}

void Campaign::Progress() {
    // Counts single faults, not episodes: two on top of each other add two.
    int faults = 0;
    for (const auto& [kind, count] : faultCount_)
        faults += count;
    int violations = 0;
    for (int invariant = 1; invariant <= InvariantCheck::kInvariants; ++invariant)
        violations += check_.Violations(invariant);
    const Sample now = Take();
    Print(QString("%1 %2 faults, %3 violations, %4 clock telegrams, %5 connections, "
                  "RSS %6 MiB, %7 descriptors")
              .arg(Stamp())
              .arg(faults)
              .arg(violations)
              .arg(check_.ClockTelegrams())
              .arg(check_.Connections())
              .arg(now.rssKiB / 1024.0, 0, 'f', 1)
              .arg(now.descriptors));
}

// Prints the results by fault label, then violations, losses and resources. The labels looked up
// here must be those EndFault() filed them under: a fault's name, or the overlap label.
void Campaign::PrintTable() const {
    std::printf("\nfault campaign: %.0f s, %s, seed %u%s\n", elapsed_.elapsed() / 1000.0,
                ModeText(options_.discovery), options_.seed,
                options_.preload.isEmpty() ? "" : ", clock with a preloaded library");
    std::printf("\n%-34s %6s   %-20s %10s %6s\n", "fault", "count", "recovery p50 / max",
                "most late", "> 1 s");
    const auto& recoveries = check_.RecoveryMs();
    auto recoveryText = [&](const QString& label) {
        const auto found = recoveries.find(label);
        if (found == recoveries.end() || found->second.empty())
            return QString("-");
        // The times are in milliseconds and shown in seconds, with the number of recoveries in
        // brackets: a median of 2100, a maximum of 4000 and 17 recoveries read "2.1 / 4.0 s (17)".
        const std::vector<double>& ms = found->second;
        return QString("%1 / %2 s (%3)")
            .arg(Percentile(ms, 0.5) / 1000.0, 0, 'f', 1)
            .arg(*std::max_element(ms.begin(), ms.end()) / 1000.0, 0, 'f', 1)
            .arg(ms.size());
    };
    // The lateness of what came under an episode and after it, until the next.
    auto row = [&](const QString& label, const QString& name, const QString& count) {
        QString mostLate = "-";
        QString late = "-";
        const auto found = check_.LatenessBy().find(label);
        if (found != check_.LatenessBy().end() && found->second.telegrams > 0) {
            mostLate = QString("%1 ms").arg(found->second.mostMs, 0, 'f', 1);
            late = QString::number(found->second.late);
        }
        const QString recovery = label.isEmpty() ? QString() : recoveryText(label);
        std::printf("%-34s %6s   %-20s %10s %6s\n", qPrintable(name), qPrintable(count),
                    qPrintable(recovery), qPrintable(mostLate), qPrintable(late));
    };
    row("", "before the first fault", "");
    for (FaultKind kind : FaultKindsFor(options_.discovery)) {
        // A kind that never came up has no entry and is shown with 0; find() is used because
        // operator[] would insert one and cannot be called in a const method.
        const auto count = faultCount_.find(kind);
        row(FaultName(kind), FaultName(kind),
            QString::number(count == faultCount_.end() ? 0 : count->second));
    }
    row(kOverlapLabel, kOverlapLabel, "");

    // The unused entry at index 0 lets an invariant's number serve as its index. The list must
    // grow along with InvariantCheck::kInvariants, or the loop below reads past its end.
    static const char* const kInvariants[] = {"",
                                              "1 over 1 s late, early or repeated",
                                              "2 not log-on, then clock telegrams",
                                              "3 no fresh telegram 4 s after faults",
                                              "4 clock died, box, fds or memory grew",
                                              "5 a second missed, twice or late, no fault"};
    std::printf("\n%-42s %s\n", "violations", "count");
    for (int invariant = 1; invariant <= InvariantCheck::kInvariants; ++invariant)
        std::printf("%-42s %5d\n", kInvariants[invariant], check_.Violations(invariant));

    const Testbed::Loss loss = testbed_.LossSoFar();
    // Guards the division by the time lost frames lasted. The rate scales to an hour: 3 reconnects
    // in 90000 ms make 3 * 3600000 / 90000 = 120.
    if (lossMs_ > 0)
        std::printf("\nlossy link: %.0f s in all, %d reconnects, %.0f connections lost per hour "
                    "of loss; %lld of %lld frames lost (%.1f %%)\n",
                    lossMs_ / 1000.0, lossReconnects_, lossReconnects_ * 3600000.0 / lossMs_,
                    static_cast<long long>(loss.lost), static_cast<long long>(loss.frames),
                    loss.frames > 0 ? 100.0 * loss.lost / loss.frames : 0.0);
    std::printf("carriers checked as each of %d links went down and came up: the clock's card "
                "without its carrier while its own link was down, with it while the server's "
                "port was\n",
                testbed_.CarrierChecks());

    const std::vector<double>& lateness = check_.LatenessMs();
    std::printf("\nclock telegrams %d on %d connections; %d held by the server while it did "
                "not read\n",
                check_.ClockTelegrams(), check_.Connections(), check_.HeldByServer());
    // Without a telegram there is no maximum to dereference, so the line is left out.
    if (!lateness.empty())
        std::printf("lateness: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", Percentile(lateness, 0.5),
                    Percentile(lateness, 0.99),
                    *std::max_element(lateness.begin(), lateness.end()));
    // "At start" is the baseline in first_, usually taken after the first recovery. The last
    // sample joins the maximum because the sampler may not have seen it.
    std::printf("clock resident memory: %.1f MiB at start, %.1f MiB at end, most %.1f MiB\n",
                first_.rssKiB / 1024.0, last_.rssKiB / 1024.0,
                std::max(mostRssKiB_, last_.rssKiB) / 1024.0);
    std::printf("clock descriptors: %d at start, %d at end, most %d\n", first_.descriptors,
                last_.descriptors, std::max(mostDescriptors_, last_.descriptors));
    std::fflush(stdout);
}
