// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>
#include <vector>

// Nearest rank: the smallest value that at least the fraction of all values
// does not exceed; 0 for no values.
double Percentile(std::vector<double> values, double fraction);

// The lateness of every clock telegram a monitor receives, in the same few
// kilobytes however long it runs and however fast telegrams come: a count
// for each bucket of whole microseconds, early (negative) and late alike.
// Below 256 us every value has a bucket of its own; above, each doubling is
// cut into 128 buckets, so that a bucket is at most 1/128 as wide as the
// values it holds. A percentile is the middle of the bucket where its rank
// falls, within 1/256 of the true value, and exact below 256 us; the least
// and the greatest value are kept exactly, and are the percentiles of the
// first and the last rank. Lateness reaches half a day at
// most, a 36-bit number of microseconds; anything beyond counts in the last
// bucket.
class LatenessHistogram {
public:
    LatenessHistogram();

    void Add(qint64 micros);
    qint64 Count() const { return count_; }
    // Nearest rank, as Percentile() above; 0 for no values.
    double PercentileMs(double fraction) const;
    double MinMs() const { return count_ == 0 ? 0 : min_ / 1000.0; }
    double MaxMs() const { return count_ == 0 ? 0 : max_ / 1000.0; }

    static constexpr int kExactBelow = 256;
    static constexpr int kBucketsPerDoubling = 128;
    static constexpr int kMagnitudeBits = 36;
    // Buckets on each side of zero.
    static constexpr int kBuckets =
        kExactBelow + (kMagnitudeBits - 8) * kBucketsPerDoubling; // 8: log2(kExactBelow)

private:
    static int Index(quint64 magnitude);
    // The least and greatest magnitude a bucket holds.
    static quint64 Lowest(int index);
    static quint64 Highest(int index);
    // A value inside the bucket as microseconds: its middle, kept within
    // what was seen.
    double Middle(int index, bool early) const;

    std::vector<quint64> late_;  // lateness >= 0, by magnitude
    std::vector<quint64> early_; // lateness < 0, by magnitude
    qint64 count_ = 0;
    qint64 min_ = 0;
    qint64 max_ = 0;
};
