/*
 * Holds the process-wide dialog service in a function-local shared pointer that starts unattended.
 * Installing nullptr puts a fresh unattended service back, so dialogs() always has an object to
 * return.
 */
#include "platform/dialogs.h"

namespace platform {
namespace {
std::shared_ptr<DialogService>& current() {
    static std::shared_ptr<DialogService> service = std::make_shared<UnattendedDialogs>();
    return service;
}
}  // namespace

MsgResult UnattendedDialogs::message_box(std::string_view, std::string_view, MsgButtons buttons) {
    switch (buttons) {
        case MsgButtons::Ok: return MsgResult::Ok;
        case MsgButtons::YesNo: return MsgResult::No;
        case MsgButtons::AbortRetryIgnore: return MsgResult::Abort;
        // OkCancel, YesNoCancel and RetryCancel all answer Cancel.
        default: return MsgResult::Cancel;
    }
}

DialogService& dialogs() { return *current(); }

void set_dialog_service(std::shared_ptr<DialogService> service) {
    current() = service ? std::move(service) : std::make_shared<UnattendedDialogs>();
}

}  // namespace platform
