// A capture buffer filled from a CaptureSource, a recording say, in place of
// a recording device.
#pragma once

#include <memory>
#include <string>

#include "audio/capture_source.h"
#include "audio/event_table.h"
#include "audio/pulse/pulse_core.h"

namespace vorlix::audio {

// Throws SoundError unless the buffer is stereo.
std::shared_ptr<CaptureBuffer> MakeSourceCaptureBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc,
                                                       std::shared_ptr<CaptureSource> source,
                                                       std::weak_ptr<EventTable> events);

}  // namespace vorlix::audio
