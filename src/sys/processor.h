// What this processor can run: the instruction sets that the fast paths
// name in their target attributes, asked of the processor by those names.
#pragma once

#include <string_view>

// Whether this processor has every instruction set in targets, a
// comma-separated target string ("avx2,bmi,popcnt"). A name the check does
// not know counts as missing.
bool ProcessorHas(std::string_view targets);

// Whether the check knows the instruction set called name (on x86).
bool FeatureKnown(std::string_view name);
