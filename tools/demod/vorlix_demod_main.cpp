// vorlix-demod: demodulates a recording of I/Q into a WAV file with the
// receiver's own chain. See DemodHelpText for what it does and takes.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/gain.h"
#include "receiver/sideband.h"
#include "receiver/listening/signal_level.h"
#include "tools/demod/demod_args.h"
#include "base/errors.h"
#include "headless/demod_file.h"
#include "headless/stderr_messages.h"
#include "headless/terminal_progress.h"

namespace {

using namespace vorlix;
using namespace vorlix::tools;

// Reports a carrier that was rounded to a tuning position, copies the command into a DemodJob, and
// runs it, with progress shown only when stderr is a terminal.
void Run(const DemodCommand& cmd) {
    const Sideband sideband = cmd.usb ? Sideband::kUpper : Sideband::kLower;
    // An exact comparison: on the lower sideband --carrier 0 lands on position 846 exactly, so
    // nothing is printed, while a carrier between steps is.
    if (cmd.carrierHz && CarrierHz(sideband, cmd.tuning) != *cmd.carrierHz) {
        std::fprintf(stderr, "vorlix-demod: using tuning position %d, carrier %.10g Hz (nearest to %.10g Hz)\n",
                     cmd.tuning, CarrierHz(sideband, cmd.tuning), *cmd.carrierHz);
    }
    headless::DemodJob job{cmd.input, cmd.output, cmd.tuning, std::nullopt, cmd.spectrum};
    // Without --gain, job.gain stays nullopt, as set in the initializer above.
    if (cmd.gainSlider) job.gain = GainFromSlider(*cmd.gainSlider);
    job.swapIq = cmd.swapIq;
    job.usb = cmd.usb;
    job.frontEnd = cmd.frontEnd;
    job.listening = cmd.listening;

    std::optional<headless::TerminalProgress> progress;
    if (isatty(STDERR_FILENO)) progress.emplace(stderr);
    // A message begins a line of its own below the percentage.
    class Messages : public headless::StderrMessages {
    public:
        explicit Messages(std::optional<headless::TerminalProgress>& progress) : progress_(progress) {}
        void ShowMessage(std::string_view title, std::string_view text) override {
            // Interrupts the percentage line first, so the message starts a line of its own.
            if (progress_) progress_->Interrupt();
            headless::StderrMessages::ShowMessage(title, text);
        }

    private:
        // Holds a reference to the optional, so it must not outlive Run's progress.
        std::optional<headless::TerminalProgress>& progress_;
    } messages(progress);
    // "12 s: -61.3 dBFS S9+12": the second's end, as a time into INPUT.
    class Levels : public headless::DemodLevels {
    public:
        Levels(std::optional<headless::TerminalProgress>& progress, std::optional<double> s9)
            : progress_(progress), s9_(s9) {}
        // The first frame is unused. toFrame / 48000 turns frames into seconds, at the 48000
        // frames/s the help requires of INPUT.
        void Level(int64_t, int64_t toFrame, double dbfs) override {
            if (progress_) progress_->Interrupt();
            // The temporary string behind c_str() lives until the end of the full expression, so
            // it lasts until fprintf returns.
            std::fprintf(stderr, "%.10g s: %.1f dBFS%s\n", static_cast<double>(toFrame) / 48000, dbfs,
                         s9_ ? (" " + SMeterText(dbfs, *s9_)).c_str() : "");
        }

    private:
        std::optional<headless::TerminalProgress>& progress_;
        std::optional<double> s9_;
    } levels(progress, cmd.listening.s9Dbfs);
    // Gets a level callback only with --level, and the progress display only when it was created.
    headless::DemodulateFile(job, messages, progress ? &*progress : nullptr, cmd.level ? &levels : nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return ReportFailures("vorlix-demod", [&] {
        const DemodCommand cmd = ParseDemodArgs(args);
        // The only place the help and version are printed; ParseDemodArgs has only set the flag.
        if (cmd.help) {
            std::fputs(DemodHelpText().data(), stdout);
        } else if (cmd.version) {
            std::puts("vorlix-demod " VORLIX_VERSION);
        } else {
            Run(cmd);
        }
        return 0;
    });
}
