#include "tests/support/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace testing_support {

void ScriptedDialogs::show_message(std::string_view text) {
    shown.push_back({std::string(text), std::string(), platform::MsgButtons::Ok});
}

platform::MsgResult ScriptedDialogs::message_box(std::string_view text, std::string_view caption,
                                                 platform::MsgButtons buttons) {
    shown.push_back({std::string(text), std::string(caption), buttons});
    if (answers.empty()) {
        ADD_FAILURE() << "unexpected message box: " << text;
        return platform::MsgResult::Cancel;
    }
    auto a = answers.front();
    answers.pop_front();
    return a;
}

bool ScriptedDialogs::input_query(std::string_view caption, std::string_view prompt, std::string& value, bool) {
    shown.push_back({std::string(prompt), std::string(caption), platform::MsgButtons::OkCancel});
    if (inputs.empty()) {
        ADD_FAILURE() << "unexpected input query: " << prompt;
        return false;
    }
    std::string a = inputs.front();
    inputs.pop_front();
    if (a == "\x18") return false;
    value = a;
    return true;
}

std::vector<std::string> ScriptedDialogs::texts() const {
    std::vector<std::string> out;
    for (const auto& s : shown) out.push_back(s.text);
    return out;
}

std::shared_ptr<ScriptedDialogs> ScriptedDialogs::install() {
    auto d = std::make_shared<ScriptedDialogs>();
    platform::set_dialog_service(d);
    return d;
}

}  // namespace testing_support
