// Writes the seeds that only this project's own code can make: archives in the family's block
// layout (zlib, bzip2 and PPMd blocks, each cipher pair, encrypted names) and single blocks for the
// block target. Usage: fuzz_seed_writer <archive corpus folder> <blocks corpus folder>
#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archiver/blockcoding.h"
#include "archiver/crc.h"
#include "tests/archiver/ppmd_encoder.h"
#include "tests/archiver/zip_driver.h"

namespace {

std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string code(const std::string& part, int algorithm) {
    std::string coded;
    if (algorithm == 0) {
        uLongf n = compressBound(static_cast<uLong>(part.size()));
        coded.resize(n);
        compress(reinterpret_cast<Bytef*>(coded.data()), &n, reinterpret_cast<const Bytef*>(part.data()),
                 static_cast<uLong>(part.size()));
        coded.resize(n);
    } else if (algorithm == 1) {
        unsigned n = static_cast<unsigned>(part.size() + 1000);
        coded.resize(n);
        BZ2_bzBuffToBuffCompress(coded.data(), &n, const_cast<char*>(part.data()), static_cast<unsigned>(part.size()), 9, 0, 0);
        coded.resize(n);
    } else {
        auto bytes = ppmd_test::Encode({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()}, 6, 1);
        coded.assign(bytes.begin(), bytes.end());
    }
    return coded;
}

void encrypt(std::string& s, int pair, const std::string& password) {
    archiver::EncryptBlock(pair, {reinterpret_cast<std::uint8_t*>(s.data()), s.size()}, password);
}

// Item data of the block layout: the 50-byte header, then each block with its length.
std::string block_layout(const std::string& plain, int algorithm, std::size_t block_size, int pair,
                         const std::string& password) {
    const std::size_t blocks = (plain.size() + block_size - 1) / block_size;
    std::string h = le32(static_cast<std::uint32_t>(block_size)) + le32(0) +
                    le32(static_cast<std::uint32_t>(plain.size())) + le32(0) + le32(static_cast<std::uint32_t>(blocks));
    h += static_cast<char>(algorithm);
    h += '\1';
    if (pair < 0) {
        h += "\xFF\xFF";
    } else {
        std::vector<std::uint8_t> check(16);
        for (std::size_t i = 0; i < check.size(); ++i) check[i] = static_cast<std::uint8_t>(i * 29 + 7);
        const std::uint32_t crc = archiver::Crc32(check);
        archiver::EncryptBlock(pair, check, password);
        h += static_cast<char>(pair);
        h += '\0';
        h += le32(crc);
        h.append(check.begin(), check.end());
    }
    h.resize(50, '\0');
    for (std::size_t b = 0; b < blocks; ++b) {
        std::string coded = code(plain.substr(b * block_size, block_size), algorithm);
        if (pair >= 0) encrypt(coded, pair, password);
        h += le32(static_cast<std::uint32_t>(coded.size())) + coded;
    }
    return h;
}

std::string sample(std::size_t size) {
    std::string s;
    for (std::size_t i = 0; s.size() < size; ++i) s += "linea " + std::to_string(i * 7919 % 1000) + " de tarifa;";
    s.resize(size);
    return s;
}

void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <archive corpus> <blocks corpus>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path archives = argv[1], blocks = argv[2];
    const std::string plain = sample(3000);
    auto entry = [&](const std::string& name, std::string data, int pair) {
        driver::Entry e(name, plain, 99);
        e.raw = true;
        e.raw_data = std::move(data);
        e.version = 0x4114;
        e.flags = pair >= 0 ? 1 : 0;
        return e;
    };
    // Plain blocks of each algorithm, and one encrypted archive per cipher pair (names encrypted).
    driver::write_archive(archives / "writer-block-layout.zip",
                          {entry("zlib.txt", block_layout(plain, 0, 1024, -1, {}), -1),
                           entry("bz2.txt", block_layout(plain, 1, 2048, -1, {}), -1),
                           entry("ppmd.txt", block_layout(plain, 2, 1024, -1, {}), -1)});
    for (int pair = 0; pair < 8; ++pair)
        driver::write_archive(archives / ("writer-pair" + std::to_string(pair) + ".zip"),
                              {entry("dir/t" + std::to_string(pair) + ".tab",
                                     block_layout(plain.substr(0, 700), pair % 3, 512, pair, "secret"), pair)});
    driver::write_archive(archives / "writer-stored-deflate-crypt.zip",
                          {driver::Entry("a.txt", plain, 0), driver::Entry("b.txt", plain, 8),
                           driver::Entry("c.txt", plain, 8, "secret"), driver::Entry("d/", "", 0)});

    // Single blocks: algorithm byte, pair byte, expected size (16 bits), block.
    const std::string part = plain.substr(0, 600);
    for (int algorithm = 0; algorithm < 3; ++algorithm)
        for (int pair : {8, 0, 1, 2, 3, 4, 5, 6, 7}) {
            std::string block = code(part, algorithm);
            if (pair < 8) encrypt(block, pair, "secret");
            std::string seed{static_cast<char>(algorithm), static_cast<char>(pair), static_cast<char>(part.size() & 0xFF),
                             static_cast<char>(part.size() >> 8)};
            write(blocks / ("block-a" + std::to_string(algorithm) + "-p" + std::to_string(pair)), seed + block);
        }
    return 0;
}
