// What the fuzz targets share: a private prefix whose working folder (the program's C:\REVIDIZ\)
// is the current directory for the whole run, files written from an input, and snapshots of a
// folder tree to prove that a run changed nothing it must not touch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

namespace fs = std::filesystem;

// The prefix, created on first use and removed at exit; the current directory is its working
// folder. The program's globals are reset to a fresh run's values.
const fs::path& working_folder();
const fs::path& prefix_root();
// The program's run state and settings back to a fresh process's, the working folder kept.
void reset_run_state();

void write_file(const fs::path& path, std::span<const std::uint8_t> data);
void write_file(const fs::path& path, std::string_view data);
// Removes everything inside the folder, keeping the folder itself.
void empty_folder(const fs::path& folder);

// Every entry below root (skipped subtrees and files left out) with its kind, size and
// modification time: two equal snapshots mean nothing there was created, removed or rewritten.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const fs::path& root, std::span<const fs::path> skipped = {});
// Aborts with the difference when the two snapshots differ: a finding for the fuzzer.
void expect_same(const Snapshot& before, const Snapshot& after, std::string_view what);

// Aborts with the message: the fuzzer records the input as a crash.
[[noreturn]] void finding(std::string_view message);

}  // namespace fuzz
