// The journal of an update in place. Before the archive is cut, the bytes behind the cut (the
// saved tail) go into "<archive>.journal" beside it, with where they belong and the archive's old
// length, and are made durable (file and folder). The journal is removed once the new archive is
// durable. An archive whose journal is still there (the writing process died) gets its old tail
// back before it is read again; a journal that was not complete when the process died is
// dropped, since the archive had not been cut yet.
//
// The writer holds an exclusive lock on its journal for as long as it lives, so that a journal
// of a running update is never taken for one of a dead process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "archiver/stream.h"

namespace archiver {

class TZAJournal {
public:
    static std::filesystem::path PathFor(const std::filesystem::path& archive);

    // Saves archive[cut, end) into the journal of archive_path and makes it durable. Raises
    // EZAStreamError when the journal cannot be written (the archive is then untouched).
    TZAJournal(const std::filesystem::path& archive_path, TZAStream& archive, std::int64_t cut);
    ~TZAJournal();  // closes the journal, leaves the file
    TZAJournal(const TZAJournal&) = delete;
    TZAJournal& operator=(const TZAJournal&) = delete;

    // The saved tail, positions 0 .. its length.
    TZAStream& Tail() { return *tail_; }
    // The archive as it is now stands (it must be durable already): the journal is made void
    // durably, then removed.
    void Remove();

private:
    std::filesystem::path path_;
    std::unique_ptr<TZAFileStream> file_;
    std::unique_ptr<TZAStream> tail_;
};

enum class TZARecovery : std::uint8_t {
    kNone,       // no journal
    kRestored,   // the archive was cut by an update that did not end: its old tail is back
    kDiscarded,  // the journal was not complete (the archive had not been cut): dropped
    kInUse,      // the journal belongs to an update that is running now: left alone
};

// Puts an archive back as it was before an update that did not end. Raises EZAStreamError when
// the archive cannot be written back (the journal then stays for the next try).
TZARecovery RecoverArchive(const std::filesystem::path& archive_path);

// Makes a change to a folder's entries durable (a file created, renamed or removed in it).
void SyncFolder(const std::filesystem::path& folder);

}  // namespace archiver
