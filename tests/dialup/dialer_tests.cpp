// The dialer: states and events, synchronous and asynchronous dials, projections, hang-up, the
// use counter and the missing service library.
#include "tests/dialup/fixture.h"

#include <dlfcn.h>

#include "platform/text.h"

using namespace dialup_test;
using namespace platform::literals;
using namespace std::chrono_literals;

namespace {

struct Events {
    std::vector<std::pair<TRasState, TRasState>> changes;  // new, old
    int connects = 0;
    int disconnects = 0;
    void Attach(TRasDialer& d) {
        d.OnStateChange = [this](TRasDialer&, TRasState n, TRasState o) { changes.push_back({n, o}); };
        d.OnConnnect = [this](TRasDialer&) { ++connects; };
        d.OnDisconnect = [this](TRasDialer&) { ++disconnects; };
    }
};

}  // namespace

TEST_F(DialupTest, StartValuesAndBinding) {
    TRasDialer d;
    EXPECT_EQ(d.Version(), "1.10");
    EXPECT_EQ(d.Phonebook(), "C:\\windows\\system32\\Ras\\rasphone.pbk");
    EXPECT_EQ(d.Options(), TRasOptions{roAsyncMode});
    EXPECT_EQ(d.State(), rsIdle);
    EXPECT_EQ(d.IPError(), -1);
    EXPECT_EQ(d.Lana(), 255);
    EXPECT_FALSE(d.HasNotifyWindow());
    // Found by name in the test program's own directory.
    ASSERT_TRUE(dialup::RasApiAvailable());
    EXPECT_EQ(std::filesystem::path(dialup::RasApiFile()).parent_path(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(dialup::RasDialEventMessage(), rasapi::RegisterWindowMessageA("RASDIALEVENT"));
}

// The service states map to six component states; events fire only on a change.
TEST_F(DialupTest, StateMappingFiresEventsOnlyOnChange) {
    TRasDialer d;
    Events ev;
    ev.Attach(d);
    const struct {
        std::uint32_t service;
        TRasState expected;
    } table[] = {
        {0, rsConnecting},       {4, rsConnecting},     {5, rsAuthenticating}, {21, rsAuthenticating},
        {0x1000, rsAuthenticating}, {0x1003, rsAuthenticating}, {22, rsUnknown}, {0x1004, rsUnknown},
        {0x2001, rsDisconnected}, {0x2002, rsUnknown},  {3, rsConnecting},
    };
    for (const auto& row : table) {
        d.UpdateState(row.service, 0);
        EXPECT_EQ(d.State(), row.expected) << row.service;
    }
    const std::vector<std::pair<TRasState, TRasState>> expected = {
        {rsConnecting, rsIdle},         {rsAuthenticating, rsConnecting}, {rsUnknown, rsAuthenticating},
        {rsDisconnected, rsUnknown},    {rsUnknown, rsDisconnected},      {rsConnecting, rsUnknown},
    };
    EXPECT_EQ(ev.changes, expected);
    // An error takes any state to disconnected and is kept in LastError.
    d.UpdateState(0, 651);
    EXPECT_EQ(d.State(), rsDisconnected);
    EXPECT_EQ(d.LastError(), 651u);
    EXPECT_EQ(ev.connects, 0);
    EXPECT_EQ(ev.disconnects, 0);
}

TEST_F(DialupTest, EmptyEntryNameIsRefusedBeforeCounting) {
    TRasDialer d;
    try {
        d.Dial();
        FAIL();
    } catch (const ERasError& e) {
        EXPECT_STREQ(e.what(), "Mising EntryName parameter.");
    }
    EXPECT_EQ(d.DialCount(), 0);
}

// A synchronous dial that the service fails with 678.
TEST_F(DialupTest, SynchronousDialFailure) {
    Entry("Sin respuesta", "noanswer.sh", "echo 'state 2'\necho 'error 678'\nexit 1");
    TRasDialer d;
    Prepare(d, "Sin respuesta", {});
    EXPECT_EQ(d.GetState(), rsDisconnected);  // polled: no connection yet
    Events ev;
    ev.Attach(d);
    try {
        d.Dial();
        FAIL();
    } catch (const ERasError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Unexpected error in [RasDial]: "_w) +
                                             std::string("El equipo remoto no respondió."_w) + " (678).");
    }
    EXPECT_EQ(d.State(), rsDisconnected);
    EXPECT_EQ(d.LastError(), 678u);
    EXPECT_EQ(d.DialCount(), 0);
    const std::vector<std::pair<TRasState, TRasState>> expected = {{rsConnecting, rsDisconnected},
                                                                   {rsDisconnected, rsConnecting}};
    EXPECT_EQ(ev.changes, expected);
    EXPECT_EQ(ev.disconnects, 0);
    EXPECT_EQ(d.Handle(), 0u);
    EXPECT_EQ(d.Connections().GetCount(), 0);
}

// A synchronous dial that another thread hangs up before the command has decided ends with 631,
// the user's disconnection, and the command ends with it.
TEST_F(DialupTest, SynchronousDialHungUpBeforeItIsDecided) {
    // The command gives up by itself after 20 s, should the hang-up never come.
    Entry("Lenta", "slow.sh",
          "trap 'echo down > \"$D/ended\"; exit 0' TERM\necho up > \"$D/started\"\n"
          "i=0; while [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\nexit 1");
    TRasDialer d;
    Prepare(d, "Lenta", {});
    // The hang-up comes once the command is running and listed.
    std::thread other([this] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            rasapi::RASCONNA c{};
            c.dwSize = sizeof c;
            rasapi::DWORD size = sizeof c, count = 0;
            if (ReadFile(dir_ / "started") == "up\n" && dialup::Api().RasEnumConnectionsA(&c, &size, &count) == 0 &&
                count == 1) {
                dialup::Api().RasHangUpA(c.hrasconn);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    try {
        d.Dial();
        ADD_FAILURE() << "the dial was not hung up";
    } catch (const ERasError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Unexpected error in [RasDial]: "_w) +
                                             std::string("El usuario cerró la conexión."_w) + " (631).");
    }
    other.join();
    EXPECT_EQ(d.LastError(), 631u);
    EXPECT_EQ(d.State(), rsDisconnected);
    EXPECT_TRUE(PumpUntil([&] { return ReadFile(dir_ / "ended") == "down\n"; }));
}

// A synchronous dial whose command ends with success: the link stays up until hang-up, which runs
// the entry's hang-up command.
TEST_F(DialupTest, SynchronousDialAndHangUp) {
    const std::string down = Script("down.sh", "echo bye > \"$D/hungup\"");
    Entry("Red", "up.sh", "read -r pw\necho \"$RAS_USER:$pw\" > \"$D/credentials\"\nexit 0",
          {"HangUpCommand=" + down, "User=ana", "Password=secreta"});
    TRasDialer d;
    Prepare(d, "Red", {});
    d.Password = "otra";
    Events ev;
    ev.Attach(d);
    d.Dial();
    Track(d.Handle());
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(ev.connects, 1);
    EXPECT_EQ(d.GetDeviceType(), "modem");
    EXPECT_EQ(d.GetDeviceName(), "Modem de prueba");
    EXPECT_EQ(d.ProjectionFlags(), rpIP);
    EXPECT_EQ(ReadFile(dir_ / "credentials"), "ana:otra\n");  // the dialer's password replaces the entry's
    EXPECT_EQ(d.Connections().GetCount(), 1);

    d.HangUp();
    EXPECT_EQ(d.State(), rsDisconnected);
    EXPECT_EQ(ev.disconnects, 1);
    EXPECT_EQ(d.DialCount(), 0);
    EXPECT_EQ(ReadFile(dir_ / "hungup"), "bye\n");
    // Without a connection a synchronous dialer polls the service and finds none.
    EXPECT_EQ(d.GetState(), rsDisconnected);
    EXPECT_EQ(d.LastError(), rasapi::ERROR_INVALID_HANDLE);
}

// An asynchronous dial: progress arrives as messages, the projections are read on connection,
// and hang-up ends the command.
TEST_F(DialupTest, AsynchronousDialProjectionsAndHangUp) {
    Entry("Internet", "stay.sh", kConnectAndStay);
    TRasDialer d;
    Prepare(d, "Internet");
    Events ev;
    ev.Attach(d);
    d.Dial();
    Track(d.Handle());
    EXPECT_TRUE(d.HasNotifyWindow());
    EXPECT_EQ(d.State(), rsConnecting);
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    ASSERT_TRUE(d.IsConnected());
    const std::vector<std::pair<TRasState, TRasState>> expected = {
        {rsConnecting, rsIdle}, {rsAuthenticating, rsConnecting}, {rsConnected, rsAuthenticating}};
    EXPECT_EQ(ev.changes, expected);
    EXPECT_EQ(ev.connects, 1);
    EXPECT_EQ(d.LastError(), 0u);

    // IP projected, IPX refused with 733, NetBIOS not tried.
    EXPECT_EQ(d.ProjectionFlags(), rpIP);
    EXPECT_EQ(d.IPError(), 0);
    EXPECT_EQ(d.ClientIPAddress(), "10.0.0.2");
    EXPECT_EQ(d.ServerIPAddress(), "10.0.0.1");
    EXPECT_EQ(d.IPXError(), 733);
    EXPECT_EQ(d.NetBiosError(), -1);
    EXPECT_EQ(d.GetDeviceType(), "modem");
    EXPECT_EQ(d.GetDeviceName(), "Modem de prueba");
    EXPECT_EQ(d.GetErrorString(733), std::string("El protocolo de control PPP de este protocolo de red no está "
                                                 "disponible en el servidor."_w));
    EXPECT_EQ(d.GetErrorString(12345), "");

    // Options cannot change while connected.
    try {
        d.WriteOptions({roAsyncMode, roShareConnection});
        FAIL();
    } catch (const ERasError& e) {
        EXPECT_STREQ(e.what(), "Cannot set property value in this state");
    }

    d.HangUp();
    EXPECT_EQ(d.State(), rsDisconnected);
    EXPECT_EQ(ev.disconnects, 1);
    EXPECT_EQ(ReadFile(dir_ / "dropped"), "down\n");
    EXPECT_EQ(d.Connections().GetCount(), 0);
    try {
        d.GetDeviceName();
        FAIL();
    } catch (const ERasError& e) {
        EXPECT_STREQ(e.what(), "Cannot set property value in this state");
    }
    // Nothing queued before the hang-up reaches the dialer afterwards.
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(ev.connects, 1);
    EXPECT_EQ(d.State(), rsDisconnected);
}

// A failed asynchronous dial reports its code through the messages; the next dial starts a new
// connection with a use count of 1, so one hang-up ends it.
TEST_F(DialupTest, AsynchronousFailureThenRetry) {
    Entry("Ocupado", "busy.sh",
          "if [ -f \"$D/ok\" ]; then echo connected; exec sleep 30; fi\necho 'state 2'\necho 'error 676'\nexit 3");
    TRasDialer d;
    Prepare(d, "Ocupado");
    Events ev;
    ev.Attach(d);
    d.Dial();
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(d.State(), rsDisconnected);
    EXPECT_EQ(d.LastError(), 676u);
    EXPECT_EQ(d.Handle(), 0u);
    EXPECT_EQ(ev.disconnects, 0);
    EXPECT_EQ(d.GetErrorString(d.LastError()), std::string("La línea telefónica está ocupada."_w));

    std::ofstream(dir_ / "ok") << "1";
    d.Dial();
    Track(d.Handle());
    EXPECT_EQ(d.DialCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    ASSERT_TRUE(d.IsConnected());
    d.HangUp();
    EXPECT_EQ(d.State(), rsDisconnected);
    EXPECT_EQ(d.Connections().GetCount(), 0);
    EXPECT_EQ(Runs("busy.sh"), 2);
}

// The line drops after the connection: the dialer learns it from the service and reports it.
TEST_F(DialupTest, LineDropFiresDisconnect) {
    Entry("Corte", "drop.sh", kDropOnSignal);
    TRasDialer d;
    Prepare(d, "Corte");
    Events ev;
    ev.Attach(d);
    d.Dial();
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    ASSERT_TRUE(d.IsConnected());
    std::ofstream(dir_ / "drop") << "1";
    ASSERT_TRUE(PumpUntil([&] { return ev.disconnects == 1; }));
    EXPECT_EQ(d.State(), rsDisconnected);
    EXPECT_EQ(d.LastError(), rasapi::ERROR_PORT_DISCONNECTED);
    EXPECT_EQ(d.Handle(), 0u);
    EXPECT_EQ(d.Connections().GetCount(), 0);
}

// Two dials and one hang-up end the connection (the count falls to 1, not above 1); a refused
// hang-up leaves the connection up but forgets it.
TEST_F(DialupTest, UseCounterAndRefusedHangUp) {
    Entry("Internet", "stay.sh", kConnectAndStay);
    TRasDialer d;
    Prepare(d, "Internet");
    d.Dial();
    Track(d.Handle());
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    d.Dial();
    EXPECT_EQ(d.DialCount(), 2);
    EXPECT_EQ(Runs("stay.sh"), 1);
    d.HangUp();
    EXPECT_EQ(d.DialCount(), 0);
    EXPECT_EQ(d.Connections().GetCount(), 0);

    d.Dial();
    Track(d.Handle());
    ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
    const auto h = d.Handle();
    d.OnCloseQuery = [](TRasDialer&, bool& can_close) { can_close = false; };
    Events ev;
    ev.Attach(d);
    d.HangUp();
    EXPECT_EQ(d.Handle(), 0u);
    EXPECT_EQ(d.State(), rsDisconnected);
    EXPECT_EQ(ev.disconnects, 1);
    rasapi::RASCONNSTATUSA status{};
    status.dwSize = sizeof status;
    EXPECT_EQ(dialup::Api().RasGetConnectStatusA(h, &status), 0u);
    EXPECT_EQ(status.rasconnstate, rasapi::RASCS_Connected);
}

// When "RASDIALEVENT" cannot be registered, the notifications come under 52429.
TEST_F(DialupTest, UnregisteredMessageFallsBackTo52429) {
    dialup::InitializeRasDialMessage([](const char*) -> std::uint32_t { return 0; });
    EXPECT_EQ(dialup::RasDialEventMessage(), 52429u);
    Entry("Internet", "stay.sh", kConnectAndStay);
    TRasDialer d;
    Prepare(d, "Internet");
    d.Dial();
    Track(d.Handle());
    const auto h = d.Handle();
    EXPECT_TRUE(d.WndProc(52429, rasapi::RASCS_Authenticate, 0));
    EXPECT_EQ(d.State(), rsAuthenticating);
    EXPECT_FALSE(d.WndProc(rasapi::RegisterWindowMessageA("RASDIALEVENT"), rasapi::RASCS_Connected, 0));
    EXPECT_EQ(d.State(), rsAuthenticating);
    dialup::InitializeRasDialMessage([](const char* n) { return rasapi::RegisterWindowMessageA(n); });
    d.HangUp();
    EXPECT_NE(h, 0u);
}

// Without the service library: listings stay empty, every other operation raises.
TEST_F(DialupTest, MissingLibrary) {
    Entry("Internet", "stay.sh", kConnectAndStay);
    dialup::ReloadRasApi("no-such-rasapi.dll");
    ASSERT_FALSE(dialup::RasApiAvailable());
    {
        TRasDialer d;
        Prepare(d, "Internet");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(d.GetEntryCount(), 0);
            EXPECT_EQ(d.Connections().GetCount(), 0);
        }
        EXPECT_THROW(d.Dial(), ERasError);
        EXPECT_EQ(d.DialCount(), 0);
        EXPECT_THROW(d.GetErrorString(621), ERasError);
        EXPECT_THROW(d.CreateEntry(), ERasError);
        EXPECT_THROW(d.EditEntry("Internet"), ERasError);
        EXPECT_EQ(Runs("stay.sh"), 0);
    }
    {
        // A synchronous dialer polls the service before dialling: that failure is a failed dial too.
        TRasDialer d;
        Prepare(d, "Internet", {});
        EXPECT_THROW(d.Dial(), ERasError);
        EXPECT_EQ(d.DialCount(), 0);
        EXPECT_EQ(d.State(), rsDisconnected);
    }
    dialup::ReloadRasApi("rasapi32.dll");
    ASSERT_TRUE(dialup::RasApiAvailable());
}

// A library missing beside the program is found in the prefix's system directory, whatever the
// case of its folders and name.
TEST_F(DialupTest, LibraryFoundInSystemDirectory) {
    const auto sys = dir_ / "prefix/drive_c/Windows/System32";
    std::filesystem::create_directories(sys);
    std::filesystem::copy_file(dialup::RasApiFile(), sys / "RASTEST.DLL");
    void* h = dialup::LoadLibraryByName("rastest.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(dlsym(h, "RasDialA"), nullptr);
    dlclose(h);
    EXPECT_EQ(dialup::LoadLibraryByName("missing-rastest.dll"), nullptr);
}

// Reports for a dialer that is gone are dropped: one destroyed while dialling, and a connection
// that a refused hang-up left behind and that drops later.
TEST_F(DialupTest, ReportsForGoneDialersAreDropped) {
    Entry("Corte", "drop.sh", kDropOnSignal);
    {
        TRasDialer d;
        Prepare(d, "Corte");
        d.Dial();
    }
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    rasapi::HRASCONN left = 0;
    {
        TRasDialer d;
        Prepare(d, "Corte");
        d.Dial();
        Track(d.Handle());
        ASSERT_TRUE(PumpUntil([&] { return !d.IsConnecting(); }));
        left = d.Handle();
        d.OnCloseQuery = [](TRasDialer&, bool& can_close) { can_close = false; };
        d.HangUp();
    }
    // The line drops with no dialer to tell; the service keeps the handle until hang-up.
    std::ofstream(dir_ / "drop") << "1";
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    rasapi::RASCONNSTATUSA status{};
    status.dwSize = sizeof status;
    ASSERT_TRUE(PumpUntil([&] {
        return dialup::Api().RasGetConnectStatusA(left, &status) == 0 && status.rasconnstate == rasapi::RASCS_Disconnected;
    }));
    EXPECT_EQ(status.rasconnstate, rasapi::RASCS_Disconnected);
    EXPECT_EQ(status.dwError, rasapi::ERROR_PORT_DISCONNECTED);
}
