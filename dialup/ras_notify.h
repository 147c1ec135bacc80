// The dialer's hidden notify window: the service posts to it from its own threads, and each
// message reaches the dialer's WndProc on the thread that made the window (a Qt queued call).
#pragma once

#include <cstdint>
#include <memory>

#include "dialup/rasapi.h"

class QObject;
class TRasDialer;

namespace dialup {

class NotifyWindow {
public:
    // Null when the calling thread has no Qt event dispatcher to deliver to.
    static std::unique_ptr<NotifyWindow> Create(TRasDialer& dialer);
    ~NotifyWindow();
    NotifyWindow(const NotifyWindow&) = delete;
    NotifyWindow& operator=(const NotifyWindow&) = delete;

    rasapi::RasWindow* Handle() { return &window_; }

private:
    NotifyWindow(TRasDialer& dialer, std::uintptr_t id);
    static void Post(void* context, rasapi::UINT message, rasapi::WPARAM wparam, rasapi::LPARAM lparam);

    TRasDialer& dialer_;
    std::uintptr_t id_;
    std::unique_ptr<QObject> object_;
    rasapi::RasWindow window_;
};

}  // namespace dialup
