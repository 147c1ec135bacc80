// Whether the user that runs the program can use its prefix, looked at before the start writes
// anything: a start that cannot finish what it begins (a file or folder of another user, or one
// without its owner's permissions) is refused at once, with every such entry named and one fix for
// all of them, instead of failing one file at a time in later runs.
#pragma once

#include <filesystem>
#include <string>

// Empty when the run may go on; otherwise the line that refuses the start (Windows-1252). `oficina`
// is the program's folder on the host, `prefijo` the prefix. What is looked at: the office folder,
// the files in it, its work folders with everything below them, and the lock folder "mutex" (or, when
// it is still to be made, the prefix). Root is refused on an office folder of another user: whatever
// it wrote would be root's alone, and the fix is to run the very same command as that user.
std::string ComprobarPrefijo(const std::filesystem::path& oficina, const std::filesystem::path& prefijo);
