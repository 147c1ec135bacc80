// Writes the seeds that only this project's own code can make: archives in the family's block
// layout (zlib, bzip2 and PPMd blocks, each cipher pair, encrypted names) and single blocks for the
// block target. Usage: fuzz_seed_writer <archive corpus folder> <blocks corpus folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archiver/blockcoding.h"
#include "tests/archiver/zip_driver.h"

namespace {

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
                          {entry("zlib.txt", driver::block_layout(plain, 0, 1024), -1),
                           entry("bz2.txt", driver::block_layout(plain, 1, 2048), -1),
                           entry("ppmd.txt", driver::block_layout(plain, 2, 1024), -1)});
    for (int pair = 0; pair < 8; ++pair)
        driver::write_archive(archives / ("writer-pair" + std::to_string(pair) + ".zip"),
                              {entry("dir/t" + std::to_string(pair) + ".tab",
                                     driver::block_layout(plain.substr(0, 700), pair % 3, 512, pair, "secret"), pair)});
    driver::write_archive(archives / "writer-stored-deflate-crypt.zip",
                          {driver::Entry("a.txt", plain, 0), driver::Entry("b.txt", plain, 8),
                           driver::Entry("c.txt", plain, 8, "secret"), driver::Entry("d/", "", 0)});

    // Single blocks: algorithm byte, pair byte, expected size (16 bits), block.
    const std::string part = plain.substr(0, 600);
    for (int algorithm = 0; algorithm < 3; ++algorithm)
        for (int pair : {8, 0, 1, 2, 3, 4, 5, 6, 7}) {
            std::string block = driver::code_block(part, algorithm);
            if (pair < 8) archiver::EncryptBlock(pair, {reinterpret_cast<std::uint8_t*>(block.data()), block.size()}, "secret");
            std::string seed{static_cast<char>(algorithm), static_cast<char>(pair), static_cast<char>(part.size() & 0xFF),
                             static_cast<char>(part.size() >> 8)};
            write(blocks / ("block-a" + std::to_string(algorithm) + "-p" + std::to_string(pair)), seed + block);
        }
    return 0;
}
