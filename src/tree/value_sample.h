// An evenly spaced sample of the values that got new nodes, taken while
// counting, from which the listing and the release split the tree into
// units of about equal size (walk/plan.h).
#pragma once

#include <cstddef>
#include <cstdint>

// 256 KiB at most, whatever the number of distinct values.
inline constexpr std::size_t kSampleCapacity = 65536;

// One new value in 2^shift, in the order they came (until a walk is
// planned from them, which sorts them); each time the sample fills, every
// other value is dropped and the spacing doubles. A zero-initialised sample
// is empty.
struct ValueSample {
    std::uint64_t seen;  // new values offered
    unsigned shift;
    std::size_t n;
    std::int32_t v[kSampleCapacity];
};

// Keeps every other value, those at odd places, and doubles the spacing:
// kept so far are the values offered (i + 1) << shift-th, and those whose
// place is a multiple of the new spacing stay.
inline void HalveSample(ValueSample& s) {
    for (std::size_t i = 0; i < s.n / 2; ++i) s.v[i] = s.v[2 * i + 1];
    s.n /= 2;
    ++s.shift;
}

inline void SampleNewValue(ValueSample& s, std::int32_t value) {
    ++s.seen;
    if ((s.seen & ((std::uint64_t{1} << s.shift) - 1)) != 0) return;
    if (s.n == kSampleCapacity) {
        HalveSample(s);
        if ((s.seen & ((std::uint64_t{1} << s.shift) - 1)) != 0) return;
    }
    s.v[s.n++] = value;
}

// Empties s for a run whose sample is read only once used_from new values
// have been offered, used_from being kSampleCapacity times a power of two:
// it starts at the spacing it would have reached by then, with the same
// values from there on, and stores none of those it would have dropped.
inline void StartSample(ValueSample& s, std::uint64_t used_from) {
    s.seen = 0;
    s.shift = 0;
    s.n = 0;
    while ((std::uint64_t{kSampleCapacity} << (s.shift + 1)) <= used_from) ++s.shift;
}

// Offers count new values at once, value_of(k) the k-th in the order they
// came: the sample SampleNewValue makes of them one by one, without a look
// at the values it would drop, most of the sampling's cost when each value
// is offered alone.
template <class ValueOf>
void SampleNewValues(ValueSample& s, std::uint64_t count, ValueOf value_of) {
    for (std::uint64_t k = 0;;) {
        const std::uint64_t spacing = std::uint64_t{1} << s.shift;
        const std::uint64_t dropped = spacing - 1 - (s.seen & (spacing - 1));  // before the next kept
        if (count - k <= dropped) {
            s.seen += count - k;
            return;
        }
        k += dropped;
        s.seen += dropped;
        SampleNewValue(s, value_of(k));
        ++k;
    }
}

// Adds from's values to into's, both brought to the coarser spacing, and
// that doubled while they do not fit: the sample of the values of both,
// though not in the order they came, which only the sampling of further
// values reads.
inline void MergeSample(ValueSample& into, const ValueSample& from) {
    while (into.shift < from.shift) HalveSample(into);
    std::size_t step = std::size_t{1} << (into.shift - from.shift);
    for (std::size_t i = step - 1; i < from.n; i += step) {
        if (into.n == kSampleCapacity) {
            HalveSample(into);
            // The next of from's values to keep is one place in twice as many.
            i += step;
            step *= 2;
            if (i >= from.n) break;
        }
        into.v[into.n++] = from.v[i];
    }
    into.seen += from.seen;
}
