// One question to a radio for its frequency (and its mode), and what came
// of it.
#pragma once

#include <string>

namespace vorlix::radio {

struct RigReading {
    enum class Outcome {
        kFrequency,  // it answered with a number, `hz`
        kNoAnswer,   // nothing came in time, or no connection
        kWrong,      // it answered, but with an error or no number
    };
    Outcome outcome = Outcome::kNoAnswer;
    double hz = 0;
    // kNoAnswer: why, "Connection refused"; kWrong: what it answered, in
    // words that follow "answers", "with an error (Invalid parameter)".
    std::string reason;
    // kFrequency: the radio's mode by hamlib's name, "USB", "PKTLSB", "CW";
    // empty when the radio does not tell it.
    std::string mode{};
};

// What a radio reads through: one connection, opened when first asked
// and again after a failure.
class RigPort {
public:
    virtual ~RigPort() = default;
    virtual RigReading Read() = 0;
    // Drops the connection, so that whatever was left of an answer is
    // never taken for the next one.
    virtual void Close() = 0;
};

}  // namespace vorlix::radio
