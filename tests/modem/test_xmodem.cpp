// XMODEM: the block checks and frames, both transfers against lrzsz (sx, sx -k, rx, rx -c), and
// the receiver's and sender's edge cases against a scripted peer on the line.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "client/modem/modem_io.h"
#include "client/modem/serial_port.h"
#include "client/modem/xmodem.h"
#include "platform/serial.h"
#include "tests/modem/modem_fixture.h"
#include "tests/support/null_archiver.h"

using namespace std::chrono_literals;
namespace xm = xmodem;

namespace {

// Accepts recibo.zip once it holds exactly the expected bytes.
struct FakeArchiver final : NullArchiver {
    std::filesystem::path file;
    std::string expected;
    int checks = 0, extractions = 0, closes = 0;
    bool fail_extraction = false;
    bool Valido(std::string_view) override {
        ++checks;
        std::ifstream f(file, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return got == expected;
    }
    void Extraer(std::string_view) override {
        ++extractions;
        if (fail_extraction) throw std::runtime_error("bad container");
    }
    void Cerrar() override { ++closes; }
};

std::string Pattern(std::size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed + i / 251) & 0xFF);
    return s;
}

using Line = PeerLine;

}  // namespace

TEST(XmodemBlocks, CrcAndChecksum) {
    std::int32_t hi = -1, lo = -1;
    Crc16Bloque("123456789", hi, lo);
    EXPECT_EQ(hi, 0x31);
    EXPECT_EQ(lo, 0xC3);
    Crc16Bloque("", hi, lo);
    EXPECT_EQ(hi * 256 + lo, 0);
    EXPECT_EQ(SumaBloque(std::string(128, '\xFF')), 128);
    EXPECT_EQ(SumaBloque("\x01\x02\x03"), 6);
}

TEST(XmodemBlocks, FramesFor128And1024WithCrcOrChecksum) {
    struct Case {
        std::size_t size;
        bool crc;
        std::uint8_t number;
        char header;
        std::size_t length;
    };
    for (const Case& c : {Case{128, true, 1, xm::SOH, 133}, Case{128, false, 255, xm::SOH, 132},
                          Case{1024, true, 0, xm::STX, 1029}, Case{1024, false, 2, xm::STX, 1028}}) {
        SCOPED_TRACE(c.length);
        const std::string data = Pattern(c.size);
        const std::string t = xm::Trama(c.number, data, c.crc);
        ASSERT_EQ(t.size(), c.length);
        EXPECT_EQ(t[0], c.header);
        EXPECT_EQ(static_cast<std::uint8_t>(t[1]), c.number);
        EXPECT_EQ(static_cast<std::uint8_t>(t[2]), 255 - c.number);
        EXPECT_EQ(t.substr(3, c.size), data);
        if (c.crc) {
            std::int32_t hi = 0, lo = 0;
            Crc16Bloque(data, hi, lo);
            EXPECT_EQ(static_cast<std::uint8_t>(t[c.length - 2]), hi);
            EXPECT_EQ(static_cast<std::uint8_t>(t[c.length - 1]), lo);
        } else {
            EXPECT_EQ(static_cast<std::uint8_t>(t[c.length - 1]), SumaBloque(data));
        }
    }
}

