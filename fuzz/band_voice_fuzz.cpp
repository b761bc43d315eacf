// vorlix-band's reading of a voice file on any bytes, and what becomes of
// a short voice: read in pieces, resampled, turned into a station and
// rendered, as the program does. Each input either is refused with a
// FileError or gives finite audio at a sensible rate, no longer than an
// hour, and a station as long as its audio allows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "fuzz/check.h"
#include "fuzz/memory_file.h"
#include "tools/band/audio_file.h"
#include "tools/band/band_synth.h"
#include "base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorlix::band;
    const vorlix::fuzz::MemoryFile input(data, size);
    // Half the time as for a band of known length, which reads less.
    const std::optional<long> bandFrames = size % 2 != 0 ? std::optional<long>(2048) : std::nullopt;
    MonoAudio audio;
    try {
        audio = ReadMonoAudio(input.path(), bandFrames);
    } catch (const vorlix::FileError&) {
        return 0;
    }
    VORLIX_FUZZ_CHECK(audio.rate >= kMinVoiceRate && !audio.samples.empty());
    VORLIX_FUZZ_CHECK(audio.samples.size() / static_cast<size_t>(audio.rate) <= kMaxVoiceSeconds);
    for (const float s : audio.samples) VORLIX_FUZZ_CHECK(std::isfinite(s));

    // The station's filter costs hundreds of operations a frame: keep the
    // fuzzer quick by going on with short voices only.
    if (audio.samples.size() > 400) return 0;
    const long resampled = static_cast<long>(Resample(audio.samples, audio.rate, kRate).size());
    BandBuilder band;
    // Kept in no memory at all, so that each repetition reads the file again.
    band.KeepVoicesUpTo(0, false);
    long length = 0;
    try {
        length = band.AddVoiceStation(1000, OpenVoice(input.path()), -6, bandFrames);
    } catch (const vorlix::FileError&) {
        VORLIX_FUZZ_CHECK(false);
    }
    VORLIX_FUZZ_CHECK(length == (bandFrames ? std::min(resampled, *bandFrames) : resampled));
    band.Render(std::min(3 * length, 4096L), 1000, [](std::span<const int16_t>) {});
    return 0;
}
