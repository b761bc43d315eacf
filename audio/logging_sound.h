// A sound root that records every operation, with its arguments, its result
// or its failure, and every release, in an OperationLog. It wraps either
// implementation: the simulated card logs through it, and the end-to-end
// test uses it on PulseAudio to count playback restarts. Window thread only.
#pragma once

#include <memory>

#include "audio/operation_log.h"
#include "audio/sound.h"

namespace vorlix::audio {

std::shared_ptr<SoundRoot> WrapWithLog(std::shared_ptr<SoundRoot> root, std::shared_ptr<OperationLog> log);

// "1,2,48000,192000,4,16,0"
std::string FormatText(const PcmFormat& format);
// "flags=0x18000 bytes=32768 format=1,2,48000,192000,4,16,0"
std::string DescText(const BufferDesc& desc);

}  // namespace vorlix::audio