class Xmodem : public ModemTest {
protected:
    void SetUp() override {
        ModemTest::SetUp();
        StartCentral({.echo = false, .results = false});
        OpenPort();
        archiver = std::make_shared<FakeArchiver>();
        archiver->file = prefix.work() / "recibo.zip";
        InstalarArchivador(archiver);
        peer_dir = prefix.root() / "central";
        std::filesystem::create_directories(peer_dir);
    }
    void TearDown() override {
        if (peer.joinable()) peer.join();
        InstalarArchivador(nullptr);
        ModemTest::TearDown();
    }
    // Starts a peer program on the line and waits until it has it.
    void StartPeer(std::vector<std::string> argv, std::vector<std::string> env = {}) {
        peer = std::thread([this, argv, env] { peer_status = central->run_peer(argv, env, 60s, peer_dir); });
        while (!central->lent()) std::this_thread::sleep_for(1ms);
    }
    void StartScript(std::function<void(Line&)> script) {
        peer = std::thread([this, script] {
            central->run_script([&](int fd) {
                Line line{fd};
                script(line);
            });
        });
        while (!central->lent()) std::this_thread::sleep_for(1ms);
    }
    int JoinPeer() {
        peer.join();
        return peer_status;
    }
    // Waits of the transfer pass quickly on the test clock, leaving the peer a little real time.
    void QuickWaits() {
        UseTestClock();
        platform::serial::set_idle_wait_hook([this](int ms) { clock->advance(std::chrono::milliseconds(ms)); },
                                             30);
    }
    std::string ReadPeerFile(const std::string& name) {
        std::ifstream f(peer_dir / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

    std::shared_ptr<FakeArchiver> archiver;
    std::filesystem::path peer_dir;
    std::thread peer;
    int peer_status = -1;
};

TEST_F(Xmodem, SendsToRxInEveryMode) {
    struct Case {
        std::vector<std::string> rx;
        std::size_t size;
        std::string blocks;  // the counter the status bar shows at the end
    };
    const std::string rx_env = std::string("LD_PRELOAD=") + NOFLUSH_LIBRARY;
    for (const Case& c : {Case{{"rx", "-c", "out.bin"}, 1000, "1"}, Case{{"rx", "out.bin"}, 895, "7"},
                          Case{{"rx", "-c", "out.bin"}, 5000, "5"}, Case{{"rx", "out.bin"}, 2100, "3"}}) {
        SCOPED_TRACE(c.size);
        std::filesystem::remove(peer_dir / "out.bin");
        const std::string data = Pattern(c.size);
        const std::filesystem::path stats = peer_dir / "rx.stats";
        std::filesystem::remove(stats);
        StartPeer(c.rx, {rx_env, "QUILLAMO_PEER_STATS=" + stats.string()});
        std::string sent = data, result;
        EnviarXmodem(sent, result);
        EXPECT_EQ(JoinPeer(), 0);
        EXPECT_EQ(result, "Transferencia Ok");
        EXPECT_EQ(sent.size(), c.size + 256);  // the caller's data carries the padding
        const std::string got = ReadPeerFile("out.bin");
        ASSERT_GE(got.size(), c.size);
        EXPECT_EQ(got.substr(0, c.size), data);
        EXPECT_EQ(got.substr(c.size), std::string(got.size() - c.size, '\0'));
        EXPECT_EQ(sink.panels[3], c.blocks);
        EXPECT_EQ(sink.progress_maximum, static_cast<int>(c.size));
        EXPECT_GE(sink.progress, static_cast<int>(c.size));  // whole blocks, the last one padded
        // rx purges its input after every ACK, which on a pseudo-terminal would discard the frame
        // already on its way; the preload turned each purge into a no-op.
        std::ifstream report(stats);
        std::string name;
        long purges = -1;
        report >> name >> purges;
        EXPECT_EQ(name, "purges");
        EXPECT_GE(purges, std::stol(c.blocks));
    }
}

TEST_F(Xmodem, ReceivesFromSxWith128And1024Blocks) {
    for (const bool one_k : {false, true}) {
        SCOPED_TRACE(one_k);
        const std::string data = Pattern(one_k ? 5000 : 1000);
        {
            std::ofstream(peer_dir / "in.zip", std::ios::binary) << data;
        }
        archiver->expected = data;
        std::vector<std::string> sx = {"sx"};
        if (one_k) sx.push_back("-k");
        sx.push_back("in.zip");
        StartPeer(sx);
        std::string got, result;
        RecibirXmodem(got, result);
        EXPECT_EQ(JoinPeer(), 0);
        EXPECT_EQ(result, "Transferencia OK");
        EXPECT_EQ(got, data);  // the 0x1A padding was cut off
        EXPECT_EQ(prefix.read("recibo.zip"), data);
        EXPECT_EQ(std::filesystem::status(prefix.work() / "recibo.zip").permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(archiver->extractions, 1);
        archiver->extractions = 0;
    }
}

// With nobody answering: "C" after the first three silent header tries, NAK after tries 4 to 10,
// then the frame wait runs the error counter past 20 and the receiver aborts with its own bytes.
TEST_F(Xmodem, ReceiverRequestsThenGivesUp) {
    UseTestClock();
    // The pause before the abort purges the line really passes, so that the central has read the
    // requests by then.
    platform::set_sleep_hook([this](long long ms) {
        sleeps.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    std::string got = "x", result;
    RecibirXmodem(got, result);
    EXPECT_EQ(result, "Maximo de Errores. Transferencia Abortada.");
    EXPECT_EQ(got, "");
    const std::string expected = std::string("\x11\x13") + "C" + "CCC" + std::string(7, xm::NAK) +
                                 "00000" + std::string(5, '\x08');
    EXPECT_TRUE(central->wait_until([&](const std::string& r) { return r.size() >= expected.size(); }, 2s));
    EXPECT_EQ(central->received(), expected);
    EXPECT_TRUE(Logged("Error de caracter11"));
    EXPECT_TRUE(Logged("Error de caracter21"));
    EXPECT_FALSE(Logged("Error de caracter22"));
    EXPECT_EQ(sleeps, (std::vector<long long>{2000}));  // the pause before the abort bytes
}

// A scripted sender: checksum mode after ignoring the first requests, a duplicate block, the
// block number wrapping after 255, and the trailing padding cut off.
TEST_F(Xmodem, ReceiverHandlesDuplicatesWrapAndChecksum) {
    QuickWaits();
    const std::string data = Pattern(257 * 128);
    archiver->expected = data;
    std::string answers;
    StartScript([&](Line& line) {
        if (line.wait_for(std::string(1, xm::NAK)) < 0) return;  // ignore "C": checksum mode
        for (int b = 1; b <= 257; ++b) {
            const std::string frame = xm::Trama(static_cast<std::uint8_t>(b), data.substr((b - 1) * 128, 128), false);
            line.put(frame);
            // Requests sent while the first frame was on its way may still come before its answer.
            int a = line.wait_for(b == 1 ? std::string(1, xm::ACK) : std::string{xm::ACK, xm::NAK});
            answers.push_back(static_cast<char>(a));
            if (b == 2) {  // the same block again
                line.put(frame);
                answers.push_back(static_cast<char>(line.wait_for(std::string{xm::ACK, xm::NAK})));
            }
        }
        line.put(std::string(1, xm::EOT));
        answers.push_back(static_cast<char>(line.wait_for(std::string(1, xm::ACK))));
    });
    std::string got, result;
    RecibirXmodem(got, result);
    JoinPeer();
    EXPECT_EQ(result, "Transferencia OK");
    EXPECT_EQ(got, data);
    EXPECT_EQ(answers, std::string(259, xm::ACK));
    EXPECT_EQ(sink.panels[1], "258");  // k good blocks show k + 1
}

// A scripted sender in CRC mode sending `content` in 128-byte blocks.
void SendBlocks(Line& line, const std::string& content) {
    if (line.wait_for("C") < 0) return;
    for (std::size_t b = 0; b * 128 < content.size(); ++b) {
        line.put(xm::Trama(static_cast<std::uint8_t>(b + 1), content.substr(b * 128, 128), true));
        if (line.wait_for(std::string{xm::ACK, xm::NAK}) < 0) return;
    }
    line.put(std::string(1, xm::EOT));
    line.wait_for(std::string(1, xm::ACK));
}

TEST_F(Xmodem, AtMost128TrailingBytesAreCut) {
    struct Case {
        std::size_t size, padding;
        std::string result;
    };
    for (const Case& c : {Case{256, 128, "Transferencia OK"}, Case{255, 129, "No se pudo abrir archivo"}}) {
        SCOPED_TRACE(c.padding);
        const std::string data = Pattern(c.size);
        archiver->expected = data;
        archiver->checks = archiver->extractions = archiver->closes = 0;
        StartScript([&](Line& line) { SendBlocks(line, data + std::string(c.padding, '\x1A')); });
        std::string got, result;
        RecibirXmodem(got, result);
        JoinPeer();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(archiver->checks, 129);
        EXPECT_EQ(archiver->extractions, c.padding == 128 ? 1 : 0);
        EXPECT_EQ(archiver->closes, 1);
    }
}

// A sender that moves from 128-byte to 1024-byte blocks: the data keep the order they came in.
TEST_F(Xmodem, ReceiverKeepsTheOrderWhenBlockSizesMix) {
    const std::string data = Pattern(2 * 128 + 1024 + 128);
    archiver->expected = data;
    StartScript([&](Line& line) {
        if (line.wait_for("C") < 0) return;
        const std::string frames[] = {xm::Trama(1, data.substr(0, 128), true),
                                      xm::Trama(2, data.substr(128, 128), true),
                                      xm::Trama(3, data.substr(256, 1024), true),
                                      xm::Trama(4, data.substr(1280, 128), true)};
        for (const auto& f : frames) {
            line.put(f);
            if (line.wait_for(std::string{xm::ACK, xm::NAK}) < 0) return;
        }
        line.put(std::string(1, xm::EOT));
        line.wait_for(std::string(1, xm::ACK));
    });
    std::string got, result;
    RecibirXmodem(got, result);
    JoinPeer();
    EXPECT_EQ(result, "Transferencia OK");
    EXPECT_TRUE(got == data);
}

TEST_F(Xmodem, ReceiverReportsAContainerThatCannotBeUnpacked) {
    const std::string data = Pattern(128);
    archiver->expected = data;
    archiver->fail_extraction = true;
    StartScript([&](Line& line) { SendBlocks(line, data); });
    std::string got, result;
    RecibirXmodem(got, result);
    JoinPeer();
    EXPECT_EQ(result, "No se pudo abrir archivo");
    EXPECT_EQ(got, data);
}

TEST_F(Xmodem, ReceiverAnswersTheSendersCancel) {
    // The 2 s pause before the abort lets the sender read the answer before the purge.
    platform::set_sleep_hook([](long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    std::string after;
    StartScript([&](Line& line) {
        line.wait_for("C");
        // The cancel is noticed once a read of the frame adds bytes behind it.
        line.put(std::string(3, xm::CAN));
        std::this_thread::sleep_for(200ms);
        line.put(std::string(5, xm::CAN) + std::string(5, '\x08'));
        after = line.drain(3s);
    });
    std::string got, result;
    RecibirXmodem(got, result);
    JoinPeer();
    EXPECT_EQ(result, "Transferencia Abortada Por Envio");
    EXPECT_EQ(after, (std::string{xm::CAN, xm::CAN, xm::CAN, xm::ACK} + "00000" + std::string(5, 8)));
}

// A sender that keeps sending bad frames is dropped once the error counter passes 20.
TEST_F(Xmodem, ReceiverGivesUpOnEndlessBadFrames) {
    platform::set_sleep_hook([](long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    int naks = 0;
    StartScript([&](Line& line) {
        line.wait_for("C");
        std::string frame = xm::Trama(1, Pattern(128), true);
        frame.back() ^= 1;
        for (int i = 0; i < 40; ++i) {
            line.put(frame);
            int a = line.wait_for(std::string{xm::NAK, '0'}, 4s);
            if (a != xm::NAK) break;
            ++naks;
        }
    });
    std::string got, result;
    RecibirXmodem(got, result);
    JoinPeer();
    EXPECT_EQ(result, "Maximo de Errores. Transferencia Abortada.");
    EXPECT_EQ(naks, 21);
}

TEST_F(Xmodem, SenderAbortsOnCancelWithItsOwnBytes) {
    std::string sent;
    StartScript([&](Line& line) {
        line.put(std::string(1, xm::CAN));
        sent = line.drain();
    });
    std::string data = Pattern(100), result;
    EnviarXmodem(data, result);
    JoinPeer();
    EXPECT_EQ(result, "Tranferencia abortada");
    EXPECT_EQ(sent, std::string(5, xm::CAN) + std::string(5, '\x08'));
}

TEST_F(Xmodem, SenderGivesUpAfterElevenUnansweredEots) {
    QuickWaits();
    std::string after;
    StartScript([&](Line& line) {
        line.put("C");
        // One 128-byte CRC frame, acknowledged; then silence.
        std::string frame;
        while (frame.size() < 133) {
            int c = line.get();
            if (c < 0) return;
            frame.push_back(static_cast<char>(c));
        }
        line.put(std::string(1, xm::ACK));
        after = line.drain(1s);
    });
    std::string data = Pattern(100), result;
    EnviarXmodem(data, result);
    JoinPeer();
    EXPECT_EQ(result, "Tranferencia abortada");
    EXPECT_EQ(after, std::string(11, xm::EOT));  // and no cancel bytes
}

TEST_F(Xmodem, ReceiverStopsWithoutCarrier) {
    central->hang_up();
    std::string got, result;
    RecibirXmodem(got, result);
    EXPECT_EQ(result, "No Carrier");
    EXPECT_EQ(sleeps, (std::vector<long long>{2000}));
}
