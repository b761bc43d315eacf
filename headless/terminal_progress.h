// A percentage on the terminal, rewritten in place, for inputs long
// enough to keep a user waiting.
#pragma once

#include <cstdio>

#include "headless/demod_file.h"

namespace vorlix::headless {

class TerminalProgress : public DemodProgress {
public:
    explicit TerminalProgress(std::FILE* terminal) : terminal_(terminal) {}
    // Ends the line if a percentage was shown.
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void Update(int64_t framesDone, int64_t total) override;
    // Ends the line of a percentage shown, so that a message can follow;
    // the next update shows it again below.
    void Interrupt();

private:
    std::FILE* terminal_;
    int shown_ = -1;  // percentage on screen, -1 for none
};

}  // namespace vorlix::headless
