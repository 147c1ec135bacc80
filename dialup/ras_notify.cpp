/*
 * Gives the dialer a RasWindow whose post routine may be called from any thread and turns each
 * message into a queued Qt call to the dialer's WndProc on the thread that ran Create. Each window
 * gets a number from a process-wide table guarded by one mutex. That number, not a pointer,
 * travels as the window's context, so Post looks it up and drops messages for windows already
 * gone. Create returns null unless that thread has a Qt event dispatcher.
 */
#include "dialup/ras_notify.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <map>
#include <mutex>

#include "dialup/ras_dialer.h"

namespace dialup {

namespace {
// Live windows by number: a post for a window that is gone is dropped.
struct Windows {
    std::mutex m;
    std::map<std::uintptr_t, std::pair<QPointer<QObject>, TRasDialer*>> live;
    std::uintptr_t next = 1;
};
Windows& windows() {
    static Windows w;
    return w;
}
}  // namespace

std::unique_ptr<NotifyWindow> NotifyWindow::Create(TRasDialer& dialer) {
    if (QCoreApplication::instance() == nullptr || QAbstractEventDispatcher::instance(QThread::currentThread()) == nullptr)
        return nullptr;
    std::uintptr_t id;
    {
        std::lock_guard lock(windows().m);
        id = windows().next++;
    }
    // The number is taken first so the constructor can store it as the context; the entry is added
    // only once the QObject exists.
    std::unique_ptr<NotifyWindow> w(new NotifyWindow(dialer, id));
    std::lock_guard lock(windows().m);
    windows().live[id] = {QPointer<QObject>(w->object_.get()), &dialer};
    return w;
}

NotifyWindow::NotifyWindow(TRasDialer& dialer, std::uintptr_t id)
    : dialer_(dialer), id_(id), object_(std::make_unique<QObject>()) {
    window_.post = &NotifyWindow::Post;
    window_.context = reinterpret_cast<void*>(id);
}

// The entry is erased under the lock before object_ is destroyed (members die after this body), so
// Post never reaches a deleted QObject.
NotifyWindow::~NotifyWindow() {
    std::lock_guard lock(windows().m);
    windows().live.erase(id_);
}

void NotifyWindow::Post(void* context, rasapi::UINT message, rasapi::WPARAM wparam, rasapi::LPARAM lparam) {
    std::lock_guard lock(windows().m);
    auto it = windows().live.find(reinterpret_cast<std::uintptr_t>(context));
    if (it == windows().live.end() || it->second.first.isNull()) return;
    TRasDialer* dialer = it->second.second;
    // Runs on the window's thread; dropped by Qt when the window is destroyed first.
    QMetaObject::invokeMethod(
        it->second.first.data(), [dialer, message, wparam, lparam] { dialer->WndProc(message, wparam, lparam); },
        Qt::QueuedConnection);
}

}  // namespace dialup
