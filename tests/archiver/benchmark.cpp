// Extraction speed against Info-ZIP unzip on the same 100 MB corpus, side by side in one run.
// Not a test: run it by hand (archiver_benchmark) and read the ratio.
#include <chrono>
#include <cstdio>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "fixtures.h"

int main() {
    using clock = std::chrono::steady_clock;
    fixtures::TempDir dir;
    for (int i = 0; i < 20; ++i)
        fixtures::write_file(dir / ("corpus/f" + std::to_string(i) + ".dat"), fixtures::sample_content(5'000'000, 100 + i));
    if (fixtures::run("zip -q -r -6 ../corpus.zip .", dir.path() / "corpus").status != 0) {
        std::puts("zip failed");
        return 1;
    }
    // Flushing each file to the disk (the client's setting) is timed apart: unzip does not flush.
    auto extract = [&](const char* folder, bool flush) {
        auto start = clock::now();
        archiver::TZipArchiver za;
        za.FileName = archiver::from_host(dir / "corpus.zip");
        std::filesystem::create_directories(dir / folder);
        za.BaseDir = archiver::from_host(dir / folder);
        za.Options.FlushBuffers = flush;
        za.OpenArchive(0);
        za.ExtractFiles("*.*", archiver::kAttrAllFiles, "");
        za.CloseArchive();
        return std::chrono::duration<double>(clock::now() - start).count();
    };
    double flushed = extract("flushed", true);
    auto t0 = clock::now();
    extract("ours", false);
    auto t1 = clock::now();
    fixtures::run("unzip -q -o corpus.zip -d theirs", dir.path());
    auto t2 = clock::now();
    double ours = std::chrono::duration<double>(t1 - t0).count();
    double theirs = std::chrono::duration<double>(t2 - t1).count();
    bool same = fixtures::run("diff -r corpus ours && diff -r corpus theirs", dir.path()).status == 0;
    std::printf("100 MB corpus: TZipArchiver %.3f s (%.3f s flushing each file), unzip %.3f s, ratio %.2f, outputs %s\n",
                ours, flushed, theirs, ours / theirs, same ? "identical" : "DIFFER");
    return same ? 0 : 1;
}
