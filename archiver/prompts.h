// The archiver's default prompts: a confirmation dialog with a set of buttons and a one-line input
// dialog. The archive component owns one service and can be given another; the client installs its
// windowed one as the process default, tests install scripted ones.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace archiver {

enum class TZAButton { Yes, No, NoToAll, YesToAll, OK, Cancel, Abort, Retry, Ignore, Closed };

class TZAPromptService {
public:
    virtual ~TZAPromptService() = default;
    // A confirmation dialog (Windows-1252 text); the answer is the button pressed, or Closed when
    // the dialog was closed without one.
    virtual TZAButton Confirm(std::string_view text, std::span<const TZAButton> buttons) = 0;
    // An input dialog that edits value; false when it was cancelled.
    virtual bool InputQuery(std::string_view caption, std::string_view prompt, std::string& value) = 0;
};

// Without a display: every dialog is answered as closing it would be.
class TZAUnattendedPrompts final : public TZAPromptService {
public:
    TZAButton Confirm(std::string_view, std::span<const TZAButton>) override { return TZAButton::Closed; }
    bool InputQuery(std::string_view, std::string_view, std::string&) override { return false; }
};

// The service that new archive components start with (the unattended one until another is set).
std::shared_ptr<TZAPromptService> DefaultPromptService();
void SetDefaultPromptService(std::shared_ptr<TZAPromptService> service);

}  // namespace archiver
