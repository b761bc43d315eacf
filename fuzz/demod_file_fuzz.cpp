// vorlix-demod's whole file path on any bytes: libsndfile reading them,
// the receiver's chain, the WAV writer and the PNG writer, with outputs
// written and renamed as the tool does. Each input either is refused with
// a FileError that leaves no file behind, or gives a WAV of 2 channels at
// 48000 frames/s (RF64 if the input announces
// that much) and a PNG.
#include <sndfile.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/memory_file.h"
#include "receiver/message_box.h"
#include "base/errors.h"
#include "headless/demod_file.h"

namespace {

using namespace vorlix;

class Quiet : public MessageBox {
public:
    void ShowMessage(std::string_view, std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::ScratchDir dir;
    dir.Empty();
    const fuzz::MemoryFile input(data, size);
    const std::string output = dir / "out.wav";
    const std::string picture = dir / "out.png";
    // Any position and both kinds of gain, chosen by the input's length so
    // that the file's own bytes stay a file.
    headless::DemodJob job{input.path(), output, static_cast<int16_t>(size % 1701), std::nullopt, picture};
    if (size % 2 != 0) job.gain = 1000.0;

    Quiet messages;
    try {
        headless::DemodulateFile(job, messages, nullptr);
    } catch (const FileError&) {
        VORLIX_FUZZ_CHECK(dir.Count() == 0);
        return 0;
    }
    VORLIX_FUZZ_CHECK(dir.Count() == 2);
    SF_INFO info{};
    SNDFILE* wav = sf_open(output.c_str(), SFM_READ, &info);
    // RF64 when the input announces more than a WAV file holds, which a
    // damaged header may do whatever the audio's length.
    const int type = info.format & SF_FORMAT_TYPEMASK;
    VORLIX_FUZZ_CHECK(wav != nullptr && info.channels == 2 && info.samplerate == 48000 &&
                      (type == SF_FORMAT_WAV || type == SF_FORMAT_RF64));
    sf_close(wav);
    return 0;
}
