// Calls into the bound remote-access library, for the dialer's own sources.
#pragma once

#include <string.h>

#include <cstddef>
#include <string>

#include "dialup/ras_binding.h"
#include "dialup/ras_dialer.h"

namespace dialup {

// The entry point, or ERasError when the library or the entry point is missing.
template <class F>
F Need(F entry_point, const char* name) {
    if (entry_point == nullptr) throw ERasError(std::string("Remote access service not available [") + name + "]");
    return entry_point;
}

// A fixed text field of a service record, up to its NUL.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace dialup

#define RAS(name) ::dialup::Need(::dialup::Api().name, #name)
