// SPDX-License-Identifier: MIT
#include "tools/monitor/Statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Computes nearest-rank percentiles, from a full list or from bucket counts. The list is taken by
// value, so sorting leaves the caller's order alone. In the histogram, Add splits a lateness into
// sign and magnitude, and Index turns the magnitude into a bucket. PercentileMs adds up the counts
// until they reach the rank, and Middle then uses Lowest and Highest, which invert Index, to get
// back to microseconds.
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
    // For 5 values and 0.5, ceil(2.5) is rank 3, at index 2. Fraction 0 is raised to rank 1;
    // without that the unsigned subtraction would wrap.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

namespace {

// log2 of LatenessHistogram::kBucketsPerDoubling and of kExactBelow.
constexpr int kSubBits = 7;
constexpr int kExactBits = 8;
static_assert(1 << kSubBits == LatenessHistogram::kBucketsPerDoubling);
static_assert(1 << kExactBits == LatenessHistogram::kExactBelow);

// The rank of the value a fraction of `count` values does not exceed.
qint64 RankOf(double fraction, qint64 count) {
    const auto rank = static_cast<qint64>(std::ceil(fraction * static_cast<double>(count)));
    // Needs count >= 1, as clamp is undefined when its upper bound is below its lower;
    // PercentileMs returns early on an empty histogram.
    return std::clamp<qint64>(rank, 1, count);
}

} // namespace

LatenessHistogram::LatenessHistogram() : late_(kBuckets, 0), early_(kBuckets, 0) {}

int LatenessHistogram::Index(quint64 magnitude) {
    if (magnitude < kExactBelow)
        return static_cast<int>(magnitude);
    const int doubling =
        std::min(static_cast<int>(std::bit_width(magnitude)) - 1, kMagnitudeBits - 1);
    // The shift leaves the top 8 bits, 128..255. For 300, doubling is 8, shift 1 and top 150, so
    // the index is 256 + 0 + 22 = 278, which Lowest and Highest turn back into 300..301.
    const int shift = doubling - kSubBits;
    // From 2^36 up, doubling stays at 35 and top is held at 255, which gives index 3839, the last
    // bucket.
    const auto top =
        static_cast<int>(std::min<quint64>(magnitude >> shift, 2 * kBucketsPerDoubling - 1));
    return kExactBelow + (doubling - kExactBits) * kBucketsPerDoubling +
           (top - kBucketsPerDoubling);
}

quint64 LatenessHistogram::Lowest(int index) {
    if (index < kExactBelow)
        return static_cast<quint64>(index);
    const int doubling = kExactBits + (index - kExactBelow) / kBucketsPerDoubling;
    const int top = kBucketsPerDoubling + (index - kExactBelow) % kBucketsPerDoubling;
    return static_cast<quint64>(top) << (doubling - kSubBits);
}

quint64 LatenessHistogram::Highest(int index) {
    if (index < kExactBelow)
        return static_cast<quint64>(index);
    const int doubling = kExactBits + (index - kExactBelow) / kBucketsPerDoubling;
    return Lowest(index) + (quint64{1} << (doubling - kSubBits)) - 1;
}

void LatenessHistogram::Add(qint64 micros) {
    const bool early = micros < 0;
    // Negated as unsigned, because the lowest qint64 has no positive counterpart and negating it
    // as signed would overflow.
    const quint64 magnitude =
        early ? quint64(0) - static_cast<quint64>(micros) : static_cast<quint64>(micros);
    ++(early ? early_ : late_)[static_cast<std::size_t>(Index(magnitude))];
    // count_ still holds the number before this value, so the first value sets both ends instead
    // of being compared with their initial 0.
    min_ = count_ == 0 ? micros : std::min(min_, micros);
    max_ = count_ == 0 ? micros : std::max(max_, micros);
    ++count_;
}

double LatenessHistogram::Middle(int index, bool early) const {
    const double middle =
        (static_cast<double>(Lowest(index)) + static_cast<double>(Highest(index))) / 2;
    // With only 300 seen, the bucket's middle is 300.5; the clamp brings it back to 300.
    return std::clamp(early ? -middle : middle, static_cast<double>(min_),
                      static_cast<double>(max_));
}

double LatenessHistogram::PercentileMs(double fraction) const {
    if (count_ == 0)
        return 0;
    const qint64 rank = RankOf(fraction, count_);
    // The ends are known exactly.
    if (rank == 1)
        return MinMs();
    if (rank == count_)
        return MaxMs();
    qint64 seen = 0;
    // In order of value: the earliest first, then from on time to the latest.
    for (int index = kBuckets - 1; index >= 0; --index) {
        seen += static_cast<qint64>(early_[static_cast<std::size_t>(index)]);
        if (seen >= rank)
            return Middle(index, true) / 1000.0;
    }
    for (int index = 0; index < kBuckets; ++index) {
        seen += static_cast<qint64>(late_[static_cast<std::size_t>(index)]);
        if (seen >= rank)
            return Middle(index, false) / 1000.0;
    }
    // Add raises one bucket together with count_, so the loops reach every rank up to count_
    // before this line.
    return max_ / 1000.0;
}
