// A modem line played from a script, in place of the serial port driver: the fuzz targets of the
// modem session link this instead of the real driver, so that every port routine of the client
// reads the script and nothing waits in real time.
//
// The script is a run of reads: a length byte n, then n bytes that one read returns; n = 0 is a
// read that waits out its whole time-out. The carrier is on while reads remain. Waits advance a
// test clock instead of sleeping.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz::line {

// Installs the script (and the test clock, the sleep hook and a clock setter that never touches
// the machine's clock); the port starts open with the carrier on.
void play(std::span<const std::uint8_t> script);
// The bytes of every read of the script, in order (what the central sends).
std::string incoming(std::span<const std::uint8_t> script);
// What the client has written to the line since play().
const std::string& written();
bool exhausted();
// Lets time pass on the test clock.
void pass(long long ms);

}  // namespace fuzz::line
