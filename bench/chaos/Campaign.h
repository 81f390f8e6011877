// SPDX-License-Identifier: MIT
#pragma once

#include "bench/chaos/ClockUnderCampaign.h"
#include "bench/chaos/Faults.h"
#include "bench/chaos/InvariantCheck.h"
#include "bench/chaos/Testbed.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <deque>
#include <map>
#include <vector>

struct CampaignOptions {
    int seconds = 3600;
    bool discovery = false; // the default mode; else NEU with the server named
    unsigned seed = 0;
    QString preload; // a library the clock starts with, to show what the campaign catches
    bool verbose = false;
};

// One run: the clock against the testbed, a fault every few seconds, the
// invariants judged all along, a table at the end. Run() returns the exit
// status: 0 without violations, 1 with, 3 when the run could not be set up.
class Campaign {
public:
    explicit Campaign(const CampaignOptions& options);
    int Run();

private:
    struct Sample {
        int descriptors = -1;
        long rssKiB = 0;
    };

    void StartEpisode();
    void BeginFault(FaultKind kind, int holdMs);
    void EndFault(FaultKind kind);
    void EndLoss();
    void Report(int invariant, const QString& what);
    void Abort(const QString& why);
    void Finish();
    void Stop();
    Sample Take() const;
    QString Stamp() const;
    QString UnderWay() const;
    void Progress();
    void PrintTable() const;

    CampaignOptions options_;
    FaultSchedule schedule_;
    Testbed testbed_;
    ClockUnderCampaign clock_;
    InvariantCheck check_;
    QElapsedTimer elapsed_;
    QEventLoop loop_;
    int exitStatus_ = 0;
    bool finishing_ = false; // no new faults; the last sample is due
    bool stopped_ = false;

    std::vector<FaultKind> active_;
    int faultsInEpisode_ = 0;
    bool secondPending_ = false; // a second fault of this episode is still to begin
    QString lastEnded_;
    qint64 lastEndedAtMs_ = -1;
    std::map<FaultKind, int> faultCount_;
    // The lossy link: how long it lasted in all, and what it cost.
    qint64 lossBeganMs_ = 0;
    int lossConnectionsBefore_ = 0;
    Testbed::Loss lossBefore_;
    qint64 lossMs_ = 0;
    int lossReconnects_ = 0;
    std::deque<QString> clockLog_; // the latest lines not shown yet
    Sample first_;
    Sample last_;
    long mostRssKiB_ = 0;
    int mostDescriptors_ = 0;
    bool firstTaken_ = false;
};
