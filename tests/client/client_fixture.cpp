/*
 * Implements the client test fixture and the mutex holder. SetUp resets run state and termination
 * handling, installs scripted dialogs, and hooks sleeping so each requested delay is recorded in
 * `sleeps` instead of waited out; TearDown destroys the windows and removes the hooks. Stored and
 * Store read and write the settings file at its fixed path, Store encoding each byte as three
 * decimal digits. MutexHolder spawns flock to hold a mutex's lock file and waits until a probe
 * finds it taken; its destructor kills the child and waits until a probe can take the lock again.
 */
#include "tests/client/client_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "client/window/application.h"
#include "client/window/ua.h"
#include "client/window/uclave.h"
#include "client/window/udatos.h"
#include "platform/app.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/profile.h"

void ClientTest::SetUp() {
    UA::ResetRunState();
    platform::reset_termination();
    platform::set_termination_handler(nullptr);
    dialogs = testing_support::ScriptedDialogs::install();
    platform::set_sleep_hook([this](long long ms) { sleeps.push_back(ms); });
}

void ClientTest::TearDown() {
    DestruirVentanas();
    platform::set_sleep_hook(nullptr);
    platform::set_dialog_service(nullptr);
    UA::ResetRunState();
}

void ClientTest::Start(const std::string& program) {
    CrearVentanas({program});
    // Only when the main window exists.
    if (FA) FA->Timer1->stop();  // ticks are driven by the tests that want them
}

std::string ClientTest::Stored(const std::string& section, const std::string& key) const {
    // The "<missing>" default tells an absent key from an empty value.
    return platform::get_private_profile_string(section, key, "<missing>", 2048, "C:\\REVIDIZ\\quillamo.ini");
}

void ClientTest::Store(const std::string& section, const std::string& key, const std::string& decoded) const {
    std::string encoded;
    char buf[4];
    for (unsigned char c : decoded) {
        // Three zero-padded digits per byte, e.g. '9' (57) becomes "057"; the 4-byte buffer fits
        // three digits and the terminator.
        snprintf(buf, sizeof buf, "%03u", c);
        encoded += buf;
    }
    platform::write_private_profile_string(section, key, encoded, "C:\\REVIDIZ\\quillamo.ini");
}

extern char** environ;

MutexHolder::MutexHolder(const std::string& name) : name_(name) {
    // Another process (flock(1)) holds the lock file of the named mutex.
    auto dir = platform::prefix_dir() / "mutex";
    { platform::NamedMutex made(name); }  // the lock file as the program makes it, which it trusts
    std::string file = (dir / (name + ".lock")).string();
    std::string flock_bin = "/usr/bin/flock", sleep_bin = "sleep", secs = "600";
    std::string close_opt = "-o";
    char* argv[] = {flock_bin.data(), close_opt.data(), file.data(), sleep_bin.data(), secs.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child leads its own process group, so kill(-pid_) reaches both flock and the sleep it
    // starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // A failed spawn leaves pid_ at -1: the wait loop is skipped, the expectation below fails, and
    // the destructor does nothing.
    if (::posix_spawn(&pid_, flock_bin.c_str(), nullptr, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    // Until the child holds it; a loaded machine may take seconds to start it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool held = false;
    while (pid_ > 0 && !held && std::chrono::steady_clock::now() < limit) {
        {
            platform::NamedMutex probe(name);
            // Timeout means another process holds the lock; the probe is destroyed at the block's
            // end, so it never keeps the lock itself.
            held = probe.TryWait() == platform::WaitResult::Timeout;
        }
        if (!held) ::usleep(10000);
    }
    EXPECT_TRUE(held) << "flock never took the lock of " << name;
}

MutexHolder::~MutexHolder() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        // Retries when a signal interrupts the wait, so the child is always reaped.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        // The lock is free once the holder is gone; the next test must not still meet it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool free = false;
        while (!free && std::chrono::steady_clock::now() < limit) {
            platform::NamedMutex probe(name_);
            // Object0 means the probe took the lock, so the holder is gone; destroying the probe
            // each pass releases it again.
            free = probe.TryWait() == platform::WaitResult::Object0;
            if (!free) ::usleep(10000);
        }
        EXPECT_TRUE(free) << "the lock of " << name_ << " outlived its holder";
    }
}
