// Whether other processes hold a file open for writing. Windows refuses to rename or delete a file
// that another process has open; Linux does both without a word, and a process that goes on
// writing through its open descriptor then writes into a file that has another name, or none.
// Code that takes over a file another program writes asks here first.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace platform {

enum class Writers {
    None,     // no other process has it open for writing
    Present,  // another process has it open for writing
    Unknown,  // it cannot be told (see why())
};

// The judgement of one file, by a host path (a symbolic link is not followed: it is no file to
// take). The system is first asked for a read lease on the file, which it grants only while no
// process has it open for writing; while this object lives with the lease, a process that opens
// the file for writing waits (the system holds its open back) until it ends, so that what is done
// to the file meanwhile (reading it whole, deleting it) sees no write of another process. Such a
// waiting open has found the file already: renamed meanwhile, it is still that file that the
// writer gets, so whoever renames it asks writer_waiting() before letting go. Keep it short-lived. When the system gives no lease (a file of another user and no CAP_LEASE,
// or a file system without leases), the open files of every process in /proc are looked at
// instead: a writer opened after that look goes unseen, and processes whose open files this user
// may not see leave the answer Unknown.
class WriterCheck {
public:
    explicit WriterCheck(const std::filesystem::path& host);
    ~WriterCheck();
    WriterCheck(const WriterCheck&) = delete;
    WriterCheck& operator=(const WriterCheck&) = delete;

    Writers writers() const { return writers_; }
    // Why it is not None, in words: the writing process, or what kept the answer unknown.
    const std::string& why() const { return why_; }
    // The error that kept the answer unknown (the lease's, or the open's), 0 otherwise.
    int error() const { return error_; }
    // The file opened for reading, as judged; -1 when it could not be opened.
    int fd() const { return fd_; }
    // Whether the lease holds writers back while this lives.
    bool guarded() const { return leased_; }
    // Whether a process waits to open the file for writing (only seen while guarded).
    bool writer_waiting() const;

private:
    void LookInProc(dev_t dev, ino_t ino);

    int fd_ = -1;
    bool leased_ = false;
    bool sigio_saved_ = false;
    struct sigaction old_sigio_ {};
    Writers writers_ = Writers::Unknown;
    std::string why_;
    int error_ = 0;
};

}  // namespace platform
