// The options that correct a real front end, taken alike by the window and
// by vorlix-demod: --dc-block, --iq-balance and --iq-balance=DB,DEG. The
// command lines are read in options/.
#pragma once

#include <string>

#include "receiver/front_end/iq_balance.h"

namespace vorlix {

enum class IqBalanceMode { kOff, kFollow, kFixed };

struct FrontEndOptions {
    bool dcBlock = false;
    IqBalanceMode iqBalance = IqBalanceMode::kOff;
    IqError fixedError{};  // of the front end, for kFixed
    bool operator==(const FrontEndOptions&) const = default;
};

// The options as the command line gives them, "" for none.
std::string FrontEndCommandLine(const FrontEndOptions& options);

}  // namespace vorlix
