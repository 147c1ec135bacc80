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
    // One item's data as Python reads it by its (UTF-8) name.
    std::string python_read(const std::string& zip, const std::string& name) {
        return run(fixtures::python() + " -c \"import sys, zipfile\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("
                                        "sys.argv[2].encode('utf-8', 'surrogateescape').decode('utf-8')))\" " + zip + " '" + name + "'",
                   dir.path())
            .output;
    }
    void add(const std::string& zip, const std::string& mask, int mode = 2) {
        za.FileName = win(zip);
        za.OpenArchive(mode);
        za.BaseDir = win("src");
        za.AddFiles(mask, kAttrAllFiles, "");
        za.CloseArchive();
        ASSERT_TRUE(za.CloseError().empty()) << za.CloseError();
    }
    // "infozip.zip" (raw UTF-8 names from a Unix host) and "python.zip" (flag bit 11) of the files
    // "ñandú.txt", "Ωmega.txt" and "plain.txt" in "peer".
    void make_peer_archives() {
    fs::create_directories(dir / "peer");
    fixtures::write_file(dir / "peer" / "ñandú.txt", "ave");
    fixtures::write_file(dir / "peer" / "Ωmega.txt", "griego");
    fixtures::write_file(dir / "peer" / "plain.txt", "ascii");
    EXPECT_EQ(run("zip -q ../infozip.zip ñandú.txt Ωmega.txt plain.txt", dir / "peer").status, 0);
    EXPECT_EQ(run(fixtures::python() + " -c \"import zipfile\nwith zipfile.ZipFile('../python.zip','w') as z:\n"
                                       " [z.write(n) for n in ['ñandú.txt','Ωmega.txt','plain.txt']]\"",
                  dir / "peer")
                  .status,
              0);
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
    make_peer_archives();
    fixtures::write_file(dir / "src" / "nuevo.txt", "nuevo");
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

// A mask whose colon names no drive is taken as a whole path, and the walk it makes leads back to
// the same folder at every step; a link to a folder above does the same to any mask. Each walk
// ends: a colon mask adds nothing, and through the loop every file is added once.
TEST_F(StoredNames, EveryFolderIsWalkedOnceWhateverTheMask) {
    fixtures::write_file(dir / "src" / "g.txt", "g");
    fixtures::write_file(dir / "src" / "d" / "e" / "f.txt", "f");
    fs::create_directory_symlink("..", dir / "src" / "d" / "up");
    za.Options.StorePath = TZAStorePathMode::spRelativePath;
    za.Options.Recurse = true;
    for (const std::string mask : {"COM1:", "AB:C", "*:*", "a:b:c"}) {
        SCOPED_TRACE(mask);
        add("colon.zip", mask, -1);
        TZipArchiver reader;
        reader.FileName = win("colon.zip");
        reader.OpenArchive(0);
        EXPECT_EQ(reader.DirManager()->Items.Count(), 0);
    }
    add("loop.zip", "*.txt", -1);
    EXPECT_EQ(run("zipinfo -1 loop.zip", dir.path()).output, "g.txt\nd/e/f.txt\n");
}

// A host file literally named "??.txt" beside one that only shows so ("αβ.txt"): two items, each
// with its own data, also when added again.
TEST_F(StoredNames, ANameThatShowsLikeAnotherIsAnotherItem) {
    fixtures::write_file(dir / "src" / "??.txt", "literal");
    fixtures::write_file(dir / "src" / "αβ.txt", "griego");
    for (const int mode : {-1, 2}) {
        add("alike.zip", "*.*", mode);
        EXPECT_EQ(python_read("alike.zip", "??.txt"), "literal");
        EXPECT_EQ(python_read("alike.zip", "αβ.txt"), "griego");
        const std::string listed = python_names("alike.zip");
        EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3) << listed;  // the two and "testzip"
    }
}

// A changed file whose name another tool wrote in UTF-8 (Python with flag bit 11, Info-ZIP on Linux
// without it), updated in place: the item's name bytes stay exactly as they were, in both headers,
// and the new data is stored, also for a name that Windows-1252 cannot spell. Python's flag stays;
// Info-ZIP's names, whose records said "made on Unix", gain the flag with records of ours (made on
// a DOS host), so that readers still take the same bytes as UTF-8.
TEST_F(StoredNames, Utf8NamesOfOtherToolsKeepTheirBytesWhenTheirFilesAreUpdated) {
    make_peer_archives();
    fixtures::write_file(dir / "peer" / "ñandú.txt", "ave del sur");
    fixtures::write_file(dir / "peer" / "Ωmega.txt", "letra griega");
    for (const std::string zip : {"infozip.zip", "python.zip"}) {
        SCOPED_TRACE(zip);
        const std::string before = raw_names(zip);
        za.FileName = win(zip);
        za.OpenArchive(2);
        za.BaseDir = win("peer");
        za.UpdateFiles("*.*", kAttrAllFiles, "");
        za.CloseArchive();
        ASSERT_TRUE(za.CloseError().empty()) << za.CloseError();
        std::string expected = before;
        if (zip == "infozip.zip")
            for (const auto& name : {"ñandú.txt", "Ωmega.txt"}) {
                const std::string line = "0000 " + hex(name) + " 0000 " + hex(name) + "\n";
                expected.replace(expected.find(line), line.size(), "0800 " + hex(name) + " 0800 " + hex(name) + "\n");
            }
        EXPECT_EQ(raw_names(zip), expected);
        EXPECT_EQ(python_read(zip, "ñandú.txt"), "ave del sur");
        EXPECT_EQ(python_read(zip, "Ωmega.txt"), "letra griega");
        EXPECT_EQ(python_read(zip, "plain.txt"), "ascii");
        expect_peers_accept(zip);
    }
}

