// SPDX-License-Identifier: MIT
#include "bench/season/PhaseReport.h"

#include <cstdio>

// Takes three snapshots of a phase's resource use through the replaceable sample function and
// judges growth between the second and the third. Start, WarmedUp and End must come in that order,
// and the printing and Grew read what End stored.
PhaseReport::PhaseReport(std::string name, long count) : name_(std::move(name)), count_(count) {}

void PhaseReport::Start() {
    start_ = sample();
    // A phase that ends before WarmedUp is then judged against its start.
    warm_ = start_;
    wall_.start();
}

void PhaseReport::WarmedUp() {
    warm_ = sample();
}

void PhaseReport::End(long reached) {
    end_ = sample();
    lastLogLine_ = LastLogLine().toStdString();
    reached_ = reached;
    seconds_ = wall_.elapsed() / 1000.0;
}

bool PhaseReport::Grew() const {
    // Growth of exactly kRssSlackKiB still passes: 50000 to 50256 KiB is flat, 50257 is not. One
    // extra descriptor or thread is enough. CPU time and log lines are printed but not judged.
    return end_.rssKiB - warm_.rssKiB > kRssSlackKiB || end_.descriptors > warm_.descriptors ||
           end_.threads > warm_.threads;
}

void PhaseReport::PrintHeader() {
    std::printf("%-22s %9s %7s  %-20s %-11s %-11s %7s  %-22s %s\n", "phase", "events", "s",
                "RSS KiB start/warm/end", "fds s/w/e", "thr s/w/e", "CPU s", "log lines s/w/e",
                "verdict");
}

void PhaseReport::PrintRow() const {
    char rss[64];
    char fds[32];
    char threads[32];
    char lines[64];
    std::snprintf(rss, sizeof rss, "%ld/%ld/%ld", start_.rssKiB, warm_.rssKiB, end_.rssKiB);
    std::snprintf(fds, sizeof fds, "%d/%d/%d", start_.descriptors, warm_.descriptors,
                  end_.descriptors);
    std::snprintf(threads, sizeof threads, "%d/%d/%d", start_.threads, warm_.threads, end_.threads);
    // Log counts run on across phases, so they print relative to the start: 500, 520 and 700
    // become 0/20/200.
    std::snprintf(lines, sizeof lines, "%ld/%ld/%ld", 0L, warm_.logLines - start_.logLines,
                  end_.logLines - start_.logLines);
    std::printf("%-22s %9ld %7.1f  %-20s %-11s %-11s %7.2f  %-22s %s\n", name_.c_str(), reached_,
                seconds_, rss, fds, threads, end_.cpuSeconds - start_.cpuSeconds, lines,
                Grew() ? "GREW" : "flat");
    // Assumes a steady pace: 40000 of 100000 in 600 s gives 1500 s. Zero reached would divide by
    // zero.
    if (reached_ < count_ && reached_ > 0)
        std::printf("%-22s   only %ld of %ld in %.0f s: the full count would take about %.0f s\n",
                    "", reached_, count_, seconds_, seconds_ * count_ / reached_);
}

void PhaseReport::PrintNotes() const {
    for (const std::string& note : notes)
        std::printf("  %s: %s\n", name_.c_str(), note.c_str());
    if (end_.logLines > start_.logLines && !lastLogLine_.empty())
        std::printf("  %s: its last log line: %s\n", name_.c_str(), lastLogLine_.c_str());
}
