#pragma once

#include <string>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/message_box.h"

namespace vorlix::test {

struct Message {
    std::string title;
    std::string text;
};

class RecordingMessages : public MessageBox {
public:
    void ShowMessage(std::string_view title, std::string_view text) override {
        shown.push_back({std::string(title), std::string(text)});
    }
    std::vector<Message> shown;
};

// A window stand-in for the chain: a tuning position the test sets, the
// spectrum hand-over counted, messages recorded.
class FakeDspHost : public DspHost {
public:
    int16_t TuningPosition() override {
        ++tuningReads;
        return tuning;
    }
    void SpectrumReady(std::span<const float, kTransformSize>) override { ++spectra; }
    void ShowMessage(std::string_view title, std::string_view text) override {
        messages.ShowMessage(title, text);
    }

    int16_t tuning = 0;
    int tuningReads = 0;
    int spectra = 0;
    RecordingMessages messages;
};

}  // namespace vorlix::test
