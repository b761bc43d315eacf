// vorlix-band's reading of a voice file on any bytes, and what becomes of
// a short voice: resampled, turned into a station and rendered. Each input
// either is refused with a FileError or gives finite audio at a sensible
// rate, no longer than an hour.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "fuzz/check.h"
#include "fuzz/memory_file.h"
#include "tools/band/audio_file.h"
#include "tools/band/band_synth.h"
#include "tools/demod_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorlix::band;
    const vorlix::fuzz::MemoryFile input(data, size);
    MonoAudio audio;
    try {
        // Half the time as for a band of known length, which reads less.
        audio = ReadMonoAudio(input.path(), size % 2 != 0 ? std::optional<long>(2048) : std::nullopt);
    } catch (const vorlix::tools::FileError&) {
        return 0;
    }
    VORLIX_FUZZ_CHECK(audio.rate >= kMinVoiceRate && !audio.samples.empty());
    VORLIX_FUZZ_CHECK(audio.samples.size() / static_cast<size_t>(audio.rate) <= kMaxVoiceSeconds);
    for (const float s : audio.samples) VORLIX_FUZZ_CHECK(std::isfinite(s));

    // The station's filter costs hundreds of operations a frame: keep the
    // fuzzer quick by going on with short voices only.
    if (audio.samples.size() > 400) return 0;
    BandBuilder band;
    band.AddVoiceStation(1000, Resample(audio.samples, audio.rate, kRate), -6);
    band.Render(std::min(band.NaturalFrames(), 2048L), 1000, [](std::span<const int16_t>) {});
    return 0;
}
