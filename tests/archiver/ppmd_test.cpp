// The PPMd variant G decoder against blocks made elsewhere: blocks from an encoder written apart from
// this project (in ppmd_blocks/), and blocks from the test encoder, whose model is its own, so that a
// fault in the decoder's model fails a round trip. Texts and binary data at the order and pool
// limits, both ends a block may have, the model restarting when its pool fills, and damaged or
// hostile blocks that must fail (or stop) without touching memory outside their buffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "archiver/blockcoding.h"
#include "archiver/ppmd.h"
#include "fixtures.h"
#include "ppmd_encoder.h"

using archiver::PPMdDecode;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Decodes into a buffer of exactly the expected size; the result is what the decoder wrote.
Bytes decode(const Bytes& block, std::size_t size) {
    Bytes out(size);
    const std::int32_t n = PPMdDecode(block, out);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::string text_sample() {
    std::string s;
    for (int i = 0; i < 300; ++i)
        s += "Registro " + std::to_string(i) + ";central;" + std::to_string(i * 37 % 101) +
             ";Telesupervisi\xF3n de la oficina telef\xF3nica\r\n";
    return s;
}

const std::filesystem::path kBlocks = std::filesystem::path(__FILE__).parent_path() / "ppmd_blocks";

}  // namespace

// Each X.ppmd decodes to exactly X.in. The blocks reach what the test encoder's own blocks may
// miss: a new context that inherits a count above 124, and an end so short that the decoder reads
// past the input and finds the closing escape in a count at or above the total.
TEST(PPMd, BlocksOfAnotherEncoderDecodeExactly) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kBlocks)) {
        if (entry.path().extension() != ".ppmd") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++seen;
        const Bytes block = fixtures::read_bytes(entry.path());
        const Bytes expected = fixtures::read_bytes(std::filesystem::path(entry.path()).replace_extension(".in"));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(decode(block, expected.size()), expected);
        std::size_t size = expected.size();
        Bytes out;
        EXPECT_TRUE(archiver::DecompressBlock(2, block, size, out));
        EXPECT_EQ(out, expected);
        // The test encoder codes the same symbols the same way: its block starts as this one does.
        const int order = (block[0] & 0x0F) + 1, mib = (block[0] >> 4 | (block[1] & 0x0F) << 4) + 1;
        const Bytes ours = ppmd_test::Encode(expected, order, mib);
        ASSERT_GE(ours.size(), block.size());
        EXPECT_TRUE(std::equal(block.begin(), block.end() - 1, ours.begin()));
    }
    EXPECT_EQ(seen, 2);
    const Bytes in = fixtures::read_bytes(kBlocks / "order8-16mib.in");
    EXPECT_EQ(ppmd_test::Encode(in, 8, 16), fixtures::read_bytes(kBlocks / "order8-16mib.ppmd"));
}

TEST(PPMd, RoundTripsTextsAndBinaryDataAtEveryOrder) {
    const Bytes text = bytes_of(text_sample());
    const Bytes sample = bytes_of(fixtures::sample_content(20000, 5));
    Bytes all;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    const struct {
        const char* name;
        Bytes data;
    } inputs[] = {
        {"text", text},
        {"sample", sample},
        {"random", random_bytes(6000, 9)},
        {"zeros", Bytes(5000, 0)},
        {"every byte", all},
        {"one byte", Bytes{0x41}},
        {"zero byte", Bytes{0}},
    };
    // The shortest end leaves the decoder to read ones past the input.
    for (int order : {1, 2, 3, 4, 6, 8, 16})
        for (const auto& in : inputs)
            for (const auto end : {ppmd_test::End::Full, ppmd_test::End::Shortest}) {
                SCOPED_TRACE(std::string(in.name) + " order " + std::to_string(order) +
                             (end == ppmd_test::End::Full ? " full end" : " shortest end"));
                const Bytes block = ppmd_test::Encode(in.data, order, order == 8 ? 16 : order == 4 ? 2 : 1, end);
                ASSERT_EQ(decode(block, in.data.size()), in.data);
            }
    // Text compresses; the coder is no toy.
    EXPECT_LT(ppmd_test::Encode(text, 6, 1).size() * 5, text.size());
}

