// The options that correct a real front end, taken alike by the window and
// by vorlix-demod: --dc-block, --iq-balance and --iq-balance=DB,DEG.
#pragma once

#include <string>
#include <string_view>

#include "receiver/iq_balance.h"

namespace vorlix {

enum class IqBalanceMode { kOff, kFollow, kFixed };

struct FrontEndOptions {
    bool dcBlock = false;
    IqBalanceMode iqBalance = IqBalanceMode::kOff;
    IqError fixedError{};  // of the front end, for kFixed
    bool operator==(const FrontEndOptions&) const = default;
};

// Whether `arg` names one of the options (right or wrong).
bool IsFrontEndOption(std::string_view arg);
// Takes an option that IsFrontEndOption accepted into `options`; what is
// wrong with it, one line, or empty.
std::string TakeFrontEndOption(std::string_view arg, FrontEndOptions& options);
// The options as the command line gives them, "" for none.
std::string FrontEndCommandLine(const FrontEndOptions& options);

// What the options do, for --help: each option from column 2, its text
// from column `column`, lines of at most 79 characters; its first verb
// in the imperative ("remove") or not ("removes"), as the help around it.
std::string FrontEndHelp(int column, bool imperative);

}  // namespace vorlix
