/*
 * Asks a rigctld for the radio's frequency and then its mode, over TCP, with each question bounded
 * by its own deadline. Read calls ReadFrequency, which connects on demand: Connect resolves the
 * host, connects without blocking, and asks \chk_vfo to pick the form of the questions. It then
 * sends the question and takes one Line. Every wait goes through WaitFor, which watches the socket
 * and the cancel descriptor together. Any failure or doubtful answer calls Close, which drops the
 * socket and any buffered bytes, so the next Read reconnects from a clean start.
 */
#include "radio/rigctld_port.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <hamlib/rig.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace vorlix::radio {
namespace {

// Strips whitespace at both ends, which also takes the '\r' of a line ended "\r\n".
std::string Trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t from = 0;
    while (from < text.size() && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    return text.substr(from);
}

// What a radio said, as a notice can quote it: printable, and short.
std::string Quoted(const std::string& text) {
    // A 50-byte answer shows its first 40 bytes followed by ..., and a control byte shows as '?',
    // so a notice never carries unprintable bytes or a flood.
    constexpr size_t kShown = 40;
    std::string shown;
    for (const char c : text.substr(0, kShown)) {
        shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

// rigctld's "RPRT n" carries hamlib's own error codes.
std::optional<int> ReportCode(const std::string& line) {
    // The whole rest must be the number: "RPRT -11" gives -11, while "RPRT -11x" or "RPRT " gives
    // none.
    if (!line.starts_with("RPRT ")) return std::nullopt;
    int code = 0;
    const char* end = line.data() + line.size();
    const auto [at, ec] = std::from_chars(line.data() + 5, end, code);
    if (ec != std::errc{} || at != end) return std::nullopt;
    return code;
}

// Trailing newlines and spaces go, so the words fit inside the parentheses of "with an error
// (...)".
std::string HamlibWords(int code) {
    std::string text = rigerror2(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// 1000 ms gives "1 s" and 1500 ms gives "1500 ms".
std::string Seconds(std::chrono::milliseconds t) {
    const long long ms = t.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

RigReading NoAnswer(std::string reason) { return {RigReading::Outcome::kNoAnswer, 0, std::move(reason), {}}; }
RigReading Wrong(std::string reason) { return {RigReading::Outcome::kWrong, 0, std::move(reason), {}}; }

}  // namespace

// "[::1]:4533" gives host ::1 and port 4533. "radio" gives port 4532. "::1" has two colons, so it
// stays whole as the host with port 4532. "radio:" leaves an empty port, which from_chars rejects.
std::optional<RigctldPort::Address> RigctldPort::Parse(const std::string& where) {
    Address a{.host = where, .port = "4532"};
    if (where.starts_with('[')) {
        const size_t close = where.find(']');
        if (close == std::string::npos) return std::nullopt;
        a.host = where.substr(1, close - 1);
        const std::string rest = where.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        if (!rest.empty()) a.port = rest.substr(1);
    } else if (const size_t colon = where.find(':'); colon != std::string::npos) {
        // A bare IPv6 address has more than one colon and no port.
        if (where.find(':', colon + 1) == std::string::npos) {
            a.host = where.substr(0, colon);
            a.port = where.substr(colon + 1);
        }
    }
    int number = 0;
    const char* end = a.port.data() + a.port.size();
    const auto [at, ec] = std::from_chars(a.port.data(), end, number);
    if (a.host.empty() || ec != std::errc{} || at != end || number < 1 || number > 65535) return std::nullopt;
    return a;
}

RigctldPort::RigctldPort(Address address, std::chrono::milliseconds timeout, int cancel)
    : host_(std::move(address.host)), service_(std::move(address.port)), timeout_(timeout), cancel_(cancel) {}

RigctldPort::~RigctldPort() { Close(); }

// Safe to call twice. Clearing buffered_ with the socket keeps bytes of an old connection from
// being read as an answer on the next one.
void RigctldPort::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buffered_.clear();
}

RigctldPort::Wait RigctldPort::WaitFor(short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is recomputed on each pass, so a restart after EINTR never stretches the
        // deadline. Rounding up makes 0.3 ms left a 1 ms poll, where rounding down would give up
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Wait::kTimeout;
        pollfd fds[2] = {{fd_, events, 0}, {cancel_, POLLIN, 0}};
        const int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Wait::kError;
        // Cancellation is checked first, so a stopping follower wins even when data has also
        // arrived. Any event on the socket, POLLERR or POLLHUP included, counts as ready, and the
        // call that follows reports the error.
        if (fds[1].revents != 0) return Wait::kCancelled;
        if (fds[0].revents != 0) return Wait::kReady;
    }
}

bool RigctldPort::Connect(Clock::time_point deadline, RigReading& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int status = getaddrinfo(host_.c_str(), service_.c_str(), &hints, &found); status != 0) {
        failure = NoAnswer(host_ + ":" + service_ + ": " + gai_strerror(status));
        return false;
    }
    std::string reason = "no address";
    // Tries each resolved address in turn until one connects; fd_ becoming non-negative ends the
    // loop, and reason keeps the last address's error.
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        fd_ = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) {
            reason = std::strerror(errno);
            continue;
        }
        int error = 0;
        if (connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            // A non-blocking connect reports EINPROGRESS. Once the socket is writable, SO_ERROR
            // holds the outcome and leaves error at 0 on success; a cancelled or failed wait
            // counts as ECANCELED.
            if (error == EINPROGRESS) {
                const Wait w = WaitFor(POLLOUT, deadline);
                socklen_t size = sizeof error;
                if (w == Wait::kTimeout) {
                    error = ETIMEDOUT;
                } else if (w != Wait::kReady || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                    error = ECANCELED;
                }
            }
        }
        if (error != 0) {
            reason = std::strerror(error);
            Close();
        }
    }
    freeaddrinfo(found);
    if (fd_ < 0) {
        failure = NoAnswer(reason);
        return false;
    }
    const int one = 1;
    // Questions are a few bytes each, so they go out at once rather than being held back to gather
    // more.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A rigctld run with --vfo wants the VFO named in every command; it
    // says so to \chk_vfo, which any rigctld answers.
    if (!Send("\\chk_vfo\n", deadline, failure)) return false;
    const std::optional<std::string> mode = Line(deadline, failure);
    if (!mode) return false;
    // Both "1" and "CHKVFO 1" mean the VFO must be named; any other answer takes the plain
    // questions.
    const bool vfo = *mode == "1" || *mode == "CHKVFO 1";
    question_ = vfo ? "f currVFO\n" : "f\n";
    modeQuestion_ = vfo ? "m currVFO\n" : "m\n";
    return true;
}

