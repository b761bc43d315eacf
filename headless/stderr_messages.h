// Messages of the receiver core for a program without a window: one
// "title: text" on stderr, nothing to acknowledge.
#pragma once

#include <cstdio>
#include <string_view>

#include "receiver/message_box.h"

namespace vorlix::headless {

class StderrMessages : public MessageBox {
public:
    void ShowMessage(std::string_view title, std::string_view text) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(text.size()), text.data());
    }
};

}  // namespace vorlix::headless
