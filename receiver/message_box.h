// How the receiver core tells the user something: the window shows a modal
// box with an OK button, headless programs print the text.
#pragma once

#include <string_view>

namespace vorlix {

class MessageBox {
public:
    virtual ~MessageBox() = default;
    // Returns when the user has closed the message.
    virtual void ShowMessage(std::string_view title, std::string_view text) = 0;
};

}  // namespace vorlix
