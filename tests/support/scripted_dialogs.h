// A dialog service for tests: records every box and answers from a script; a box it has no
// answer for fails the test.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace testing_support {

class ScriptedDialogs final : public platform::DialogService {
public:
    struct Shown {
        std::string text;
        std::string caption;
        platform::MsgButtons buttons;
    };
    std::vector<Shown> shown;                    // every box, in order
    std::deque<platform::MsgResult> answers;     // for message_box
    std::deque<std::string> inputs;              // for input_query; "\x18" cancels

    void show_message(std::string_view text) override;
    platform::MsgResult message_box(std::string_view text, std::string_view caption,
                                    platform::MsgButtons buttons) override;
    bool input_query(std::string_view caption, std::string_view prompt, std::string& value, bool password) override;

    std::vector<std::string> texts() const;

    // Installs a fresh instance as the platform's service for the life of the returned pointer.
    static std::shared_ptr<ScriptedDialogs> install();
};

}  // namespace testing_support
