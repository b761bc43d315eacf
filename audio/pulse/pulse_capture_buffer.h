// A capture buffer filled by a record stream from a recording device.
#pragma once

#include <memory>
#include <string>

#include "audio/capture_source.h"
#include "audio/event_table.h"
#include "audio/pulse/pulse_core.h"

namespace vorlix::audio {

// Throws SoundError when the stream cannot be made.
std::shared_ptr<CaptureBuffer> MakePulseCaptureBuffer(std::shared_ptr<PulseCore> core, const BufferDesc& desc,
                                                      const std::string& source,
                                                      std::weak_ptr<EventTable> events);

}  // namespace vorlix::audio
