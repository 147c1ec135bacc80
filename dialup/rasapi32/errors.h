// The service's error texts, in Spanish and Windows-1252.
#pragma once

#include <cstdint>
#include <string>

namespace rasapi32 {

// The text of a service error code; empty when the service has none for it. The text of a refused
// phone book names the file and the fix of the latest refusal.
std::string error_text(std::uint32_t code);

// Keeps the text of a phone-book refusal (Windows-1252) for error_text.
void record_unsafe_phonebook(std::string text);

}  // namespace rasapi32