bool RigctldPort::Send(const std::string& text, Clock::time_point deadline, RigReading& failure) {
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL makes a peer that has gone away an EPIPE error rather than a SIGPIPE.
        const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Any wait that does not end ready, cancellation included, is reported as the question
            // not being taken in time.
            if (WaitFor(POLLOUT, deadline) == Wait::kReady) continue;
            failure = NoAnswer("it takes no question within " + Seconds(timeout_));
        } else {
            failure = NoAnswer(std::strerror(errno));
        }
        Close();
        return false;
    }
    return true;
}

std::optional<std::string> RigctldPort::Line(Clock::time_point deadline, RigReading& failure) {
    for (;;) {
        if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
            // A line end found beyond kLongestAnswer bytes fails as well, so the bound holds
            // however the bytes arrived.
            if (end > kLongestAnswer) break;
            // With "14074000\nRPRT 0\n" buffered, this returns "14074000" and leaves "RPRT 0\n"
            // for the next call.
            std::string line = Trimmed(buffered_.substr(0, end));
            buffered_.erase(0, end + 1);
            return line;
        }
        if (buffered_.size() > kLongestAnswer) break;
        const Wait w = WaitFor(POLLIN, deadline);
        if (w != Wait::kReady) {
            failure = NoAnswer(w == Wait::kTimeout ? "no answer within " + Seconds(timeout_) : "stopped");
            Close();
            return std::nullopt;
        }
        // Never more than the longest answer and a little: a flood is
        // read no faster than it is judged.
        char chunk[kLongestAnswer + 2];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        // A socket reported ready may still have nothing to read; the loop waits again within the
        // same deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            failure = NoAnswer(n == 0 ? "rigctld closed the connection" : std::strerror(errno));
            Close();
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<size_t>(n));
    }
    failure = Wrong("more than " + std::to_string(kLongestAnswer) + " bytes without a line end, " +
                    Quoted(buffered_));
    Close();
    return std::nullopt;
}

