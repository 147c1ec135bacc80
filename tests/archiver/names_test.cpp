// Names through an update: the bytes of names that other tools wrote, UTF-8 names, names that the
// OEM code page cannot carry, and colons inside file names.
#include <gtest/gtest.h>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "fixtures.h"
#include "platform/text.h"

using namespace archiver;
using namespace platform::literals;
using fixtures::run;
namespace fs = std::filesystem;

namespace {
std::string hex(std::string_view s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Every record's name as the file holds it: "central-flags central-name-hex local-flags
// local-name-hex" per item, in directory order.
constexpr const char* kRawNames = R"PY(
import sys, struct
data = open(sys.argv[1], 'rb').read()
end = data.rfind(b'PK\x05\x06')
count, size, offset = struct.unpack('<HII', data[end+10:end+20])
p = offset
for _ in range(count):
    flags = struct.unpack('<H', data[p+8:p+10])[0]
    n, e, c = struct.unpack('<HHH', data[p+28:p+34])
    lho = struct.unpack('<I', data[p+42:p+46])[0]
    name = data[p+46:p+46+n]
    lflags = struct.unpack('<H', data[lho+6:lho+8])[0]
    ln = struct.unpack('<H', data[lho+26:lho+28])[0]
    print('%04x %s %04x %s' % (flags & 0x800, name.hex(), lflags & 0x800, data[lho+30:lho+30+ln].hex()))
    p += 46 + n + e + c
)PY";

// Python's reading: the names it decodes, then its test of the whole archive.
constexpr const char* kPythonNames = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist(): print(i.filename)
print('testzip', z.testzip())
)PY";

struct StoredNames : ::testing::Test {
    fixtures::TempDir dir;
    TZipArchiver za;

    void SetUp() override {
        fixtures::write_file(dir / "raw.py", kRawNames);
        fixtures::write_file(dir / "names.py", kPythonNames);
        fs::create_directories(dir / "src");
        // The main window's design-time settings.
        za.SetCompressionMode(1);
        za.Options.StorePath = TZAStorePathMode::spNoPath;
        za.Options.OEMFileNames = true;
        za.Options.FlushBuffers = true;
    }
    std::string win(const std::string& name) const { return from_host(dir / name); }
    std::string raw_names(const std::string& zip) { return run(fixtures::python() + " raw.py " + zip, dir.path()).output; }
    std::string python_names(const std::string& zip) { return run(fixtures::python() + " names.py " + zip, dir.path()).output; }
    void add(const std::string& zip, const std::string& mask, int mode = 2) {
        za.FileName = win(zip);
        za.OpenArchive(mode);
        za.BaseDir = win("src");
        za.AddFiles(mask, kAttrAllFiles, "");
        za.CloseArchive();
        ASSERT_TRUE(za.CloseError().empty()) << za.CloseError();
    }
    void expect_peers_accept(const std::string& zip) {
        auto t = run("unzip -t " + zip, dir.path());
        EXPECT_EQ(t.status, 0) << t.output;
        EXPECT_EQ(t.output.find("mismatching"), std::string::npos) << t.output;
        EXPECT_NE(python_names(zip).find("testzip None"), std::string::npos) << python_names(zip);
    }
};

// Archives written elsewhere with UTF-8 names: Info-ZIP on Linux (raw bytes, no flag) and Python
// (flag bit 11). Adding a file leaves every old name byte for byte, central and local; the names
// read as Windows-1252 and extract under their own UTF-8 names.
TEST_F(StoredNames, Utf8NamesOfOtherToolsSurviveAnUpdate) {
    fs::create_directories(dir / "peer");
    fixtures::write_file(dir / "peer" / "ñandú.txt", "ave");
    fixtures::write_file(dir / "peer" / "Ωmega.txt", "griego");
    fixtures::write_file(dir / "peer" / "plain.txt", "ascii");
    fixtures::write_file(dir / "src" / "nuevo.txt", "nuevo");
    ASSERT_EQ(run("zip -q ../infozip.zip ñandú.txt Ωmega.txt plain.txt", dir / "peer").status, 0);
    ASSERT_EQ(run(fixtures::python() + " -c \"import zipfile\nwith zipfile.ZipFile('../python.zip','w') as z:\n"
                                       " [z.write(n) for n in ['ñandú.txt','Ωmega.txt','plain.txt']]\"",
                  dir / "peer")
                  .status,
              0);
    for (const std::string zip : {"infozip.zip", "python.zip"}) {
        SCOPED_TRACE(zip);
        const std::string before = raw_names(zip);
        const std::string listed = run("zipinfo -1 " + zip, dir.path()).output;
        ASSERT_NE(before.find("c3b1616e64c3ba"), std::string::npos) << before;  // "ñandú" in UTF-8
        add(zip, "nuevo.txt");
        const std::string after = raw_names(zip);
        EXPECT_EQ(after.substr(0, before.size()), before);
        EXPECT_EQ(after.substr(before.size()), "0000 " + hex("nuevo.txt") + " 0000 " + hex("nuevo.txt") + "\n");
        EXPECT_EQ(run("zipinfo -1 " + zip, dir.path()).output, listed + "nuevo.txt\n");
        expect_peers_accept(zip);

        TZipArchiver reader;
        reader.FileName = win(zip);
        reader.OpenArchive(0);
        EXPECT_EQ(reader.DirManager()->Items.ItemRef(0).StoredName, "ñandú.txt"_w);
        // No Windows-1252 letter for omega: shown with "?", yet extracted under its own name.
        EXPECT_EQ(reader.DirManager()->Items.ItemRef(1).StoredName, "?mega.txt");
        const fs::path out = dir / ("out-" + zip);
        fs::create_directories(out);
        reader.BaseDir = from_host(out);
        reader.ExtractFiles("*.*", kAttrAllFiles, "");
        EXPECT_EQ(fixtures::read_file(out / "ñandú.txt"), "ave");
        EXPECT_EQ(fixtures::read_file(out / "Ωmega.txt"), "griego");
        EXPECT_EQ(fixtures::read_file(out / "plain.txt"), "ascii");
        EXPECT_EQ(fixtures::read_file(out / "nuevo.txt"), "nuevo");
    }
}

