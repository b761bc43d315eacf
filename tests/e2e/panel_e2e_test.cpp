// The panel in the whole program, on a real X display with a window
// manager: --panel opens it as a second window beside the main one, and P
// opens it again once closed.
#include <gtest/gtest.h>

#include <QRect>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "private_sound_server.h"

namespace vorlix {
namespace {

using test::Contents;

// Starts Xvfb and openbox, runs the program given after the folder and
// the way, and writes each step to stdout with the windows' geometries as
// wmctrl -lG gives them (the windows' own areas, without the frames).
// "panel": as --panel opened it, then as P opened it again once closed.
// "notice": with the box of the first notice, then with the panel that P
// opened in its place.
constexpr const char* kScript = R"sh(
folder=$1 way=$2
shift 2
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$folder/display" 2>>"$folder/xvfb.log" &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null' EXIT
for _ in $(seq 300); do [ -s "$folder/display" ] && break; sleep 0.1; done
[ -s "$folder/display" ] || { echo "Xvfb did not start"; exit 4; }
export DISPLAY=":$(cat "$folder/display")"
openbox --sm-disable >>"$folder/wm.log" 2>&1 &
wm=$!
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
"$@" &
pid=$!
shown() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
# Waits for the main window and the one named $2, then lists them as $1.
both() {
  for _ in $(seq 200); do
    main=$(shown "^Vorlix  SSB$")
    other=$(shown "$2")
    [ -n "$main" ] && [ -n "$other" ] && break
    sleep 0.1
  done
  # The window manager may still be moving the new window into place.
  sleep 0.5
  wmctrl -lG | grep "Vorlix" | sed "s/^/$1 /"
}
if [ "$way" = panel ]; then
  both opened "^Vorlix SSB panel$"
  wmctrl -c "Vorlix SSB panel"
  for _ in $(seq 100); do [ -z "$(shown "^Vorlix SSB panel$")" ] && break; sleep 0.1; done
  [ -n "$(shown "^Vorlix SSB panel$")" ] && echo "the panel stayed"
  xdotool windowactivate --sync "$main" key p
  both reopened "^Vorlix SSB panel$"
else
  both notice "^Vorlix SSB$"
  xdotool windowactivate --sync "$main" key p
  both panel "^Vorlix SSB panel$"
  [ -n "$(shown "^Vorlix SSB$")" ] && echo "the box stayed"
fi
wmctrl -c "Vorlix  SSB"
wait "$pid"
echo "vorlix-ssb exit status $?"
)sh";

struct Window {
    std::string title;
    QRect area;
};

// The windows wmctrl listed at `step`.
std::vector<Window> Windows(const std::string& log, const std::string& step) {
    std::vector<Window> windows;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string at, id, desktop, host;
        int x = 0, y = 0, w = 0, h = 0;
        if (!(in >> at >> id >> desktop >> x >> y >> w >> h >> host) || at != step) continue;
        std::string title;
        std::getline(in, title);
        windows.push_back({title.substr(title.find_first_not_of(' ')), QRect(x, y, w, h)});
    }
    return windows;
}

class PanelEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = test::MissingForHeadlessRun(test::ServerKind::kPulseAudio);
        if (!missing.empty()) GTEST_SKIP() << missing;
        server_ = std::make_unique<test::PrivateSoundServer>(test::ServerKind::kPulseAudio);
        ASSERT_TRUE(server_->Start()) << server_->Log();
        dir_ = server_->Folder().string();
        std::ofstream(dir_ + "/panel.sh") << kScript;
    }
    // The log of a run of the program with `options`, the way `way` goes.
    std::string Run(const std::string& way, const std::vector<std::string>& options) {
        std::vector<std::string> argv{"sh", dir_ + "/panel.sh", dir_, way, VORLIX_SSB_EXE};
        argv.insert(argv.end(), options.begin(), options.end());
        test::RunToEnd(argv, dir_ + "/panel.log", 90);
        const std::string log = Contents(dir_ + "/panel.log");
        EXPECT_NE(log.find("vorlix-ssb exit status 0"), std::string::npos) << log;
        return log;
    }
    // At `step`, the main window and the one titled `title`, apart, both
    // on the screen, which has room beside the window on every side.
    static void ExpectBeside(const std::string& log, const std::string& step, const std::string& title) {
        SCOPED_TRACE(step);
        const std::vector<Window> windows = Windows(log, step);
        ASSERT_EQ(windows.size(), 2u) << log;
        const bool mainFirst = windows[0].title == "Vorlix  SSB";
        const Window& main = windows[mainFirst ? 0 : 1];
        const Window& other = windows[mainFirst ? 1 : 0];
        EXPECT_EQ(main.title, "Vorlix  SSB") << log;
        EXPECT_EQ(other.title, title) << log;
        EXPECT_FALSE(other.area.intersects(main.area)) << log;
        EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(other.area)) << log;
        std::printf("%s: the window at %d,%d %dx%d, \"%s\" at %d,%d %dx%d\n", step.c_str(), main.area.x(),
                    main.area.y(), main.area.width(), main.area.height(), title.c_str(), other.area.x(),
                    other.area.y(), other.area.width(), other.area.height());
    }

    std::unique_ptr<test::PrivateSoundServer> server_;
    std::string dir_;
};

TEST_F(PanelEndToEnd, TheOptionAndTheKeyOpenThePanelBesideTheWindow) {
    const std::string log = Run("panel", {"--panel"});
    EXPECT_EQ(log.find("the panel stayed"), std::string::npos) << log;
    ExpectBeside(log, "opened", "Vorlix SSB panel");
    ExpectBeside(log, "reopened", "Vorlix SSB panel");
}

// A radio that is not there gives a notice at once: its box beside the
// window, and in its place the panel once P opens it.
TEST_F(PanelEndToEnd, ANoticeStandsBesideTheWindowUntilThePanelTakesIt) {
    const std::string log = Run("notice", {"--rig", "2", "--rig-port", "127.0.0.1:9"});
    ExpectBeside(log, "notice", "Vorlix SSB");
    ExpectBeside(log, "panel", "Vorlix SSB panel");
    EXPECT_EQ(log.find("the box stayed"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorlix
