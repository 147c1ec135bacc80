// Files written whole: every byte of a buffer to a descriptor, and a small file of the program's own
// that must survive a crash whole (its new content written beside it and put in its place in one
// step).
#pragma once

#include <string_view>

namespace platform {

// Writes every byte of `data` to `fd`, going on after an interrupted or short write; false (errno
// set) at the first failed write. Only write(2) is called, so a signal handler may use it too.
bool write_whole(int fd, std::string_view data) noexcept;

// Makes `data` the whole content of the file (a program path), readable and writable by its owner
// alone (0600): written into a fresh file in the same folder, flushed to the disk, renamed over the
// file, and the folder's entry flushed. A crash at any moment leaves the old content or the new,
// never a part. False (errno set) when it could not be done; the old file then stays as it was.
bool replace_file_private(std::string_view windows_path, std::string_view data);

}  // namespace platform
