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

#include "e2e_support.h"
#include "private_sound_server.h"

namespace vorlix {
namespace {

using test::Contents;

// Starts Xvfb and openbox, runs the program given after the folder, and
// writes each step to stdout: the windows' geometries as wmctrl -lG gives
// them (the windows' own areas, without the frames), once with the panel
// --panel opened and once with the one P opened after it was closed.
constexpr const char* kScript = R"sh(
folder=$1
shift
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
both() {
  for _ in $(seq 200); do
    main=$(xdotool search --onlyvisible --name "^Vorlix  SSB$" 2>/dev/null | head -1)
    panel=$(xdotool search --onlyvisible --name "^Vorlix SSB panel$" 2>/dev/null | head -1)
    [ -n "$main" ] && [ -n "$panel" ] && break
    sleep 0.1
  done
  # The window manager may still be moving the new window into place.
  sleep 0.5
  wmctrl -lG | grep "Vorlix" | sed "s/^/$1 /"
}
both opened
wmctrl -c "Vorlix SSB panel"
for _ in $(seq 100); do
  xdotool search --onlyvisible --name "^Vorlix SSB panel$" >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name "^Vorlix SSB panel$" >/dev/null 2>&1 && echo "the panel stayed"
xdotool windowactivate --sync "$main" key p
both reopened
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

TEST(PanelEndToEnd, TheOptionAndTheKeyOpenThePanelBesideTheWindow) {
    const std::string missing = test::MissingForHeadlessRun(test::ServerKind::kPulseAudio);
    if (!missing.empty()) GTEST_SKIP() << missing;
    test::PrivateSoundServer server(test::ServerKind::kPulseAudio);
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string dir = server.Folder().string();
    std::ofstream(dir + "/panel.sh") << kScript;
    test::RunToEnd({"sh", dir + "/panel.sh", dir, VORLIX_SSB_EXE, "--panel"}, dir + "/panel.log", 90);
    const std::string log = Contents(dir + "/panel.log");
    EXPECT_NE(log.find("vorlix-ssb exit status 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("the panel stayed"), std::string::npos) << log;
    for (const char* step : {"opened", "reopened"}) {
        SCOPED_TRACE(step);
        const std::vector<Window> windows = Windows(log, step);
        ASSERT_EQ(windows.size(), 2u) << log;
        const Window& main = windows[0].title == "Vorlix  SSB" ? windows[0] : windows[1];
        const Window& panel = windows[0].title == "Vorlix  SSB" ? windows[1] : windows[0];
        EXPECT_EQ(main.title, "Vorlix  SSB") << log;
        EXPECT_EQ(panel.title, "Vorlix SSB panel") << log;
        EXPECT_FALSE(panel.area.intersects(main.area)) << log;
        // The screen has room on the right.
        EXPECT_GT(panel.area.left(), main.area.right()) << log;
        std::printf("%s: the window at %d,%d %dx%d, the panel at %d,%d %dx%d\n", step, main.area.x(),
                    main.area.y(), main.area.width(), main.area.height(), panel.area.x(), panel.area.y(),
                    panel.area.width(), panel.area.height());
    }
}

}  // namespace
}  // namespace vorlix
