// Sharing a connection that is already up, and the connection list.
#include "tests/dialup/fixture.h"

using namespace dialup_test;
using namespace std::chrono_literals;

// A dialer with roShareConnection adopts the entry's connection without dialling and reports it.
TEST_F(DialupTest, SharedConnectionIsAdopted) {
    Entry("Internet", "stay.sh", kConnectAndStay);
    TRasDialer owner;
    Prepare(owner, "Internet");
    owner.Dial();
    Track(owner.Handle());
    ASSERT_TRUE(PumpUntil([&] { return !owner.IsConnecting(); }));

    TRasDialer d;
    Prepare(d, "Internet", {roAsyncMode, roShareConnection});
    int connects = 0;
    d.OnConnnect = [&](TRasDialer&) { ++connects; };
    d.Dial();
    EXPECT_TRUE(d.SharedConnection());
    EXPECT_EQ(d.Handle(), owner.Handle());
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.ProjectionFlags(), rpIP);
    EXPECT_EQ(d.ClientIPAddress(), "10.0.0.2");
    EXPECT_EQ(d.GetDeviceName(), "Modem de prueba");
    EXPECT_EQ(Runs("stay.sh"), 1);
    EXPECT_EQ(d.Connections().IndexOfEntry("Internet"), 0);
    EXPECT_EQ(d.Connections().IndexOfEntry("internet"), -1);
}

// The connection list is read again at every dial: after the connection was made anew, a dialer
// that had listed the old one adopts the new one.
TEST_F(DialupTest, SharedDialReadsTheListAgain) {
    Entry("Internet", "stay.sh", kConnectAndStay);
    TRasDialer owner;
    Prepare(owner, "Internet");
    owner.Dial();
    ASSERT_TRUE(PumpUntil([&] { return !owner.IsConnecting(); }));

    TRasDialer d;
    Prepare(d, "Internet", {roAsyncMode, roShareConnection});
    ASSERT_EQ(d.Connections().GetCount(), 1);
    const auto old_handle = d.Connections().GetConnection(0).Handle;

    owner.HangUp();
    owner.Dial();
    Track(owner.Handle());
    ASSERT_TRUE(PumpUntil([&] { return !owner.IsConnecting(); }));
    ASSERT_NE(owner.Handle(), old_handle);

    d.Dial();
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.Handle(), owner.Handle());
    EXPECT_EQ(Runs("stay.sh"), 2);
}

// The wait for a shared connection that does not come up is bounded; the connection is left to
// its owner.
TEST_F(DialupTest, SharedConnectionNotReady) {
    Entry("Lento", "slow.sh", "echo 'state 1'\nwhile :; do sleep 0.05; done");
    TRasDialer owner;
    Prepare(owner, "Lento");
    owner.Dial();
    Track(owner.Handle());
    ASSERT_TRUE(PumpUntil([&] { return owner.Connections().GetCount() == 1; }));

    TRasDialer d;
    Prepare(d, "Lento", {roAsyncMode, roShareConnection});
    d.SharedWaitLimit = 300ms;
    const auto start = std::chrono::steady_clock::now();
    try {
        d.Dial();
        FAIL();
    } catch (const ERasError& e) {
        EXPECT_STREQ(e.what(), "RAS Connection not ready");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(d.DialCount(), 0);
    EXPECT_EQ(d.Handle(), 0u);
    EXPECT_FALSE(d.SharedConnection());
    // A failed dial: not left connecting with no connection (a later Dial would only count a use).
    EXPECT_EQ(d.GetState(), rsDisconnected);
    EXPECT_FALSE(d.IsConnecting());
    EXPECT_TRUE(owner.IsConnecting());
    owner.Connections().Invalidate();
    EXPECT_EQ(owner.Connections().GetCount(), 1);
    EXPECT_EQ(Runs("slow.sh"), 1);
}

// A dial of an entry the phone book does not have.
TEST_F(DialupTest, UnknownEntryRaisesFromDialParams) {
    Entry("Internet", "stay.sh", kConnectAndStay);
    TRasDialer d;
    Prepare(d, "Otra");
    try {
        d.Dial();
        FAIL();
    } catch (const ERasError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Unexpected error in [RasGetEntryDialParams]: ", 0), 0u);
        EXPECT_NE(std::string(e.what()).find(" (623)."), std::string::npos);
    }
    EXPECT_EQ(d.State(), rsDisconnected);
    EXPECT_EQ(d.DialCount(), 0);
}