TEST(PPMd, ModelRestartsWhenThePoolIsFullAndBlocksAreIndependent) {
    // 1 MiB of pool is exhausted by a few hundred KB of varied data at order 16.
    Bytes big = bytes_of(fixtures::sample_content(400000, 77));
    const Bytes noise = random_bytes(100000, 3);
    big.insert(big.end(), noise.begin(), noise.end());
    const Bytes block = ppmd_test::Encode(big, 16, 1);
    ASSERT_EQ(decode(block, big.size()), big);

    // Two blocks in a row decode each on its own; the same data gives the same block.
    const Bytes text = bytes_of(text_sample());
    const Bytes a = ppmd_test::Encode(text, 4, 2), b = ppmd_test::Encode(big, 4, 2);
    EXPECT_EQ(decode(b, big.size()), big);
    EXPECT_EQ(decode(a, text.size()), text);
    EXPECT_EQ(ppmd_test::Encode(text, 4, 2), a);
}

// Each call has its own model and pool: decoders on several threads at once do not disturb
// each other.
TEST(PPMd, DecodersShareNoState) {
    std::vector<Bytes> inputs, blocks;
    for (unsigned t = 0; t < 4; ++t) {
        inputs.push_back(bytes_of(fixtures::sample_content(30000 + 5000 * t, 40 + t)));
        blocks.push_back(ppmd_test::Encode(inputs.back(), static_cast<int>(2 + 3 * t), 1));
    }
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) good[t] += decode(blocks[t], inputs[t].size()) == inputs[t];
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good, (std::vector<int>{3, 3, 3, 3}));
}

TEST(PPMd, ParameterWordLimits) {
    using archiver::ppmd::ParseParameters;
    auto p = ParseParameters(0x6000);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->order, 1);
    EXPECT_EQ(p->mib, 1);
    p = ParseParameters(0x6FFF);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->order, 16);
    EXPECT_EQ(p->mib, 256);
    for (std::uint32_t bad : {0x5000u, 0x7000u, 0x16000u, 0x80006000u, 0x0u, 0xFFFFFFFFu, 0x39685A42u})
        EXPECT_FALSE(ParseParameters(bad)) << std::hex << bad;
    // The model refuses orders and pool sizes beyond the word's fields.
    archiver::ppmd::TPpmdModel model;
    for (archiver::ppmd::Parameters out_of_range : {archiver::ppmd::Parameters{0, 1}, {17, 1}, {1, 0}, {1, 257}})
        EXPECT_FALSE(model.Start(out_of_range)) << out_of_range.order << " " << out_of_range.mib;

    // The largest pool and the highest order code and decode.
    const Bytes text = bytes_of(text_sample());
    const Bytes block = ppmd_test::Encode(text, 16, 256);
    EXPECT_EQ(block[0], 0xFF);
    EXPECT_EQ(block[1], 0x6F);
    EXPECT_EQ(decode(block, text.size()), text);
}

