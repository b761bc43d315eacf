// The looping output buffer, played by a playback stream.
#pragma once

#include <memory>
#include <string>

#include "audio/pulse/pulse_core.h"

namespace vorlix::audio {

// Throws SoundError when the stream cannot be made.
std::shared_ptr<OutputBuffer> MakePulseOutputBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc,
                                                    const std::string& sink);

}  // namespace vorlix::audio
