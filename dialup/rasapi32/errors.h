// The service's error texts, in Spanish and Windows-1252.
#pragma once

#include <cstdint>
#include <string_view>

namespace rasapi32 {

// The text of a service error code; empty when the service has none for it.
std::string_view error_text(std::uint32_t code);

}  // namespace rasapi32
