// Batch files: WinExec of a ".bat" file with SW_HIDE, and the small command interpreter that runs it.
//
// The started batch file runs in a detached process that outlives the program: a second fork of
// the calling process that leaves its session, closes every inherited descriptor (so no lock,
// port or socket of the program stays held) and runs the interpreter below, never returning into
// the program. The interpreter knows the commands the program writes:
//   :label                       a jump target (case is ignored)
//   goto label | goto :label     jumps; a jump backwards waits a moment, so a loop never spins
//   del "a" [b ...]              deletes files; a missing file or one that cannot go is skipped
//   if [not] exist a <command>   runs the command when a exists (a file or a folder)
//   rename a b | ren a b         renames a to the name b in a's folder; fails when b exists
//   rem ..., blank lines         nothing
// Paths are Windows paths resolved like every other path of the program (drive letters, "\",
// case-insensitive components), relative ones against the current directory. As on Windows, the
// file of a running program cannot be deleted while that program runs; and the batch ends when
// its own file is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

constexpr int SW_HIDE = 0;

// WinExec's results: above 31 when started; else 0 (out of resources), ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND or ERROR_BAD_FORMAT (not a batch file).
constexpr std::uint32_t kWinExecStarted = 33;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorBadFormat = 11;

struct BatchLimits {
    std::chrono::milliseconds loop_pause{100};     // wait before each backward jump
    std::chrono::milliseconds give_up_after{60000};  // a batch still looping then is abandoned
};

enum class BatchResult {
    Completed,     // ran to its last line, to an exit, or until its own file disappeared
    NotFound,      // the batch file could not be read
    LabelMissing,  // a goto named no label: the batch ends there
    GaveUp,        // still looping when the time limit ran out
};

// Runs a batch file in the calling process, to its end.
BatchResult run_batch(std::string_view windows_path, const BatchLimits& limits = {});

// Starts the batch file detached with the given limits; the caller does not wait for it.
std::uint32_t start_batch(std::string_view windows_path, const BatchLimits& limits);

// WinExec(command_line, show): the command line names a ".bat" or ".cmd" file (in quotes when it
// holds blanks). There is no window to show, so every show state runs hidden.
std::uint32_t win_exec(std::string_view command_line, int show);

// Whether a running process (other than this one) has the file as its program image.
bool is_running_image(const std::filesystem::path& host_file);

}  // namespace platform