TEST(PPMd, BadWordsShortBuffersAndTrailingBytes) {
    const Bytes text = bytes_of(text_sample());
    const Bytes block = ppmd_test::Encode(text, 5, 1);
    // Another variant, or bits above the variant field: nothing is decoded.
    for (std::uint32_t word : {ppmd_test::ParameterWord(5, 1, 7), ppmd_test::ParameterWord(5, 1, 6) | 0x10000u,
                               ppmd_test::ParameterWord(5, 1, 0x16)}) {
        Bytes b = block;
        for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word >> (8 * i));
        Bytes out(text.size(), 0xAA);
        EXPECT_EQ(PPMdDecode(b, out), 0);
    }
    Bytes ten(10);
    EXPECT_EQ(PPMdDecode(Bytes{0x00, 0x60}, ten), 0);
    // Data that would decode beyond the buffer fails instead; the buffer's neighbours stay intact.
    Bytes guarded(text.size() + 16, 0xEE);
    EXPECT_EQ(PPMdDecode(block, std::span(guarded).first(text.size() - 1)), 0);
    for (std::size_t i = text.size() - 1; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xEE);
    // Decoding stops at the closing escape, not at the end of the input.
    Bytes trailing = block;
    trailing.insert(trailing.end(), 100, 0x5A);
    EXPECT_EQ(decode(trailing, text.size()), text);
    // An empty block is the escape alone: zero bytes, which the block decoder counts as failure.
    const Bytes empty = ppmd_test::Encode({}, 3, 1);
    EXPECT_EQ(PPMdDecode(empty, ten), 0);
    std::size_t size = 10;
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(archiver::DecompressBlock(2, empty, size, out));
    size = text.size();
    EXPECT_TRUE(archiver::DecompressBlock(2, block, size, out));
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(out, text);
    // A block that claims far more than it holds yields what it holds (the output grows with the
    // decoding); one that holds more than its room fails.
    size = std::size_t{1} << 30;
    EXPECT_TRUE(archiver::DecompressBlock(2, block, size, out));
    EXPECT_EQ(size, text.size());
    EXPECT_LT(out.capacity(), std::size_t{1} << 20);
    size = text.size() - 1;
    EXPECT_FALSE(archiver::DecompressBlock(2, block, size, out));
    EXPECT_EQ(size, 0u);
}

// Cut and corrupted blocks end cleanly: a count within the buffer (never more), or failure. Run
// under the address sanitizer this also shows that nothing outside the pool or buffer is touched.
TEST(PPMd, TruncatedAndCorruptedBlocksFailCleanly) {
    const Bytes data = bytes_of(fixtures::sample_content(3000, 12));
    const Bytes block = ppmd_test::Encode(data, 6, 1);
    for (std::size_t cut = 0; cut < block.size(); cut += 7) {
        const Bytes part(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
        Bytes out(data.size());
        const std::int32_t n = PPMdDecode(part, out);
        ASSERT_GE(n, 0);
        ASSERT_LE(static_cast<std::size_t>(n), data.size());
    }
    std::mt19937 rng(4);
    for (int round = 0; round < 200; ++round) {
        Bytes bad = block;
        for (int k = 0; k < 1 + round % 4; ++k) bad[4 + rng() % (bad.size() - 4)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        Bytes out(data.size());
        const std::int32_t n = PPMdDecode(bad, out);
        ASSERT_GE(n, 0);
        ASSERT_LE(static_cast<std::size_t>(n), data.size());
    }
    // Random data, and data of one repeated byte, behind a valid word at every order. All ones
    // (like reading past the end) put every count above the total: escapes down to the root, which
    // ends the block before a byte is written. All zeros pick the first symbol forever: the decoder
    // stops at the buffer's end and fails.
    for (int order = 1; order <= 16; ++order) {
        const std::uint32_t word = ppmd_test::ParameterWord(order, 1);
        for (int kind = 0; kind < 3; ++kind) {
            Bytes data = kind == 0 ? random_bytes(2000, static_cast<unsigned>(order)) : Bytes(2000, kind == 1 ? 0xFF : 0x00);
            for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word >> (8 * i));
            Bytes out(50000);
            const std::int32_t n = PPMdDecode(data, out);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, 50000);
            if (kind != 0) {
                EXPECT_EQ(n, 0) << "order " << order << " fill " << kind;
            }
        }
        Bytes word_only(4);
        for (int i = 0; i < 4; ++i) word_only[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word >> (8 * i));
        Bytes out(100);
        EXPECT_EQ(PPMdDecode(word_only, out), 0);
    }
}
