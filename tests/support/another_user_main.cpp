// Another local user who watches folders and tries to open every file as it appears: started as
// root by a test, it becomes that user, watches the folders given (and every folder that appears
// in them) with inotify, and opens for reading each file that is created, moved in, written or
// given new permissions. At the end (its standard input closed) it tries every file of the trees
// once more. Output: "ready" once the watches stand, then one "opened <path>" line per file it
// could open, then "done".
//
// Usage: quillamo_another_user <user> <folder>...
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

int g_inotify = -1;
std::map<int, std::string> g_folders;  // watch descriptor -> folder
std::set<std::string> g_opened;

void try_open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (file && g_opened.insert(path).second) {
        std::printf("opened %s\n", path.c_str());
        std::fflush(stdout);
    }
}

// Tries every file of the folder and below it; with `watch`, watches each folder first.
void visit_tree(const std::string& folder, bool watch) {
    constexpr std::uint32_t kEvents = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;
    if (watch) {
        const int wd = ::inotify_add_watch(g_inotify, folder.c_str(), kEvents);
        if (wd < 0) return;
        g_folders[wd] = folder;
    }
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            visit_tree(path, watch);
        else
            try_open(path);
    }
    ::closedir(d);
}

bool become(const char* user) {
    const passwd* pw = ::getpwnam(user);
    if (!pw) return false;
    return ::setgroups(0, nullptr) == 0 && ::setgid(pw->pw_gid) == 0 && ::setuid(pw->pw_uid) == 0 && ::getuid() == pw->pw_uid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("error usage: %s <user> <folder>...\n", argv[0]);
        return 2;
    }
    if (!become(argv[1])) {
        std::printf("error cannot become %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    g_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (g_inotify < 0) {
        std::printf("error inotify: %s\n", std::strerror(errno));
        return 2;
    }
    for (int i = 2; i < argc; ++i) visit_tree(argv[i], true);
    std::printf("ready\n");
    std::fflush(stdout);

    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{g_inotify, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(g_inotify, buf, sizeof buf);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if (ev->mask & IN_Q_OVERFLOW) {
                    for (int i = 2; i < argc; ++i) visit_tree(argv[i], false);
                    continue;
                }
                const auto folder = g_folders.find(ev->wd);
                if (folder == g_folders.end() || ev->len == 0) continue;
                const std::string path = folder->second + "/" + ev->name;
                if (ev->mask & IN_ISDIR) {
                    if (ev->mask & (IN_CREATE | IN_MOVED_TO)) visit_tree(path, true);
                } else {
                    try_open(path);
                }
            }
        }
        // Standard input closed (or anything on it): the session is over.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) break;
    }
    for (int i = 2; i < argc; ++i) visit_tree(argv[i], false);
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
