// The binding of the remote-access service library "rasapi32.dll", made once when the dialer unit
// starts, and the unit's process-wide state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dialup/rasapi.h"

namespace dialup {

struct RasApi {
    void* library = nullptr;
    rasapi::PRasEnumEntriesA RasEnumEntriesA = nullptr;
    rasapi::PRasCreatePhonebookEntryA RasCreatePhonebookEntryA = nullptr;
    rasapi::PRasDialA RasDialA = nullptr;
    rasapi::PRasEnumConnectionsA RasEnumConnectionsA = nullptr;
    rasapi::PRasGetConnectStatusA RasGetConnectStatusA = nullptr;
    rasapi::PRasGetErrorStringA RasGetErrorStringA = nullptr;
    rasapi::PRasHangUpA RasHangUpA = nullptr;
    rasapi::PRasGetProjectionInfoA RasGetProjectionInfoA = nullptr;
    rasapi::PRasEditPhonebookEntryA RasEditPhonebookEntryA = nullptr;
    rasapi::PRasSetEntryDialParamsA RasSetEntryDialParamsA = nullptr;
    rasapi::PRasGetEntryDialParamsA RasGetEntryDialParamsA = nullptr;
    // Not one of the eleven: bound when the library has it.
    rasapi::PRasSetCommandOutputA RasSetCommandOutputA = nullptr;
};

// The bound entry points (all empty when the library is missing); the unit starts at first use.
const RasApi& Api();
bool RasApiAvailable();
// The host file the library was loaded from; empty when it is missing.
std::string RasApiFile();

// LoadLibraryA of a library name: the program's own directory, then the prefix's system directory
// (drive_c/windows/system32, names matched without regard to case), then the normal dlopen search.
void* LoadLibraryByName(std::string_view name);

// The window message of dialling progress ("RASDIALEVENT", or 52429 when it cannot be registered).
std::uint32_t RasDialEventMessage();
// The unit is active from its start until its end.
bool RasUnitActive();

// The output lines of the service's commands for a connection, taken in the order they came (the
// service hands them over from its threads; at most the last 200 of a connection are kept).
std::vector<std::string> TakeCommandOutput(rasapi::HRASCONN connection);

// Live dialers, in the order they were made, each with what drops its connection at the program's
// end (the binding knows no more of a dialer than that).
void RegisterDialer(const void* dialer, std::function<void()> release_connection);
void UnregisterDialer(const void* dialer);

// For tests: bind another library name (an empty name unbinds), and register the message with
// another service.
void ReloadRasApi(std::string_view library_name);
void InitializeRasDialMessage(const std::function<std::uint32_t(const char*)>& register_message);

}  // namespace dialup
