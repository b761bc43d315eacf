// The real sound card: the default source and sink of a PulseAudio server
// (PipeWire serves the same protocol). PULSE_SERVER, PULSE_SINK and
// PULSE_SOURCE work as usual.
//
// The looping buffers live here, in memory. A record stream fills the
// capture buffer a half at a time; the playback stream is handed the output
// buffer's blocks as they are written, so the server holds the ring's whole
// lead, and the cursors say what is being heard and where writing becomes
// too late. The library's own thread touches only these buffers, under its
// main-loop lock; capture notifications reach the window only through the
// EventPoster, whose Post must be safe to call from any thread and must not
// run the work before returning. When the server goes away, operations
// throw SoundError; the next capture Start (the On button) connects again
// and the buffers make their streams anew. When a device goes, the server
// mostly moves its stream elsewhere instead: the device watch follows it,
// tells the user, and moves it back once the device returns.
#pragma once

#include <memory>
#include <string>

#include "audio/capture_source.h"
#include "audio/sound.h"

namespace vorlix::audio {

// Connects to the server (appName is how the server lists this program);
// throws SoundError when it cannot be reached.
std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName);

// The same, with capture from `source` in place of a recording device: the
// capture buffer is filled from it at the pace of the playback stream's
// clock (the system's, while nothing plays); playback goes to the default
// sink as usual.
std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster& poster, const std::string& appName,
                                                std::shared_ptr<CaptureSource> source);

}  // namespace vorlix::audio
