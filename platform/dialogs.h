// Message boxes and input queries of the program, through one replaceable service. The client
// installs a Qt implementation; tests install a scripted one; without either, an unattended
// service answers every box as closing it would.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Buttons and results with the values of the Windows message-box API.
enum class MsgButtons { Ok = 0, OkCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4, RetryCancel = 5 };
enum class MsgResult { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

class DialogService {
public:
    virtual ~DialogService() = default;
    // ShowMessage: a box with the text and an OK button, titled with the application's name.
    virtual void show_message(std::string_view text) = 0;
    // A box with a caption, a text and a set of buttons; returns the button chosen.
    virtual MsgResult message_box(std::string_view text, std::string_view caption, MsgButtons buttons) = 0;
    // InputQuery: returns false when cancelled; `value` holds the initial text and the answer.
    virtual bool input_query(std::string_view caption, std::string_view prompt, std::string& value,
                             bool password) = 0;
};

// Answers as closing the dialog would: OK boxes are acknowledged, others cancelled.
class UnattendedDialogs final : public DialogService {
public:
    void show_message(std::string_view) override {}
    MsgResult message_box(std::string_view, std::string_view, MsgButtons buttons) override;
    bool input_query(std::string_view, std::string_view, std::string&, bool) override { return false; }
};

DialogService& dialogs();
void set_dialog_service(std::shared_ptr<DialogService> service);  // nullptr: unattended

}  // namespace platform
