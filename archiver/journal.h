// The journal of an update in place. Before the archive is cut, the bytes behind the cut (the
// saved tail) go into "<archive>.journal" beside the archive's real path (symbolic links
// resolved), with where they belong, the archive's old length and the archive's identity, and are
// made durable (file and folder). The journal is made void once the new archive is durable, then
// removed. An archive whose journal is still there (the writing process died) gets its old tail
// back before it is read again.
//
// A journal is applied only to the file it was made for: the same device and inode, at least as
// long as the cut, and with the same bytes just before the cut. Any other journal, and one whose
// tail no longer matches its checksum, is set aside under another name, never applied and never
// deleted. A journal whose header was never written (the process died while saving the tail, before
// the archive was cut) or was voided is dropped.
//
// Order on disk: the tail, then the header, each made durable, then the folder, before the archive
// is cut; the new archive durable before the header is voided; the header voided durably before the
// file is removed.
//
// Layout (little-endian), 72 bytes of header followed by the saved tail:
//    0  8  magic "QZJOURN2"
//    8  8  cut: where the tail belongs in the archive
//   16  8  the archive's old length
//   24  8  the tail's length (old length - cut)
//   32  4  CRC-32 of the tail
//   36  8  device of the archive (st_dev)
//   44  8  inode of the archive (st_ino)
//   52  8  length of the check window: min(cut, 64 KiB)
//   60  4  CRC-32 of the archive's bytes [cut - window, cut)
//   64  4  0
//   68  4  CRC-32 of bytes 0..67
// The writer puts 72 zero bytes first and the header last, over them; voiding writes zeros again.
//
// The writer holds the archive itself locked (see TZAShareLock) for the whole update, and recovery
// takes the same lock before it looks at a journal: a journal of a running update is never touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "archiver/stream.h"

namespace archiver {

class TZAJournal {
public:
    // "<real path of the archive>.journal" (the path as given when it cannot be resolved).
    static std::filesystem::path PathFor(const std::filesystem::path& archive);

    // Saves archive[cut, end) into a new journal of the archive and makes it durable. Raises
    // EZAStreamError with the system's reason when the journal cannot be made (the archive is then
    // untouched; a journal file that was there already is left as it was).
    TZAJournal(TZAFileStream& archive, std::int64_t cut);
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
    kDiscarded,  // the journal was never complete or was void (the archive had not been cut): dropped
    kSetAside,   // the journal is not this file's, or is damaged: renamed, the archive left as it is
};

struct TZARecoveryResult {
    TZARecovery outcome = TZARecovery::kNone;
    std::filesystem::path journal;  // where the journal was found, or where it was set aside
};

// Puts an archive back as it was before an update that did not end. Raises EZAStreamError
// "Cannot open file ..." when the archive is held by another opener, and when it cannot be written
// back (read-only, or a failed write: the journal then stays for the next try).
TZARecoveryResult RecoverArchive(const std::filesystem::path& archive_path);

// Makes a change to a folder's entries durable (a file created, renamed or removed in it). False,
// with errno set, when the folder cannot be opened (a folder its user may write but not read) or
// flushed.
[[nodiscard]] bool SyncFolder(const std::filesystem::path& folder);

}  // namespace archiver
