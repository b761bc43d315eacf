// The real sound card: the default source and sink of a PulseAudio server
// (PipeWire serves the same protocol). PULSE_SERVER, PULSE_SINK and
// PULSE_SOURCE work as usual.
//
// The looping buffers live here, in memory: a record stream fills the
// capture buffer in fragments of at most 10 ms, and a playback stream is fed
// from the output buffer (silence while it is stopped), each keeping at most
// about 20 ms inside the server, so the cursors are honest. The library's own
// thread touches only these buffers, under its main-loop lock; capture
// notifications reach the window only through the EventPoster, whose Post
// must be safe to call from any thread and must not run the work before
// returning. Once the server has gone, every operation throws SoundError.
#pragma once

#include <memory>
#include <string>

#include "audio/sound.h"

namespace vorlix {

// Connects to the server (appName is how the server lists this program);
// throws SoundError when it cannot be reached.
std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName);

}  // namespace vorlix
