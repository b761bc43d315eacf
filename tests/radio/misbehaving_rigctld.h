// A server on a free port of this machine that begins as a rigctld does
// (answering \chk_vfo, and \dump_state for hamlib) and then answers the
// question for the frequency as a broken radio link might: a flood of
// bytes without a line end, an answer 1.5 s late, words, an error report,
// or a number no radio tunes. Asked for the mode, it answers as a radio
// that cannot tell it does, or as set. What it does can be changed while
// it runs.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::test {

class MisbehavingRigctld {
public:
    enum class Mode {
        kAnswer,  // the answer given, a line
        kFlood,   // bytes without a line end until the client goes
        kSlow,    // the answer given, 1.5 s late
        kSilent,  // nothing, until the client goes
    };

    MisbehavingRigctld();
    ~MisbehavingRigctld();
    MisbehavingRigctld(const MisbehavingRigctld&) = delete;
    MisbehavingRigctld& operator=(const MisbehavingRigctld&) = delete;

    // How the frequency is answered from now on: `answer` is the line,
    // without its end ("7053000", "RPRT -1", "nan").
    void Answer(Mode mode, std::string answer = "7053000");

    // How the mode is answered from now on: the lines, without the last
    // line end ("USB\n2400", "RPRT -11").
    void AnswerMode(std::string lines);

    std::string Port() const { return "127.0.0.1:" + std::to_string(port_); }
    int Connections() const { return connections_; }
    int Questions() const { return questions_; }
    int ModeQuestions() const { return modeQuestions_; }

private:
    void Accept();
    void Serve(int fd);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> questions_{0};
    std::atomic<int> modeQuestions_{0};
    std::mutex mutex_;
    Mode mode_ = Mode::kAnswer;
    std::string answer_ = "7053000";
    std::string modeAnswer_ = "RPRT -11";
    std::vector<int> clients_;
    std::vector<std::thread> serving_;
    std::thread accepting_;
};

}  // namespace vorlix::test
