// The remote-access service "rasapi32.dll": the records, constants, error codes and entry points
// shared by the service library (dialup/rasapi32/) and the dialer component that loads it by name.
//
// Records keep the sizes that select their versions (passed in dwSize); a connection handle is a
// 32-bit number. A window, in this stand-in, is a `RasWindow` record: the service delivers a
// notification by calling its `post` routine from the service's own thread, and the window's owner
// queues the message to the thread that owns the window.
#pragma once

#include <cstdint>

namespace rasapi {

using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using HRASCONN = std::uint32_t;  // 0 = no connection

struct RasWindow {
    // Called from a thread of the service; must only queue the message.
    void (*post)(void* context, UINT message, WPARAM wparam, LPARAM lparam) = nullptr;
    void* context = nullptr;
};
using HWND = RasWindow*;

// Lengths of the text fields, each with room for the terminating NUL.
constexpr int RAS_MaxEntryName = 256;
constexpr int RAS_MaxPhoneNumber = 128;
constexpr int RAS_MaxCallbackNumber = 128;
constexpr int RAS_MaxDeviceType = 16;
constexpr int RAS_MaxDeviceName = 128;
constexpr int UNLEN = 256;
constexpr int PWLEN = 256;
constexpr int DNLEN = 15;
constexpr int RAS_MaxIpAddress = 15;
constexpr int RAS_MaxIpxAddress = 21;
constexpr int NETBIOS_NAME_LEN = 16;

struct RASDIALPARAMSA {
    DWORD dwSize;
    char szEntryName[RAS_MaxEntryName + 1];
    char szPhoneNumber[RAS_MaxPhoneNumber + 1];
    char szCallbackNumber[RAS_MaxCallbackNumber + 1];
    char szUserName[UNLEN + 1];
    char szPassword[PWLEN + 1];
    char szDomain[DNLEN + 1];
};

struct RASCONNSTATUSA {
    DWORD dwSize;
    DWORD rasconnstate;
    DWORD dwError;
    char szDeviceType[RAS_MaxDeviceType + 1];
    char szDeviceName[RAS_MaxDeviceName + 1];
};

struct RASCONNA {
    DWORD dwSize;
    HRASCONN hrasconn;
    char szEntryName[RAS_MaxEntryName + 1];
    char szDeviceType[RAS_MaxDeviceType + 1];
    char szDeviceName[RAS_MaxDeviceName + 1];
};

struct RASENTRYNAMEA {
    DWORD dwSize;
    char szEntryName[RAS_MaxEntryName + 1];
};

struct RASPPPIPA {
    DWORD dwSize;
    DWORD dwError;
    char szIpAddress[RAS_MaxIpAddress + 1];
    char szServerIpAddress[RAS_MaxIpAddress + 1];
};

struct RASPPPIPXA {
    DWORD dwSize;
    DWORD dwError;
    char szIpxAddress[RAS_MaxIpxAddress + 1];
};

struct RASPPPNBFA {
    DWORD dwSize;
    DWORD dwError;
    DWORD dwNetBiosError;
    char szNetBiosError[NETBIOS_NAME_LEN + 1];
    char szWorkstationName[NETBIOS_NAME_LEN + 1];
    std::uint8_t bLana;
};

static_assert(sizeof(RASDIALPARAMSA) == 1052);
static_assert(sizeof(RASCONNSTATUSA) == 160);
static_assert(sizeof(RASCONNA) == 412);
static_assert(sizeof(RASENTRYNAMEA) == 264);
static_assert(sizeof(RASPPPIPA) == 40);
static_assert(sizeof(RASPPPIPXA) == 32);
static_assert(sizeof(RASPPPNBFA) == 48);

// Connection states (RASCS_*).
constexpr DWORD RASCS_OpenPort = 0;
constexpr DWORD RASCS_PortOpened = 1;
constexpr DWORD RASCS_ConnectDevice = 2;
constexpr DWORD RASCS_DeviceConnected = 3;
constexpr DWORD RASCS_AllDevicesConnected = 4;
constexpr DWORD RASCS_Authenticate = 5;
constexpr DWORD RASCS_Authenticated = 14;
constexpr DWORD RASCS_Projected = 18;
constexpr DWORD RASCS_PAUSED = 0x1000;
constexpr DWORD RASCS_Connected = 0x2000;
constexpr DWORD RASCS_Disconnected = 0x2001;

// Projections asked of RasGetProjectionInfoA.
constexpr DWORD RASP_PppIp = 0x8021;
constexpr DWORD RASP_PppIpx = 0x802B;
constexpr DWORD RASP_PppNbf = 0x803F;

// Notifier type of RasDialA for a window.
constexpr DWORD RAS_NOTIFIER_WINDOW = 0xFFFFFFFF;
// Message number of the notifications when "RASDIALEVENT" cannot be registered.
constexpr UINT WM_RASDIALEVENT = 0xCCCD;

// Error codes.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BUFFER_TOO_SMALL = 603;
constexpr DWORD ERROR_WRONG_INFO_SPECIFIED = 604;
constexpr DWORD ERROR_CANNOT_OPEN_PHONEBOOK = 621;
constexpr DWORD ERROR_CANNOT_LOAD_PHONEBOOK = 622;
constexpr DWORD ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
constexpr DWORD ERROR_CANNOT_WRITE_PHONEBOOK = 624;
constexpr DWORD ERROR_PORT_DISCONNECTED = 628;
// The caller hung the connection up before the dial was decided.
constexpr DWORD ERROR_USER_DISCONNECTION = 631;
constexpr DWORD ERROR_INVALID_SIZE = 632;
constexpr DWORD ERROR_FROM_DEVICE = 651;
constexpr DWORD ERROR_LINE_BUSY = 676;
constexpr DWORD ERROR_NO_ANSWER = 678;
constexpr DWORD ERROR_AUTHENTICATION_FAILURE = 691;
constexpr DWORD ERROR_PPP_TIMEOUT = 718;
constexpr DWORD ERROR_PROJECTION_NOT_COMPLETE = 730;
constexpr DWORD ERROR_PROTOCOL_NOT_CONFIGURED = 731;
constexpr DWORD ERROR_PPP_CP_REJECTED = 733;
constexpr DWORD ERROR_CANNOT_START_COMMAND = 797;
// A phone book that another user can write or owns: its commands are not run.
constexpr DWORD ERROR_PHONEBOOK_NOT_SAFE = 798;

// The eleven entry points, in the order the dialer binds them.
using PRasEnumEntriesA = DWORD (*)(const char* reserved, const char* phonebook, RASENTRYNAMEA* entries,
                                   DWORD* size, DWORD* count);
using PRasCreatePhonebookEntryA = DWORD (*)(HWND parent, const char* phonebook);
using PRasDialA = DWORD (*)(void* extensions, const char* phonebook, RASDIALPARAMSA* params,
                            DWORD notifier_type, void* notifier, HRASCONN* connection);
using PRasEnumConnectionsA = DWORD (*)(RASCONNA* connections, DWORD* size, DWORD* count);
using PRasGetConnectStatusA = DWORD (*)(HRASCONN connection, RASCONNSTATUSA* status);
using PRasGetErrorStringA = DWORD (*)(UINT code, char* text, DWORD size);
using PRasHangUpA = DWORD (*)(HRASCONN connection);
using PRasGetProjectionInfoA = DWORD (*)(HRASCONN connection, DWORD projection, void* info, DWORD* size);
using PRasEditPhonebookEntryA = DWORD (*)(HWND parent, const char* phonebook, const char* entry);
using PRasSetEntryDialParamsA = DWORD (*)(const char* phonebook, RASDIALPARAMSA* params, BOOL remove_password);
using PRasGetEntryDialParamsA = DWORD (*)(const char* phonebook, RASDIALPARAMSA* params, BOOL* has_password);

// Beyond the eleven, "RasSetCommandOutputA": the service hands each output line of its commands
// (dial and hang-up, output and error output) to a sink, called from the service's own threads.
using CommandOutputSink = void (*)(void* context, HRASCONN connection, const char* line);
using PRasSetCommandOutputA = void (*)(CommandOutputSink sink, void* context);

// RegisterWindowMessageA: every module of the process gets the same number for the same name
// (compared without regard to ASCII case), in the range of registered messages; 0 for an empty name.
constexpr UINT RegisterWindowMessageA(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    std::uint32_t h = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return 0xC000u + (h % 0x3FFFu);
}

}  // namespace rasapi
