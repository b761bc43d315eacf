/*
 * Shows the percentage only for inputs announced longer than a minute. The line is rewritten with
 * a carriage return, and only when the whole percent changes.
 */
#include "headless/terminal_progress.h"

#include <algorithm>

namespace vorlix::headless {
namespace {

// Shorter inputs are done before a percentage would be worth reading.
constexpr int64_t kMinFrames = 60 * 48000;

}  // namespace

TerminalProgress::~TerminalProgress() {
    if (shown_ >= 0) std::fputc('\n', terminal_);
}

void TerminalProgress::Interrupt() {
    if (shown_ < 0) return;
    std::fputc('\n', terminal_);
    shown_ = -1;
}

void TerminalProgress::Update(int64_t framesDone, int64_t total) {
    if (total <= kMinFrames) return;
    // Clamped at 100, since the input may run past what it announced.
    const int percent = static_cast<int>(std::min<int64_t>(100, framesDone * 100 / total));
    if (percent == shown_) return;
    shown_ = percent;
    std::fprintf(terminal_, "\rvorlix-demod: %3d%%", percent);
    std::fflush(terminal_);
}

}  // namespace vorlix::headless
