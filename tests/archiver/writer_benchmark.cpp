// Writing speed against Info-ZIP zip, side by side in one run: creating an archive of a 100 MB
// mixed corpus at the fastest level, and updating one small item at the end of a 100 MB archive.
// Not a test: run it by hand (archiver_writer_benchmark) and read the ratios.
#include <chrono>
#include <cstdio>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "fixtures.h"

namespace {
using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// Mixed content: compressible text and incompressible noise.
std::string noise(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}
}  // namespace

int main() {
    fixtures::TempDir dir;
    for (int i = 0; i < 20; ++i)
        fixtures::write_file(dir / ("corpus/f" + std::to_string(i) + ".dat"),
                             i % 4 == 3 ? noise(5'000'000, 100 + i) : fixtures::sample_content(5'000'000, 100 + i));
    fixtures::write_file(dir / "corpus/zz_state.tcp", "state 1");

    archiver::TZipArchiver za;
    za.SetCompressionLevel(archiver::TZACompressionLevel::clFastest);
    za.Options.StorePath = archiver::TZAStorePathMode::spNoPath;
    za.Options.FlushBuffers = false;  // zip does not flush either
    auto t0 = clock_type::now();
    za.FileName = archiver::from_host(dir / "ours.zip");
    za.OpenArchive(-1);
    za.BaseDir = archiver::from_host(dir / "corpus");
    za.AddFiles("*.*", archiver::kAttrAllFiles, "");
    za.CloseArchive();
    const double ours_create = seconds_since(t0);
    t0 = clock_type::now();
    fixtures::run("zip -q -1 -j ../theirs.zip *", dir / "corpus");
    const double theirs_create = seconds_since(t0);
    const bool created = fixtures::run("unzip -tq ours.zip", dir.path()).status == 0;

    // One small item at the end, rewritten: only the tail is written again here; zip copies it all.
    fixtures::write_file(dir / "corpus/zz_state.tcp", "state 2, a little longer");
    t0 = clock_type::now();
    za.FileName = archiver::from_host(dir / "ours.zip");
    za.OpenArchive(2);
    za.BaseDir = archiver::from_host(dir / "corpus");
    za.UpdateFiles("zz_state.tcp", archiver::kAttrAllFiles, "");
    za.CloseArchive();
    const double ours_update = seconds_since(t0);
    t0 = clock_type::now();
    fixtures::run("zip -q -1 -j ../theirs.zip zz_state.tcp", dir / "corpus");
    const double theirs_update = seconds_since(t0);
    const bool updated = fixtures::run("unzip -tq ours.zip && unzip -p ours.zip zz_state.tcp | grep -q 'state 2'", dir.path()).status == 0;

    std::printf("create 100 MB at clFastest: TZipArchiver %.3f s, zip -1 %.3f s, ratio %.2f (%s)\n", ours_create,
                theirs_create, ours_create / theirs_create, created ? "unzip -t ok" : "FAILED");
    std::printf("update one small item at the end: TZipArchiver %.4f s, zip %.4f s, ratio %.3f (%s)\n", ours_update,
                theirs_update, ours_update / theirs_update, updated ? "unzip -t ok" : "FAILED");
    return created && updated ? 0 : 1;
}
