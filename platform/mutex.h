// Named mutexes: a lock visible to every process of the same prefix that lives exactly as long as
// the process (or handle) that holds it.
#pragma once

#include <string>

namespace platform {

enum class WaitResult { Object0, Timeout, Failed };

// CreateMutexA (not initially owned) + WaitForSingleObject with a zero time-out.
class NamedMutex {
public:
    explicit NamedMutex(const std::string& name);  // CreateMutexA
    ~NamedMutex();                                  // CloseHandle
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Takes the mutex when no other process holds it: Object0; held elsewhere: Timeout; Failed when
    // the lock cannot be used at all (Error says why).
    WaitResult TryWait();
    bool Owned() const { return owned_; }
    // Why the lock cannot be used: the folder or file, the system's reason and what mends it.
    const std::string& Error() const { return error_; }

private:
    std::string error_;
    int fd_ = -1;
    bool owned_ = false;
};

}  // namespace platform
