// A small test driver over the archiver's lower layers: writes archives from records, the
// traditional cipher and zlib, and reads directories with the directory manager.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archiver/dirmanager.h"
#include "archiver/stream.h"

namespace driver {

struct Entry {
    Entry(std::string n, std::string d = {}, int m = 8, std::string pw = {}, std::string c = {}, bool z64 = false)
        : name(std::move(n)), data(std::move(d)), method(m), password(std::move(pw)), comment(std::move(c)), zip64(z64) {}
    std::string name;  // Windows-1252, "/" separators; a trailing "/" makes a directory
    std::string data;
    int method = 8;  // 0 stored, 8 deflate
    std::string password;
    std::string comment;
    bool zip64 = false;  // 64-bit values in the local and central records
    // Item data written as given (already coded), with this method and version needed.
    bool raw = false;
    std::string raw_data;
    std::uint16_t version = 0;
    // Flag bits of a raw entry (bit 0 for a strongly encrypted item, which with version 0x4114
    // also encrypts its name).
    std::uint16_t flags = 0;
};

struct Options {
    std::string archive_comment;
    std::string stub;  // bytes in front; offsets count them
    bool oem_names = true;
};

void write_archive(const std::filesystem::path& path, const std::vector<Entry>& entries, const Options& options = {});

// One block compressed as the family's block layout does: algorithm 0 zlib, 1 bzip2, 2 PPMd.
std::string code_block(const std::string& plain, int algorithm);
// Item data in the family's block layout: a 50-byte header, then length-prefixed blocks, each
// compressed and then encrypted with the cipher pair when one is given (pair >= 0). A bad_length
// other than 0 is written as the second block's length.
std::string block_layout(const std::string& plain, int algorithm, std::size_t block_size, int pair = -1,
                         const std::string& password = {}, std::int32_t bad_length = 0);

class Context : public archiver::TZADirContext {
public:
    bool allow_missing = false;
    bool oem = true;
    bool allow_missing_end_record() const override { return allow_missing; }
    bool oem_file_names() const override { return oem; }
};

// An archive opened for reading its directory.
struct Reader {
    explicit Reader(const std::filesystem::path& path, bool allow_missing = false);
    std::unique_ptr<archiver::TZAFileStream> stream;
    Context context;
    std::unique_ptr<archiver::TZADirManager> manager;
    const archiver::TZADirItem& item(int i) const { return manager->Items.ItemRef(i); }
    int count() const { return manager->Items.Count(); }
    // Decodes an item (stored or deflate, optionally encrypted); false on a wrong password.
    bool extract(int i, std::string& out, const std::string& password = {}) const;
};

}  // namespace driver
