// The process-wide archiver lock (recursive: an operation may run inside another one's lock).
#pragma once

#include <mutex>

namespace archiver {

void LockArchiver();
void UnlockArchiver();

class TZAArchiverLock {
public:
    TZAArchiverLock() { LockArchiver(); }
    ~TZAArchiverLock() { UnlockArchiver(); }
    TZAArchiverLock(const TZAArchiverLock&) = delete;
    TZAArchiverLock& operator=(const TZAArchiverLock&) = delete;
};

}  // namespace archiver
