#include "sys/processor.h"

#include <algorithm>
#include <iterator>

namespace {

// __builtin_cpu_supports takes only a string literal, so the names of the
// target strings are looked up here, each with its own check.
struct Feature {
    std::string_view name;
    bool (*has)();
};

#if defined(__x86_64__) || defined(__i386__)
#define TALLY_FEATURE(f) Feature{f, [] { return __builtin_cpu_supports(f) != 0; }}
constexpr Feature kFeatures[] = {
    TALLY_FEATURE("sse2"),     TALLY_FEATURE("avx2"),       TALLY_FEATURE("bmi"),
    TALLY_FEATURE("bmi2"),     TALLY_FEATURE("popcnt"),     TALLY_FEATURE("avx512f"),
    TALLY_FEATURE("avx512bw"), TALLY_FEATURE("avx512vl"),   TALLY_FEATURE("avx512vbmi"),
    TALLY_FEATURE("avx512vbmi2"),
};
#undef TALLY_FEATURE
#else
// Elsewhere the SSE2 path makes its masks a byte at a time.
constexpr Feature kFeatures[] = {Feature{"sse2", [] { return true; }}};
#endif

const Feature* Find(std::string_view name) {
    const auto* f = std::find_if(std::begin(kFeatures), std::end(kFeatures),
                                 [&](const Feature& k) { return k.name == name; });
    return f != std::end(kFeatures) ? f : nullptr;
}

}  // namespace

bool FeatureKnown(std::string_view name) { return Find(name) != nullptr; }

bool ProcessorHas(std::string_view targets) {
    while (!targets.empty()) {
        const std::size_t comma = std::min(targets.find(','), targets.size());
        const Feature* f = Find(targets.substr(0, comma));
        if (f == nullptr || !f->has()) return false;
        targets.remove_prefix(std::min(comma + 1, targets.size()));
    }
    return true;
}
