#include "audio/pulse_file_source.h"

namespace vorlix {

// Stands in until the PulseAudio layer drives a capture buffer from a
// source: the window then reports that the sound devices cannot be opened.
std::shared_ptr<SoundRoot> CreatePulseSoundRoot(EventPoster&, const std::string&,
                                                std::shared_ptr<CaptureSource>) {
    throw SoundError("not yet");
}

}  // namespace vorlix
