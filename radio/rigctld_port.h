// A rigctld asked for the frequency, then the mode, over its own text
// protocol, with a bound on every answer: a line of at most kLongestAnswer
// bytes within one timeout from the question, however the bytes come. A
// server that floods bytes, answers slowly or answers nonsense costs one
// timeout and a few reads, never a core; and a wait ends at once when the
// follower goes, so that closing never waits for the network.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "radio/rig_reading.h"

namespace vorlix::radio {

class RigctldPort : public RigPort {
public:
    // A frequency answer is a dozen digits; a line longer than this is no
    // answer of a rigctld to "f".
    static constexpr size_t kLongestAnswer = 256;

    struct Address {
        std::string host;
        std::string port;  // a number, 1 to 65535
    };
    // host:port, [v6-address]:port or host (port 4532); none when it is
    // none of these.
    static std::optional<Address> Parse(const std::string& where);
    // The mode in the first line of rigctld's answer to "m" ("PKTUSB"); none
    // when the line is no name of a mode, such as an error report.
    static std::optional<std::string> ModeName(const std::string& line);

    // `cancel` is a descriptor that becomes readable when the follower
    // goes: any wait ends then.
    RigctldPort(Address address, std::chrono::milliseconds timeout, int cancel);
    ~RigctldPort() override;
    RigctldPort(const RigctldPort&) = delete;
    RigctldPort& operator=(const RigctldPort&) = delete;

    RigReading Read() override;
    void Close() override;

private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { kReady, kTimeout, kCancelled, kError };

    bool Connect(Clock::time_point deadline, RigReading& failure);
    Wait WaitFor(short events, Clock::time_point deadline);
    bool Send(const std::string& text, Clock::time_point deadline, RigReading& failure);
    // One line without its end; a failure says why there is none.
    std::optional<std::string> Line(Clock::time_point deadline, RigReading& failure);
    RigReading ReadFrequency();
    // The mode's name; empty when it cannot be read.
    std::string ReadMode();

    std::string host_;
    std::string service_;
    std::chrono::milliseconds timeout_;
    int cancel_;
    int fd_ = -1;
    std::string question_;      // "f\n", or with the VFO for a rigctld run with --vfo
    std::string modeQuestion_;  // "m\n", likewise
    // A radio that cannot tell its mode (rigctld answers an error) is not
    // asked for it again until it fails to give its frequency: the radio
    // that answers next may be another.
    bool askMode_ = true;
    std::string buffered_;  // read beyond the last line
};

}  // namespace vorlix::radio
