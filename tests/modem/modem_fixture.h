// A simulated central on COM1 of a fresh prefix, a recording session sink, and for the tests of
// the session a main window, with a test clock that the session's waits advance instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/window/ua.h"
#include "platform/clock.h"
#include "tests/modem/sim_central.h"
#include "tests/support/recording_sink.h"
#include "tests/support/test_prefix.h"

// A peer's side of the line, on the central's descriptor (see SimulatedCentral::run_script).
struct PeerLine {
    int fd;
    // The next byte within the time, or -1.
    int get(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    void put(std::string_view bytes);
    // Skips bytes until one of `wanted` comes; returns it or -1.
    int wait_for(std::string_view wanted, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The next `n` bytes; fewer when the time runs out first.
    std::string take(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The bytes up to and with the next CR; what came when the time runs out first.
    std::string line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything that comes until the line is quiet for `quiet`.
    std::string drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
};

// A clock that stands still until advanced.
class TestClock {
public:
    TestClock();
    ~TestClock();
    void advance(std::chrono::milliseconds d) { now_ += d.count(); }
    platform::TimePoint now() const;

private:
    std::atomic<long long> now_;
};

class ModemTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulated central and links it as COM1.
    simcentral::SimulatedCentral& StartCentral(simcentral::SimulatedCentral::Options options = {});
    // Installs the test clock; every wait of the session then advances it instead of sleeping.
    TestClock& UseTestClock();
    // Advances the test clock after the central has read everything the program wrote.
    void LetTimePass(std::chrono::milliseconds d);
    // Opens COM1 as the dial tick does.
    void OpenPort();
    // A fresh main window as FA; while it lives, it is the session sink in place of `sink`.
    void OpenWindow();
    // Runs ticks until `done` holds (real time limit); true when it did.
    bool TickUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool Ended() const;
    // The session log: the window's once a test opened one, else what `sink` kept.
    std::vector<std::string> Log() const { return window ? window->LogLines() : sink.lines; }
    bool Logged(const std::string& line) const;

    testing_support::TempPrefix prefix;
    testing_support::RecordingSink sink;
    std::unique_ptr<simcentral::SimulatedCentral> central;
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<TFA> window;
    std::vector<long long> sleeps;
};
