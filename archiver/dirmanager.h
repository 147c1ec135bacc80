// Moves the directory between an archive stream and memory: finds the end record, detects ZIP64,
// reads the central directory, rebuilds it from local headers when there is no end record, works
// out the displacement of a stub in front, and writes the central directory with its end records.
#pragma once

#include <cstdint>
#include <string>

#include "archiver/dirarray.h"
#include "archiver/options.h"
#include "archiver/records.h"
#include "archiver/stream.h"

namespace archiver {

enum class TZASpanningMode : std::uint8_t { smNone, smSpanning, smSplitting };

// What the directory manager needs from its archiver. The defaults describe a single-volume
// archive in the standard layout; the archive component overrides them.
class TZADirContext {
public:
    virtual ~TZADirContext() = default;
    virtual bool standard_format() const { return true; }
    virtual bool allow_missing_end_record() const { return false; }
    virtual bool oem_file_names() const { return true; }
    virtual TZASpanningMode spanning_mode() const { return TZASpanningMode::smNone; }
    virtual TZAVolumeNumberInfo& volume_info() { return volume_info_; }
    virtual const TZASpanningOptions& spanning_options() const { return spanning_options_; }
    virtual std::string component_name() const { return {}; }
    virtual std::string sfx_stub() const { return {}; }  // Windows path, empty for none

    // Volume operations of a multi-volume archive: open volume n and return its stream (nullptr
    // keeps the current one); write a piece of the archive, moving to a new volume when the current
    // one is full (reserve: -1 lets the data be cut anywhere; otherwise the data and reserve more
    // bytes written next must fit on one volume; the stream follows a volume change); after the
    // directory is written, settle the name of the last volume (may replace the stream).
    virtual TZAStream* open_volume(std::int32_t /*number*/) { return nullptr; }
    virtual void write_archive_data(TZAStream*& stream, std::span<const std::uint8_t> data, std::int64_t /*reserve*/) {
        stream->WriteBuffer(data);
    }
    virtual void finish_last_volume(TZAStream*& /*stream*/) {}

private:
    TZAVolumeNumberInfo volume_info_;
    TZASpanningOptions spanning_options_;
};

class TZADirManager {
public:
    // For a new archive: the volume number becomes the first and an SFX stub is copied in front.
    TZADirManager(TZAStream* stream, TZADirContext& context, bool new_archive);

    TZADirArray OldItems;
    TZADirArray Items;

    void Reset();
    // Searches the end record with the layout's signature; with AllowMissingEndRecord reports
    // success whatever the search found.
    bool CheckEndRecord();
    void ReadDirectory();
    void WriteDirectory(bool append, TZAStream* stream = nullptr);
    // Position of the first local header signature of the layout at or after position, or -1.
    std::int64_t FindLocalHeader(std::int64_t position);

    TZAStream* Stream() const { return stream_; }
    // The archive stream was replaced (another volume opened).
    void SetStream(TZAStream* stream) { stream_ = stream; }
    bool NewArchive() const { return new_archive_; }
    bool ForeignStream = false;
    std::string ArchiveComment;
    TZAEndRecord EndRecord;
    TZAZip64EndRecord Zip64End;
    TZAZip64Locator Zip64Locator;
    std::int64_t Displacement = 0;
    // Where the central directory starts (where items end): set by reading, by writing the
    // directory, and to the stub's end for a new archive.
    std::int64_t DirectoryStart = 0;
    bool Zip64Present = false;
    bool EndRecordFound = false;

private:
    struct Located {
        bool found = false;
        std::int64_t end_position = -1;     // of the end record
        std::int64_t working_end = -1;      // start of the ZIP64 records, or the end record
        std::uint64_t directory_size = 0;
        std::uint64_t directory_offset = 0;
        std::uint64_t entries = 0;
        bool zip64 = false;
    };
    std::int64_t FindEndRecord(std::uint32_t signature);
    Located Locate(bool standard_first);
    void ReadZip64(Located& at);
    void Rebuild();
    void WorkOutDisplacement(const Located& at);
    void CopyStub();
    std::uint32_t LocalSignature() const;
    std::uint32_t CentralSignature() const;
    std::string Name() const { return context_.component_name(); }
    // The steps of WriteDirectory: where the old directory began (the stream's end when there is
    // none), the central records written from start (where they begin, their size and the volume
    // of the first), and the ZIP64 end record with its locator, room being kept for the tail bytes
    // of the end record that follows on the same volume.
    struct WrittenDirectory {
        std::int64_t start = 0;
        std::uint64_t size = 0;
        std::int32_t start_volume = 0;
    };
    std::int32_t CurrentVolume();
    std::int64_t OldDirectoryStart();
    WrittenDirectory WriteCentralRecords(std::int64_t start);
    void WriteZip64Records(const WrittenDirectory& dir, std::uint64_t count, std::int64_t tail);

    TZAStream* stream_;
    TZADirContext& context_;
    bool new_archive_;
};

}  // namespace archiver
