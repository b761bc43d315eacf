/*
 * A loopback TCP server that plays a rigctld for tests. The constructor binds a free port and
 * starts one accepting thread, which starts a serving thread for each connection. Each serving
 * thread reads line-ended commands: it answers \chk_vfo and \dump_state with fixed text, the mode
 * question with what AnswerMode set, and the frequency question by the Mode and answer that Answer
 * set; anything else gets "RPRT -11". mutex_ guards those settings and the lists of clients and
 * threads, and stopping_ tells every thread to end within about one 20 ms poll.
 */
#include "misbehaving_rigctld.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vorlix::test {
namespace {

// What rigctld 4.5 with its dummy radio says to \dump_state, enough for
// hamlib's rig_open.
const char kDumpState[] = "1\n1\n0\n150000.000000 1500000000.000000 0x1ff -1 -1 0x10000003 0x3\n0 0 0 0 0 0 0\n"
                          "0 0 0 0 0 0 0\n0x1ff 1\n0x1ff 0\n0 0\n0x1e 2400\n0x2 500\n0x1 8000\n0x1 2400\n"
                          "0x20 15000\n0x20 8000\n0x40 230000\n0 0\n9990\n9990\n10000\n0\n10\n10 20 30\n"
                          "0xffffffffffffffff\n0xffffffffffffffff\n0xfffffffff7ffffff\n0xfffeffff\n"
                          "0xfffffffff7ffffff\n0xfffeffff\ndone\n";

// send may write only part of the text, so it loops until all is sent; MSG_NOSIGNAL makes a
// vanished client an error return rather than a SIGPIPE. Returns false on an error or a zero-byte
// send.
bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

MisbehavingRigctld::MisbehavingRigctld() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread(&MisbehavingRigctld::Accept, this);
}

// The accepting thread is joined first, so no client or serving thread is added while the loops
// below walk the lists. shutdown makes a serving thread's recv return 0 and its send fail, which
// ends a flood stuck sending. The descriptors are closed only after every thread that uses them is
// joined.
MisbehavingRigctld::~MisbehavingRigctld() {
    stopping_ = true;
    if (accepting_.joinable()) accepting_.join();
    {
        const std::lock_guard lock(mutex_);
        for (const int fd : clients_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : serving_) t.join();
    for (const int fd : clients_) close(fd);
    if (listener_ >= 0) close(listener_);
}

// Serve copies mode_ and answer_ under this lock at each frequency question, so a change holds
// from the next question on every connection.
void MisbehavingRigctld::Answer(Mode mode, std::string answer) {
    const std::lock_guard lock(mutex_);
    mode_ = mode;
    answer_ = std::move(answer);
}

void MisbehavingRigctld::AnswerMode(std::string lines) {
    const std::lock_guard lock(mutex_);
    modeAnswer_ = std::move(lines);
}

// The 20 ms poll lets the loop see stopping_ without blocking in accept. A failed accept is
// skipped, not counted.
void MisbehavingRigctld::Accept() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        const std::lock_guard lock(mutex_);
        clients_.push_back(fd);
        serving_.emplace_back(&MisbehavingRigctld::Serve, this, fd);
    }
}

// pending keeps a partial line across recv calls; each turn of the loop either reads more or
// answers one whole line.
void MisbehavingRigctld::Serve(int fd) {
    std::string pending;
    char chunk[512];
    // Waits up to `ms`, throwing away what the client says; whether it is
    // gone: it closed, or the server stops.
    const auto gone = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && recv(fd, chunk, sizeof chunk, 0) <= 0) return true;
        }
        // While stopping, the wait reports the client gone, so the caller returns.
        return stopping_.load();
    };
    while (!stopping_) {
        const size_t end = pending.find('\n');
        if (end == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            // A read of 0 or less means the client closed or failed, which ends this connection's
            // thread.
            if (n <= 0) return;
            pending.append(chunk, static_cast<size_t>(n));
            continue;
        }
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.starts_with("\\chk_vfo")) {
            if (!SendAll(fd, "0\n")) return;
            continue;
        }
        if (line.starts_with("\\dump_state")) {
            if (!SendAll(fd, kDumpState)) return;
            continue;
        }
        // Both "m" and "m" with a VFO are the mode question, counted apart from frequency
        // questions.
        if (line == "m" || line.starts_with("m ")) {
            ++modeQuestions_;
            std::string answer;
            {
                const std::lock_guard lock(mutex_);
                answer = modeAnswer_;
            }
            // The newline added here is the last line end that AnswerMode's lines leave out.
            if (!SendAll(fd, answer + "\n")) return;
            continue;
        }
        // Only "f", "f ..." and "\get_freq" ask for the frequency; any other command is refused
        // with "RPRT -11" and not counted.
        if (line != "f" && !line.starts_with("f ") && !line.starts_with("\\get_freq")) {
            if (!SendAll(fd, "RPRT -11\n")) return;
            continue;
        }
        ++questions_;
        Mode mode;
        std::string answer;
        {
            const std::lock_guard lock(mutex_);
            mode = mode_;
            answer = answer_;
        }
        switch (mode) {
            case Mode::kAnswer:
                if (!SendAll(fd, answer + "\n")) return;
                break;
            case Mode::kSlow:
                // A true from gone means the client left or the server stops, so no answer is
                // sent.
                if (gone(1500) || !SendAll(fd, answer + "\n")) return;
                break;
            // 4096 bytes of '7' at a time, with no line end, until a send fails or the server
            // stops; the connection then ends.
            case Mode::kFlood: {
                const std::string bytes(4096, '7');
                while (!stopping_ && SendAll(fd, bytes)) {
                }
                return;
            }
            case Mode::kSilent:
                // kSilent never answers: it drains the client until it closes or the server stops.
                while (!gone(1000)) {
                }
                return;
        }
    }
}

}  // namespace vorlix::test
