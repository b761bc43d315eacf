// The PulseAudio root with a capture source that is not a sound card: the
// capture buffer is filled from `source` at the pace of the playback
// stream's clock, and playback goes to the default sink as usual.
#pragma once

#include <memory>
#include <string>

#include "audio/capture_source.h"
#include "audio/sound.h"

namespace vorlix {

// Throws SoundError when the sound server cannot be reached.
std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName,
                                                std::shared_ptr<CaptureSource> source);

}  // namespace vorlix
