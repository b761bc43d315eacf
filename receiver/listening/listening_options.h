// The options that change how the audio sounds, taken alike by the window
// and by vorlix-demod: the filter (--filter=block|clean), the AGC
// (--agc[=slow|fast]) and the S-meter's S9 level (--s9 DBFS). With none of
// them the audio is the chain's, bit for bit. The command lines are read
// in options/.
#pragma once

#include <optional>

#include "receiver/listening/agc.h"

namespace vorlix {

enum class FilterKind {
    kBlock,  // the chain's: each block filtered on its own
    kClean,  // CleanFilter: continuous across blocks
};

struct ListeningOptions {
    FilterKind filter = FilterKind::kBlock;
    std::optional<AgcSpeed> agc{};   // unset: the gain slider's gain, fixed
    std::optional<double> s9Dbfs{};  // the passband level read as S9
    bool operator==(const ListeningOptions&) const = default;
};

}  // namespace vorlix