// New names: what code page 850 holds goes in OEM bytes as before; "€" and "Œ" (which it lacks)
// go in UTF-8 with flag bit 11 in both headers instead of coming back as other letters.
TEST_F(StoredNames, NamesTheOemCodePageLacksAreStoredAsUtf8) {
    fixtures::write_file(dir / "src" / "año.txt", "1");
    fixtures::write_file(dir / "src" / "€uro.txt", "2");
    fixtures::write_file(dir / "src" / "Œuvre.txt", "3");
    add("new.zip", "*.txt", -1);
    const std::string raw = raw_names("new.zip");
    EXPECT_NE(raw.find("0000 61a46f2e747874 0000 61a46f2e747874\n"), std::string::npos) << raw;  // "año", OEM ñ = A4
    EXPECT_NE(raw.find("0800 " + hex("€uro.txt") + " 0800 " + hex("€uro.txt") + "\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("0800 " + hex("Œuvre.txt") + " 0800 " + hex("Œuvre.txt") + "\n"), std::string::npos) << raw;
    const std::string py = python_names("new.zip");
    EXPECT_NE(py.find("€uro.txt\n"), std::string::npos) << py;
    EXPECT_NE(py.find("Œuvre.txt\n"), std::string::npos) << py;
    expect_peers_accept("new.zip");

    // Read back, updated in place, and extracted: the same three names.
    fixtures::write_file(dir / "src" / "€uro.txt", "22");
    za.FileName = win("new.zip");
    za.OpenArchive(2);
    za.BaseDir = win("src");
    za.UpdateFiles("*.*", kAttrAllFiles, "");
    za.CloseArchive();
    EXPECT_EQ(raw_names("new.zip"), raw);
    TZipArchiver reader;
    reader.FileName = win("new.zip");
    reader.OpenArchive(0);
    std::vector<std::string> names;
    for (int i = 0; i < reader.DirManager()->Items.Count(); ++i) names.push_back(reader.DirManager()->Items.ItemRef(i).StoredName);
    EXPECT_EQ(names, (std::vector<std::string>{std::string("año.txt"_w), std::string("€uro.txt"_w), std::string("Œuvre.txt"_w)}));
    fs::create_directories(dir / "out");
    reader.BaseDir = win("out");
    reader.ExtractFiles("*.*", kAttrAllFiles, "");
    EXPECT_EQ(fixtures::read_file(dir / "out" / "€uro.txt"), "22");
    EXPECT_EQ(fixtures::read_file(dir / "out" / "Œuvre.txt"), "3");
}

// A colon inside a file name is part of the name (legal on Linux): "x:y.txt" and "y.txt" stay two
// items, stored with and without paths, and extract as two files.
TEST_F(StoredNames, AColonInsideANameIsNoDrive) {
    fixtures::write_file(dir / "src" / "x:y.txt", "con dos puntos");
    fixtures::write_file(dir / "src" / "y.txt", "sin");
    fixtures::write_file(dir / "src" / "d" / "q:z.txt", "en carpeta");
    fixtures::write_file(dir / "src" / "d" / "z.txt", "otro");
    struct Case {
        TZAStorePathMode mode;
        std::vector<std::string> names;
    };
    for (const auto& c : {Case{TZAStorePathMode::spRelativePath, {"x:y.txt", "y.txt", "d/q:z.txt", "d/z.txt"}},
                          Case{TZAStorePathMode::spNoPath, {"x:y.txt", "y.txt", "q:z.txt", "z.txt"}}}) {
        const std::string zip = c.mode == TZAStorePathMode::spNoPath ? "nopath.zip" : "relative.zip";
        za.Options.StorePath = c.mode;
        za.Options.Recurse = true;
        add(zip, "*.txt", -1);
        auto listed = run("zipinfo -1 " + zip, dir.path()).output;
        for (const auto& n : c.names) EXPECT_NE(listed.find(n + "\n"), std::string::npos) << zip << ": " << listed;
        expect_peers_accept(zip);

        TZipArchiver reader;
        reader.FileName = win(zip);
        reader.OpenArchive(0);
        EXPECT_EQ(reader.DirManager()->Items.Count(), 4) << zip;
        const fs::path out = dir / ("out-" + zip);
        fs::create_directories(out);
        reader.BaseDir = from_host(out);
        reader.Options.CreateDirs = c.mode == TZAStorePathMode::spRelativePath;
        reader.ExtractFiles("*.*", kAttrAllFiles, "");
        const std::string sub = c.mode == TZAStorePathMode::spRelativePath ? "d/" : "";
        EXPECT_EQ(fixtures::read_file(out / "x:y.txt"), "con dos puntos");
        EXPECT_EQ(fixtures::read_file(out / "y.txt"), "sin");
        EXPECT_EQ(fixtures::read_file(out / (sub + "q:z.txt")), "en carpeta");
        EXPECT_EQ(fixtures::read_file(out / (sub + "z.txt")), "otro");
    }
}

}  // namespace