std::optional<std::string> RigctldPort::ModeName(const std::string& line) {
    // hamlib's names are capitals, digits and dashes, from a capital:
    // "USB", "PKTLSB", "D-STAR", "C4FM".
    constexpr size_t kLongestName = 16;
    // "PKTUSB" and "D-STAR" pass; "usb", "RPRT -11" (it has a space) and names over 16 bytes do
    // not.
    if (line.empty() || line.size() > kLongestName || !std::isupper(static_cast<unsigned char>(line[0])))
        return std::nullopt;
    for (const char c : line) {
        if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) &&
            c != '-')
            return std::nullopt;
    }
    return line;
}

// The mode is asked only after a good frequency. A failed frequency sets askMode_ again, and an
// empty mode clears it.
RigReading RigctldPort::Read() {
    RigReading r = ReadFrequency();
    if (r.outcome != RigReading::Outcome::kFrequency) {
        askMode_ = true;
    } else if (askMode_) {
        r.mode = ReadMode();
        askMode_ = !r.mode.empty();
    }
    return r;
}

std::string RigctldPort::ReadMode() {
    // A question of its own, with its own bound.
    const Clock::time_point deadline = Clock::now() + timeout_;
    // Failures here are dropped: the frequency already read stands, and Send or Line has already
    // closed the connection where needed.
    RigReading failure;
    if (!Send(modeQuestion_, deadline, failure)) return {};
    const std::optional<std::string> name = Line(deadline, failure);
    // An error report is the whole answer: the connection stays in step.
    if (!name || ReportCode(*name)) return {};
    // The passband follows, in hertz.
    const std::optional<std::string> passband = Line(deadline, failure);
    // Parsed only after the passband line, so the whole two-line answer is taken before the name
    // is judged.
    const std::optional<std::string> mode = ModeName(*name);
    const auto isWidth = [](const std::string& text) {
        long hz = 0;
        const char* end = text.data() + text.size();
        const auto [at, ec] = std::from_chars(text.data(), end, hz);
        return ec == std::errc{} && at == end;
    };
    if (!passband || !mode || !isWidth(*passband)) {
        // What came is no answer to "m": the rest of it might be taken for
        // the next one.
        Close();
        return {};
    }
    return *mode;
}

RigReading RigctldPort::ReadFrequency() {
    const Clock::time_point deadline = Clock::now() + timeout_;
    RigReading failure;
    if (fd_ < 0 && !Connect(deadline, failure)) return failure;
    if (!Send(question_, deadline, failure)) return failure;
    const std::optional<std::string> line = Line(deadline, failure);
    if (!line) return failure;
    RigReading r;
    if (const std::optional<int> code = ReportCode(*line)) {
        r = Wrong("with an error (" + HamlibWords(*code) + ")");
    } else if (line->empty()) {
        r = Wrong("with an empty line");
    } else {
        // In the C locale whatever the user's: from_chars knows no other.
        const char* end = line->data() + line->size();
        // Parses the double without regard to locale: "14074000" gives 14074000 Hz, while
        // "14,074,000" or trailing text fails the at == end check.
        const auto [at, ec] = std::from_chars(line->data(), end, r.hz);
        if (ec == std::errc{} && at == end) {
            r.outcome = RigReading::Outcome::kFrequency;
            return r;
        }
        r = Wrong(Quoted(*line) + ", which is no frequency");
    }
    // After a wrong answer the next line might be the rest of it.
    Close();
    return r;
}

}  // namespace vorlix::radio