// A folder of names that Windows-1252 cannot spell (Greek, Japanese, in a folder so named too):
// every file is found by its own name, stored under its UTF-8 name with flag bit 11, never
// dropped or merged with another that shows alike ("??.txt"), and extracted back byte for byte;
// adding the folder again replaces each item instead of doubling it, and an update finds them.
TEST_F(StoredNames, HostNamesWithoutAWindows1252FormAreStoredInUtf8) {
    const std::vector<std::pair<std::string, std::string>> files{
        {"αβ.txt", "alfa beta"}, {"γδ.txt", "gamma delta"}, {"κλ.txt", "kappa lambda"}, {"新しい.txt", "atarashii"},
        {"café.txt", "cafe"},   {"plain.txt", "ascii"},     {"日本/ψ.txt", "psi"},     {"日本/x.txt", "equis"},
    };
    for (const auto& [name, content] : files) fixtures::write_file(dir / "src" / name, content);
    // With relative paths the folder's files go under it; without paths, under their own names.
    for (const bool tree : {true, false}) {
        const std::string zip = tree ? "tree.zip" : "flat.zip";
        SCOPED_TRACE(zip);
        za.Options.StorePath = tree ? TZAStorePathMode::spRelativePath : TZAStorePathMode::spNoPath;
        za.Options.Recurse = tree;
        add(zip, "*.*", -1);
        auto stored = [tree](const std::string& name) { return tree ? name : fs::path(name).filename().string(); };
        const std::string raw = raw_names(zip);
        const std::string py = python_names(zip);
        EXPECT_NE(raw.find("0800 " + hex("日本/") + " 0800 " + hex("日本/") + "\n"), std::string::npos) << raw;
        for (const auto& [name, content] : files) {
            const std::string n = stored(name);
            const bool ascii = std::all_of(n.begin(), n.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
            const std::string flag = ascii ? "0000 " : "0800 ";
            if (name != "café.txt") {
                EXPECT_NE(raw.find(flag + hex(stored(name)) + " " + flag + hex(stored(name)) + "\n"), std::string::npos)
                    << name << "\n" << raw;
            }
            EXPECT_NE(py.find(stored(name) + "\n"), std::string::npos) << name << "\n" << py;
            EXPECT_EQ(python_read(zip, stored(name)), content) << name;
        }
        expect_peers_accept(zip);
        TZipArchiver reader;
        reader.FileName = win(zip);
        reader.OpenArchive(0);
        EXPECT_EQ(reader.DirManager()->Items.Count(), 9);  // the eight files and the folder
        const fs::path out = dir / ("out-" + zip);
        fs::create_directories(out);
        reader.BaseDir = from_host(out);
        reader.Options.CreateDirs = tree;
        reader.ExtractFiles("*.*", kAttrAllFiles, "");
        reader.CloseArchive();
        for (const auto& [name, content] : files) EXPECT_EQ(fixtures::read_file(out / stored(name)), content) << name;

        // Added again, with one file changed: replaced in place, none doubled.
        fixtures::write_file(dir / "src" / "γδ.txt", "gamma delta 2");
        add(zip, "*.*");
        EXPECT_EQ(raw_names(zip), raw);
        EXPECT_EQ(python_read(zip, "γδ.txt"), "gamma delta 2");
        // Updated: the changed file is found under its own name.
        fixtures::write_file(dir / "src" / "γδ.txt", "gamma delta 3");
        za.FileName = win(zip);
        za.OpenArchive(2);
        za.BaseDir = win("src");
        za.UpdateFiles("*.*", kAttrAllFiles, "");
        za.CloseArchive();
        EXPECT_EQ(raw_names(zip), raw);
        EXPECT_EQ(python_read(zip, "γδ.txt"), "gamma delta 3");
        fixtures::write_file(dir / "src" / "γδ.txt", "gamma delta");
    }
    // Recursing by a mask, without adding the folders themselves: the files of such a folder are
    // found all the same.
    za.Options.StorePath = TZAStorePathMode::spRelativePath;
    za.Options.Recurse = true;
    za.FileName = win("files.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("src");
    za.AddFiles("*.txt", kAttrAllFiles & ~0x10, "");
    za.CloseArchive();
    for (const auto& [name, content] : files) EXPECT_EQ(python_read("files.zip", name), content) << name;
    const std::string listed = python_names("files.zip");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 9) << listed;  // the eight and "testzip"
}

// A host name that is not UTF-8 at all has no name to be stored under: it is a failure of that
// item, through the failure event, and the other files are added.
TEST_F(StoredNames, ANameThatIsNotUtf8FailsAsAnItem) {
    fixtures::write_file(dir / "src" / "ok.txt", "ok");
    fixtures::write_file(dir / "src" / "\xff\xfe.txt", "latin");
    fixtures::write_file(dir / "src" / "\xfe\xff.txt", "other");
    std::vector<std::string> failed;
    za.OnProcessFileFailure = [&](TZABaseArchiver&, const std::string& name, TZAProcessOperation, int, int,
                                  const std::string&, TZAAction& action) {
        failed.push_back(name);
        action = action::kSkip;
    };
    add("bad.zip", "*.*", -1);
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{win("src") + "\\\xfe\xff.txt", win("src") + "\\\xff\xfe.txt"}));
    TZipArchiver reader;
    reader.FileName = win("bad.zip");
    reader.OpenArchive(0);
    ASSERT_EQ(reader.DirManager()->Items.Count(), 1);
    EXPECT_EQ(reader.DirManager()->Items.ItemRef(0).StoredName, "ok.txt");
}

}  // namespace
