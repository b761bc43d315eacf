#include "fileio/replacement_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/wav_files.h"
#include "base/errors.h"

namespace vorlix::tools {
namespace {

namespace fs = std::filesystem;

// However many outputs are pending when a signal ends the program, none of
// their temporary files is left, and the program still ends by the signal.
TEST(ReplacementFileTest, SignalRemovesEveryPendingTemporary) {
    test::TempDir dir;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<std::unique_ptr<fileio::ReplacementFile>> files;
            for (int i = 0; i < 20; ++i) {
                files.push_back(std::make_unique<fileio::ReplacementFile>(dir / ("out" + std::to_string(i))));
                if (write(files.back()->fd(), "x", 1) != 1) _exit(3);
            }
            files.erase(files.begin() + 5);  // one that is done with, its slot free again
            files.push_back(std::make_unique<fileio::ReplacementFile>(dir / "last"));
            if (dir.List().size() != 20) _exit(4);
            raise(sig);
            _exit(5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(dir.List(), std::vector<std::string>{});
    }
}

// Two pending files that would land on one name are refused, under any
// spelling, whether the file exists yet or not; the name is free again once
// the first is gone. A file size limit is reported as EFBIG only while
// files are pending: the program's own action for SIGXFSZ comes back.
TEST(ReplacementFileTest, OneNameOneFileAtATime) {
    test::TempDir dir;
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir.path(), dir / "same");
    test::WriteBytes(dir / "old.wav", "old");
    const auto previous = std::signal(SIGXFSZ, SIG_DFL);
    {
        const fileio::ReplacementFile fresh(dir / "new.wav");
        fileio::ReplacementFile old(dir / "old.wav");
        EXPECT_EQ(std::signal(SIGXFSZ, SIG_IGN), SIG_IGN);
        for (const std::string& other : {dir / "sub/../new.wav", dir / "same/new.wav", dir / "./old.wav"}) {
            SCOPED_TRACE(other);
            EXPECT_THROW(fileio::ReplacementFile{other}, UsageError);
        }
        old.Commit();
    }
    EXPECT_EQ(std::signal(SIGXFSZ, previous), SIG_DFL);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"old.wav", "same", "sub"}));
    const fileio::ReplacementFile again(dir / "same/new.wav");
}

}  // namespace
}  // namespace vorlix::tools
