// Another local user of the host ("nobody") who watches folders and tries to open every file that
// appears in them, as the program's files come and go during a run (see another_user_main.cpp).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

class AnotherUser {
public:
    AnotherUser() = default;
    ~AnotherUser();  // ends a watch still running
    AnotherUser(const AnotherUser&) = delete;
    AnotherUser& operator=(const AnotherUser&) = delete;

    // Why no process can be started as the other user here (empty: it can): the suite must run as
    // root, and the host must have the user.
    static std::string CannotRun();
    // Starts watching the folders and everything that appears below them; true once the watches
    // stand. The folders (and those above them) must let others in for the watch to mean anything.
    bool Watch(const std::vector<std::filesystem::path>& folders);
    // Ends the watch after a last try of every file in the folders; the files it could open.
    std::set<std::string> Opened();

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
    std::set<std::string> opened_;
    // The next line from the watcher, waiting at most `seconds`; false at its end or on time-out.
    bool ReadLine(std::string& line, int seconds);
    void Stop();
};

}  // namespace testing_support
