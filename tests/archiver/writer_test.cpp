// The writing half of the archive component: adding by masks, storing items, rewriting archives
// in place, failures answered with retry, skip or abort, and the archives as the peer tools read
// them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"
#include "fixtures.h"
#include "platform/fileattr.h"
#include "platform/text.h"
#include "scripted_prompts.h"

using namespace archiver;
using fixtures::run;
namespace fs = std::filesystem;

namespace {
// Exposes the steps and the ZIP64 threshold that the tests drive directly.
class TestArchiver : public TZipArchiver {
public:
    using TZABaseArchiver::AddFileList;
    // Lowering this threshold lets a test reach the ZIP64 paths with files of a few kilobytes. At
    // 1000, a 3000-byte item already counts as too big for the 32-bit fields, so no multi-gigabyte
    // file is needed.
    void SetZip64Threshold(std::uint64_t limit) { zip64_threshold_ = limit; }
};

// The main window's design-time settings.
void client_settings(TZABaseArchiver& za) {
    // These settings are shared by the Failures and PeerUpdate cases, so the archives they update
    // are written the way the client writes them. That means fastest level, mode 1, names without
    // paths, OEM names and flushed buffers.
    za.SetCompressionLevel(TZACompressionLevel::clFastest);
    za.SetCompressionMode(1);
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    za.Options.OEMFileNames = true;
    za.Options.FlushBuffers = true;
    // With ZIP64 off, an item that would need it is refused before any of its bytes is written, as
    // the second half of Zip64ValuesFromAThreshold shows.
    za.SetZip64Mode(TZip64Mode::zmDisabled);
}

// Checks an archive the way Python reads it: testzip (with the password), every local header
// against its directory record, the items back to back with nothing between them and the
// directory right after the last one. Prints "name<TAB>size<TAB>sha1" per item, then "ok".
constexpr const char* kChecker = R"PY(
import sys, struct, zipfile, hashlib
path = sys.argv[1]
pw = sys.argv[2].encode('cp1252') if len(sys.argv) > 2 and sys.argv[2] else None
data = open(path, 'rb').read()
zf = zipfile.ZipFile(path)
if pw: zf.setpassword(pw)
bad = zf.testzip()
if bad: sys.exit('testzip: ' + bad)
infos = sorted(zf.infolist(), key=lambda i: i.header_offset)
pos = infos[0].header_offset if infos else zf.start_dir
for i in infos:
    o = i.header_offset
    if o != pos: sys.exit('gap before %s: %d != %d' % (i.filename, o, pos))
    sig, ver, flags, method, t, d, crc, csize, usize, nlen, elen = struct.unpack('<IHHHHHIIIHH', data[o:o+30])
    if sig != 0x04034b50: sys.exit('no local header: ' + i.filename)
    name = data[o+30:o+30+nlen]
    extra = data[o+30+nlen:o+30+nlen+elen]
    if usize == 0xFFFFFFFF or csize == 0xFFFFFFFF:
        k = 0
        found = False
        while k + 4 <= len(extra):
            eid, esz = struct.unpack('<HH', extra[k:k+4])
            if eid == 1:
                usize, csize = struct.unpack('<QQ', extra[k+4:k+20]); found = True
            k += 4 + esz
        if not found: sys.exit('saturated sizes without a ZIP64 extra: ' + i.filename)
    dostime = (i.date_time[3] << 11) | (i.date_time[4] << 5) | (i.date_time[5] // 2)
    if not (flags & 8):
        if (crc, csize, usize) != (i.CRC, i.compress_size, i.file_size):
            sys.exit('local sizes differ: %s %r %r' % (i.filename, (crc, csize, usize), (i.CRC, i.compress_size, i.file_size)))
    if (ver, flags, method, t) != (i.extract_version, i.flag_bits, i.compress_type, dostime):
        sys.exit('local fields differ: %s %r %r' % (i.filename, (ver, flags, method, t), (i.extract_version, i.flag_bits, i.compress_type, dostime)))
    if name.decode('cp437') != i.orig_filename and not (i.flag_bits & 0x800):
        sys.exit('local name differs: ' + i.filename)
    pos = o + 30 + nlen + elen + i.compress_size
    if flags & 8:
        pos += 16 if data[pos:pos+4] == b'PK\x07\x08' else 12
if pos != zf.start_dir: sys.exit('bytes between the last item and the directory: %d != %d' % (pos, zf.start_dir))
for i in zf.infolist():
    body = b'' if i.is_dir() else zf.read(i)
    print('%s\t%d\t%s' % (i.filename, len(body), hashlib.sha1(body).hexdigest()))
print('ok')
)PY";

// Each test gets a fresh temporary folder, its own scripted prompts and its own archiver. The
// prompts are held by shared pointer, so the test can preload answers and read back the dialogs
// the archiver showed.
struct Writing : ::testing::Test {
    fixtures::TempDir dir;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    TestArchiver za;

    // The prompts are installed before any archiver call, so no dialog can wait for a person.
    // check.py is written into the temporary folder because python_check runs it by that relative
    // name from there.
    void SetUp() override {
        za.SetPrompts(prompts);
        fixtures::write_file(dir / "check.py", kChecker);
        fs::create_directories(dir / "src");
    }
    // Archiver properties such as FileName and BaseDir take the archiver's own path form from
    // win(). Filesystem calls take host paths from src().
    std::string win(const std::string& name) const { return from_host(dir / name); }
    fs::path src(const std::string& name) const { return dir / "src" / name; }

    // Python's view of an archive: one line per item and "ok", or the reason it is refused.
    std::string python_check(const fs::path& zip, const std::string& password = {}) {
        // An empty password still reaches the checker as an empty second argument, which it reads
        // as no password. Standard error is merged into the output so a refusal's reason reaches
        // the failure message.
        auto r = run(fixtures::python() + " check.py '" + zip.string() + "' '" + password + "' 2>&1", dir.path());
        // The checker prints "ok" only on success, so the "FAILED " prefix makes a refusal obvious
        // in every EXPECT message that shows the result.
        return r.status == 0 ? r.output : "FAILED " + r.output;
    }
    // The line of one item in python_check's output.
    static std::string line_of(const std::string& check, const std::string& name) {
        // The tab after the name keeps "a.txt" from matching a line that only starts with
        // "a.txt.". The result runs from the first match to the end of its line, and is empty when
        // the name is absent.
        auto p = check.find(name + "\t");
        if (p == std::string::npos) return {};
        return check.substr(p, check.find('\n', p) - p);
    }
    // Every peer tool tests the archive; Python's view is returned.
    std::string all_tools_pass(const fs::path& zip, const std::string& password = {}) {
        // Each tool's result is checked with EXPECT rather than ASSERT, so all four tools run and
        // report even if one of them refuses the archive.
        const std::string z = "'" + zip.string() + "'";
        // unzip is given -P only when there is a password. 7zz below always gets -p, which is
        // empty for unencrypted archives.
        auto u = run(password.empty() ? "unzip -t " + z : "unzip -t -P '" + password + "' " + z);
        EXPECT_EQ(u.status, 0) << u.output;
        auto s = run("7zz t -p'" + password + "' " + z);
        EXPECT_EQ(s.status, 0) << s.output;
        // bsdtar extracts every item to standard output, and the output is discarded, so only its
        // exit status counts.
        auto b = run(password.empty() ? "bsdtar -xOf " + z + " >/dev/null"
                                      : "bsdtar --passphrase '" + password + "' -xOf " + z + " >/dev/null");
        EXPECT_EQ(b.status, 0) << b.output;
        auto p = python_check(zip, password);
        EXPECT_NE(p.find("ok\n"), std::string::npos) << p;
        return p;
    }

    // Every test creates an archive with OpenArchive(-1), reads with 0 and changes an existing one
    // with 2. BaseDir is set after opening, in the same order as everywhere else.
    void create_with(const std::string& zip, const std::string& mask) {
        za.FileName = win(zip);
        za.OpenArchive(-1);
        za.BaseDir = win("src");
        za.AddFiles(mask, kAttrAllFiles, "");
        za.CloseArchive();
        // A non-empty CloseError means the final write failed even though no exception reached the
        // test.
        EXPECT_TRUE(za.CloseError().empty()) << za.CloseError();
    }

    // A separate archiver reads the closed file, so the names come from the file on disk, not from
    // the session that wrote it.
    std::vector<std::string> names_in(const std::string& zip) {
        TZipArchiver reader;
        reader.FileName = win(zip);
        reader.OpenArchive(0);
        return names_of(reader);
    }
    // The names of an archive as the archiver that holds it open wrote them (nobody else may read
    // it meanwhile).
    static std::vector<std::string> names_of(const TZABaseArchiver& a) {
        // The names come from the directory manager in its item order. Before CloseArchive this
        // includes items that are still pending, which MasksExclusionsAndNoCompression relies on.
        std::vector<std::string> names;
        for (int i = 0; i < a.DirManager()->Items.Count(); ++i) names.push_back(a.DirManager()->Items.ItemRef(i).StoredName);
        return names;
    }
};

using fixtures::random_bytes;

// ---------------------------------------------------------------------------------------------
struct StoreCase {
    // Compression mode passed to SetCompressionMode; it also chooses the chunk size in the test
    // body.
    int mode;
    // An empty password means no encryption, both for the archiver and for the checker.
    std::string password;
    TZip64Mode zip64;
};

class Storing : public Writing, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(Storing, EveryToolReadsWhatIsWritten) {
    const auto& c = GetParam();
    // The chunk follows the mode. Modes 1 to 3 give 524288 bytes, modes 7 and above give 1572864,
    // and the rest give 1048576. So mode 6 uses 1048576 and mode 9 uses 1572864.
    const std::size_t chunk = c.mode >= 1 && c.mode <= 3 ? 524288 : c.mode >= 7 ? 1572864 : 1048576;
    fixtures::write_file(src("empty.txt"), "");
    fixtures::write_file(src("small.txt"), "hola");
    // Three files sit at one byte below, exactly at and one byte above the chunk size, to hit each
    // boundary of the chunked coder. The one above is random, so it does not shrink.
    fixtures::write_file(src("edge_below.txt"), fixtures::sample_content(chunk - 1, 1));
    fixtures::write_file(src("edge_exact.txt"), fixtures::sample_content(chunk, 2));
    fixtures::write_file(src("edge_above.bin"), random_bytes(chunk + 1, 3));
    fs::create_directories(src("sub"));
    fixtures::write_file(src("sub/inner.txt"), fixtures::sample_content(5000, 4));
    za.SetCompressionMode(c.mode);
    za.Password = c.password;
    za.SetZip64Mode(c.zip64);
    // Relative paths are needed here so that sub/ and sub/inner.txt appear under their folder
    // names, as checked below.
    za.Options.StorePath = TZAStorePathMode::spRelativePath;
    create_with("out.zip", "*.*");

    auto check = all_tools_pass(dir / "out.zip", c.password);
    // An empty file must come back with size 0 and the digest of no data from every tool's point
    // of view.
    EXPECT_EQ(line_of(check, "empty.txt"), "empty.txt\t0\tda39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_NE(line_of(check, "sub/inner.txt"), "");
    // With relative paths, the folder itself is stored as its own "sub/" entry.
    EXPECT_NE(line_of(check, "sub/"), "");
    // zipinfo reports an empty item as stored. With a password its compressed size is only the
    // 12-byte encryption header that precedes even empty data.
    auto info = run("zipinfo -v '" + (dir / "out.zip").string() + "' empty.txt");
    EXPECT_NE(info.output.find("compression method:                             none (stored)"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find(c.password.empty() ? "compressed size:                                0 bytes"
                                                  : "compressed size:                                12 bytes"),
              std::string::npos)
        << info.output;
    if (c.zip64 == TZip64Mode::zmAlways) {
        // The offsets read are those of the first local header, at offset 0, since no stub comes
        // before it. Byte 4 is the low byte of the version needed, bytes 18 and 22 are the 32-bit
        // sizes, and bytes 28–29 are the extra field length.
        auto raw = fixtures::read_bytes(dir / "out.zip");
        // Every local header: version 45, saturated sizes, the 20-byte extra field.
        EXPECT_EQ(raw[4], 45);
        EXPECT_EQ(load_le32(raw.data() + 18), 0xFFFFFFFFu);
        EXPECT_EQ(load_le32(raw.data() + 22), 0xFFFFFFFFu);
        EXPECT_EQ(load_le16(raw.data() + 28), 20);
    }
}

// The cases cover stored and deflated modes 0, 1, 6 and 9, encryption with modes 0 and 1, and
// ZIP64 forced both with and without a password. Mode 6 also runs under zmAuto, where these small
// files never need ZIP64.
INSTANTIATE_TEST_SUITE_P(Modes, Storing,
                         ::testing::Values(StoreCase{0, "", TZip64Mode::zmDisabled}, StoreCase{1, "", TZip64Mode::zmDisabled},
                                           StoreCase{6, "", TZip64Mode::zmAuto}, StoreCase{9, "", TZip64Mode::zmDisabled},
                                           StoreCase{1, "clave", TZip64Mode::zmDisabled},
                                           StoreCase{0, "s3cr3t", TZip64Mode::zmDisabled},
                                           StoreCase{1, "", TZip64Mode::zmAlways},
                                           StoreCase{6, "clave", TZip64Mode::zmAlways}));

TEST_F(Writing, EncryptionHeaderCarriesTheCrcAndNamesAreOem) {
    // The name is a Windows-1252 byte string, and to_host below gives its host form, so the file
    // on disk carries the same name.
    const std::string name = std::string("a\xF1o.txt");  // "año.txt" in Windows-1252
    fixtures::write_file(dir / "src" / to_host(name).filename(), "contenido");
    za.Password = "pw";
    create_with("enc.zip", "*.txt");
    // The password goes to the checker so testzip can decrypt every item. Its output lists names
    // in UTF-8, which is why the expected line uses the UTF-8 bytes.
    auto check = python_check(dir / "enc.zip", "pw");
    EXPECT_NE(line_of(check, "a\xC3\xB1o.txt"), "") << check;  // cp850 name read back as "año.txt"
    // A wrong password must make unzip fail, which shows the item is really encrypted and that the
    // wrong key is rejected.
    auto wrong = run("unzip -t -P wrong '" + (dir / "enc.zip").string() + "'");
    EXPECT_NE(wrong.status, 0);
}

// ---------------------------------------------------------------------------------------------
TEST_F(Writing, MasksExclusionsAndNoCompression) {
    fixtures::write_file(src("a.txt"), fixtures::sample_content(4000, 1));
    fixtures::write_file(src("b.log"), fixtures::sample_content(4000, 2));
    fixtures::write_file(src("c.dat"), fixtures::sample_content(4000, 3));
    fs::create_directories(src("deep/er"));
    fixtures::write_file(src("deep/d.txt"), "d");
    fixtures::write_file(src("deep/er/e.txt"), "e");
    fixtures::write_file(src("deep/er/f.log"), "f");
    za.Options.StorePath = TZAStorePathMode::spRelativePath;
    // Items matching a no-compression mask are stored as they are, which the size check on c.dat
    // confirms below.
    za.SetNoCompressionMasks({"*.dat"});
    za.FileName = win("src/self.zip");  // the archive lies in the folder that is added
    za.OpenArchive(-1);
    za.BaseDir = win("src");

    // A wildcard mask with recursion takes the files of the subfolders, not the folders themselves.
    za.AddFiles("*.txt", kAttrAllFiles & ~0x10, "");
    // Clearing bit 0x10 from the attribute mask leaves folder entries out. The list shows root
    // files before those of subfolders, in the order they are added.
    EXPECT_EQ(names_of(za), (std::vector<std::string>{"a.txt", "deep/d.txt", "deep/er/e.txt"}));
    // Everything but the logs, with an exclusion mask; the archive never adds itself.
    za.AddFiles("*.*", kAttrAllFiles, "*.log");
    // With the full attribute mask, folders such as "deep/" are added too. a.txt is already
    // pending, so it is replaced in place.
    auto names = names_of(za);
    EXPECT_EQ(std::count(names.begin(), names.end(), "self.zip"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "b.log"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "deep/er/f.log"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "c.dat"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "deep/"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a.txt"), 1);  // replaced, not doubled
    // An absolute mask without wildcards adds exactly that file.
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    // An absolute path in the archiver's form, with spNoPath set just before, stores the file as
    // plain "f.log". This lets it in even though the earlier "*.log" exclusion kept deep/er/f.log
    // out.
    za.AddFiles(win("src/deep/er/f.log"), kAttrAllFiles, "");
    za.CloseArchive();
    // The archive is read back only after CloseArchive, so the count reflects what reached the
    // file.
    names = names_in("src/self.zip");
    EXPECT_EQ(std::count(names.begin(), names.end(), "f.log"), 1);

    TZipArchiver reader;
    reader.FileName = win("src/self.zip");
    reader.OpenArchive(0);
    TZAArchiveItem item;
    ASSERT_TRUE(reader.FindFirst("c.dat", item, kAttrListing));
    // A compressed size equal to the 4000-byte source shows c.dat was stored. a.txt holds the same
    // kind of sample text and does shrink.
    EXPECT_EQ(item.CompressedSize, 4000);  // stored by the no-compression mask
    ASSERT_TRUE(reader.FindFirst("a.txt", item, kAttrListing));
    EXPECT_LT(item.CompressedSize, 4000);
    all_tools_pass(dir / "src/self.zip");
}

TEST_F(Writing, ExclusionMaskForms) {
    // Each file's content is its own name, so no two files are identical and none is empty.
    for (auto n : {"a.txt", "b.log", "deep/d.txt", "deep/er/e.txt", "deep/er/f.log"}) {
        fs::create_directories(src(n).parent_path());
        fixtures::write_file(src(n), n);
    }
    za.Options.StorePath = TZAStorePathMode::spRelativePath;
    struct Case {
        std::string exclusion;
        std::vector<std::string> kept;
    };
    // The expected lists are sorted. A bare mask such as "*.log" matches at every depth. A folder
    // name drops the folder and all it holds. An absolute path ending in "*.*" keeps the folder
    // entry but drops everything inside it, including deep/er/. A relative "deep\*.txt" matches
    // under BaseDir at any depth below deep.
    const std::vector<Case> cases{
        {"*.log", {"a.txt", "deep/", "deep/d.txt", "deep/er/", "deep/er/e.txt"}},
        {"deep", {"a.txt", "b.log"}},
        {win("src") + "\\deep\\*.*", {"a.txt", "b.log", "deep/"}},  // what is inside the folder
        {"deep\\*.txt", {"a.txt", "b.log", "deep/", "deep/er/", "deep/er/f.log"}},
    };
    int k = 0;
    for (const auto& c : cases) {
        // Each case writes its own archive, x0.zip to x3.zip, so no case sees another case's
        // items.
        const std::string zip = "x" + std::to_string(k++) + ".zip";
        za.FileName = win(zip);
        za.OpenArchive(-1);
        za.BaseDir = win("src");
        za.AddFiles("*.*", kAttrAllFiles, c.exclusion);
        za.CloseArchive();
        auto names = names_in(zip);
        // Only the set of names is compared, so the order of addition does not matter.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.kept) << c.exclusion;
    }
}

TEST_F(Writing, OverwriteRulesAndStoreFileEvent) {
    // A fixed even time: two writes in a row may fall into two DOS two-second steps.
    const std::time_t when = 1'700'000'000;
    // The mtime is set right after writing, so the first stored item carries the fixed time that
    // the cases below compare against.
    fixtures::write_file(src("x.txt"), "first");
    platform::set_file_mtime(src("x.txt"), when);
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    za.FileName = win("o.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("src");
    za.AddFiles("x.txt", kAttrAllFiles, "");
    // New content, so a replacement shows up as a change of CRC.
    fixtures::write_file(src("x.txt"), "second version");

    struct Case {
        TZAOverwriteMode mode;
        std::time_t file_time;
        bool replaced;
    };
    // The CRC is taken from the pending item before any close, since the whole test works within
    // one open session.
    std::uint32_t stored_crc = za.DirManager()->Items.ItemRef(0).Crc32;
    // The cases are checked in order. omNever keeps the item even against a newer file. omIfNewer
    // keeps it at equal time. omIfOlder keeps it against a newer file. omIfNewer replaces it only
    // once the file is 100 s newer. After the last case the item holds "second version".
    for (auto c : {Case{TZAOverwriteMode::omNever, when + 100, false}, Case{TZAOverwriteMode::omIfNewer, when, false},
                   Case{TZAOverwriteMode::omIfOlder, when + 100, false}, Case{TZAOverwriteMode::omIfNewer, when + 100, true}}) {
        platform::set_file_mtime(src("x.txt"), c.file_time);
        za.Options.OverwriteMode = c.mode;
        za.AddFiles("x.txt", kAttrAllFiles, "");
        // Every outcome keeps exactly one item, so a kept or replaced file never leaves a second
        // entry of the same name.
        ASSERT_EQ(za.DirManager()->Items.Count(), 1);
        EXPECT_EQ(za.DirManager()->Items.ItemRef(0).Crc32 != stored_crc, c.replaced) << static_cast<int>(c.mode);
    }
    // omPrompt with the default dialog: "No" keeps the item.
    fixtures::write_file(src("x.txt"), "third");
    za.Options.OverwriteMode = TZAOverwriteMode::omPrompt;
    // omPrompt asks through the installed prompts, and the single scripted "No" is the answer to
    // that dialog.
    prompts->answers = {TZAButton::No};
    std::uint32_t before = za.DirManager()->Items.ItemRef(0).Crc32;
    za.AddFiles("x.txt", kAttrAllFiles, "");
    EXPECT_EQ(za.DirManager()->Items.ItemRef(0).Crc32, before);
    // Exactly one dialog shows that the prompt was asked once, for the one file that matched.
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_NE(prompts->shown[0].text.find("Overwrite file \"x.txt\""), std::string::npos) << prompts->shown[0].text;

    // A refused confirmation adds nothing and raises nothing.
    fixtures::write_file(src("refused.txt"), "no");
    std::vector<std::pair<std::string, int>> asked;
    // The handler records each name and operation, then refuses, so the test can check what the
    // confirmation is asked about.
    za.OnConfirmProcessFile = [&](TZABaseArchiver&, const std::string& name, TZAProcessOperation op, bool& confirm) {
        asked.emplace_back(name, op);
        confirm = false;
    };
    za.AddFiles("refused.txt", kAttrAllFiles, "");
    // The handler is cleared at once, so the later AddFiles in this test are not refused.
    za.OnConfirmProcessFile = nullptr;
    EXPECT_EQ(za.DirManager()->Items.Count(), 1);
    ASSERT_EQ(asked.size(), 1u);
    // The confirmation receives the full source path in the archiver's form, BaseDir joined with a
    // backslash, not the stored name.
    EXPECT_EQ(asked[0].first, win("src") + "\\refused.txt");
    EXPECT_EQ(asked[0].second, op::kAdd);

    // A handler of OnStoreFile renames the stored item; the source stays the file.
    za.OnStoreFile = [](TZABaseArchiver&, std::string& name, std::uint32_t&, std::string& comment) {
        // The backslash in the new name is stored as a forward slash, as the names_in check below
        // expects. x.txt itself stays, because the new item has a different name.
        name = "renamed\\y.txt";
        comment = "nota";
    };
    za.AddFiles("x.txt", kAttrAllFiles, "");
    za.CloseArchive();
    EXPECT_EQ(names_in("o.zip"), (std::vector<std::string>{"x.txt", "renamed/y.txt"}));
    auto check = python_check(dir / "o.zip");
    // The size 5 is the length of "third", the content x.txt held at that point, so the renamed
    // item carries the source file's data. The first 16 characters are the name, a tab, the size
    // and a tab.
    EXPECT_EQ(line_of(check, "renamed/y.txt").substr(0, 16), "renamed/y.txt\t5\t") << check;
}

// ---------------------------------------------------------------------------------------------
// An archive of three items written by this archiver, and a big file that fails while it is
// being coded: a progress handler cuts the file after its first chunk, so the read comes short
// after bytes of the item were already written.
struct FailureCase {
    // The button the scripted prompt gives to the single failure dialog.
    TZAButton answer;
    // When true, an older 7-byte big.bin is already in the archive, so the failing write is an
    // update rather than a new item.
    bool big_is_update;
};

class Failures : public Writing, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, RetrySkipAndAbortWhileWriting) {
    const auto c = GetParam();
    client_settings(za);
    for (auto n : {"a.txt", "b.txt", "c.txt"}) fixtures::write_file(src(n), std::string("old ") + n);
    if (c.big_is_update) fixtures::write_file(src("big.bin"), "old big");
    create_with("f.zip", "*.*");
    // The exact bytes and names before the update, which an abort must leave unchanged.
    const auto before = fixtures::read_bytes(dir / "f.zip");
    const auto listing_before = names_in("f.zip");

    // The data is three full 524288-byte chunks plus 100 bytes, and random so it does not
    // compress. Cutting the file to 700000 after the first chunk leaves the coder expecting more
    // than it can read.
    const std::string big = random_bytes(3 * 524288 + 100, 9);
    fixtures::write_file(src("big.bin"), big);
    fixtures::write_file(src("new.txt"), "new file");
    bool cut = false;
    za.OnFileProgress = [&](TZABaseArchiver&, const std::string& name, double progress, TZAProcessOperation, TZAProgressPhase ph,
                            bool&) {
        // The cut happens only once, on the first running-phase progress report for big.bin with
        // some progress. So a Retry reads the shortened file without being cut again.
        if (!cut && name.find("big.bin") != std::string::npos && ph == phase::kRunning && progress > 0) {
            cut = true;
            // The file shrinks below the size recorded when it was queued, so the read comes up
            // short after part of the item is already written.
            fs::resize_file(src("big.bin"), 700000);
        }
    };
    prompts->answers = {c.answer};
    za.FileName = win("f.zip");
    // Mode 2 opens the existing archive for changes. The first AddFiles is queued in a batch, so
    // the failure happens during EndUpdate.
    za.OpenArchive(2);
    za.BaseDir = win("src");
    // Stays -1 unless an EZAException escapes, which only the Abort answer is expected to cause.
    int raised = -1;
    try {
        za.BeginUpdate();
        za.AddFiles("big.bin", kAttrAllFiles, "");
        za.AddFiles("new.txt", kAttrAllFiles, "");
        za.EndUpdate();
    } catch (const EZAException& e) {
        raised = e.NativeError();
    }
    // Both cases end in a single dialog, so a Retry succeeds on its second attempt without a
    // second prompt.
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_NE(prompts->shown[0].text.find("File processing error, possibly disk is full"), std::string::npos);
    EXPECT_NE(prompts->shown[0].text.find("Invalid compressed size"), std::string::npos) << prompts->shown[0].text;

    if (c.answer == TZAButton::Abort) {
        // Abort raises native error 34 and leaves the file byte-identical. The session's item list
        // returns to the names it had before the batch.
        EXPECT_EQ(raised, 34);
        EXPECT_EQ(fixtures::read_bytes(dir / "f.zip"), before);
        std::vector<std::string> now;
        for (int i = 0; i < za.DirManager()->Items.Count(); ++i) now.push_back(za.DirManager()->Items.ItemRef(i).StoredName);
        EXPECT_EQ(now, listing_before);
        za.CloseArchive();
        return;
    }
    // Retry and Ignore both finish without an exception, and the other items plus new.txt are
    // written.
    EXPECT_EQ(raised, -1);
    za.CloseArchive();
    auto check = all_tools_pass(dir / "f.zip");
    EXPECT_NE(line_of(check, "new.txt"), "") << check;
    EXPECT_NE(line_of(check, "a.txt"), "") << check;
    // Retry reads the file again at its new length of 700000. Ignore keeps the old 7-byte "old
    // big" item when there was one, and otherwise leaves big.bin out.
    if (c.answer == TZAButton::Retry) {
        EXPECT_EQ(line_of(check, "big.bin").substr(0, 15), "big.bin\t700000\t") << check;
    } else if (c.big_is_update) {
        EXPECT_EQ(line_of(check, "big.bin").substr(0, 10), "big.bin\t7\t") << check;  // the old version
    } else {
        EXPECT_EQ(line_of(check, "big.bin"), "") << check;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, Failures,
                         ::testing::Values(FailureCase{TZAButton::Retry, false}, FailureCase{TZAButton::Ignore, false},
                                           FailureCase{TZAButton::Ignore, true}, FailureCase{TZAButton::Abort, true},
                                           FailureCase{TZAButton::Abort, false}),
                         [](const auto& info) {
                             // Test names combine the answer with New or Update, for example
                             // IgnoreUpdate.
                             const char* answer = info.param.answer == TZAButton::Retry    ? "Retry"
                                                  : info.param.answer == TZAButton::Ignore ? "Ignore"
                                                                                           : "Abort";
                             return std::string(answer) + (info.param.big_is_update ? "Update" : "New");
                         });

TEST_F(Writing, AMissingSourceIsReportedUnderTheComponentName) {
    // The component name prefixes the dialog text, as the exact message below shows.
    za.Name = "ZipArchiver1";
    fixtures::write_file(src("gone.txt"), "pronto no estara");
    za.FileName = win("m.zip");
    za.OpenArchive(-1);
    za.BaseDir = win("src");
    // The file is queued inside a batch and removed before EndUpdate, so opening it fails only
    // when the batch is written.
    za.BeginUpdate();
    za.AddFiles("gone.txt", kAttrAllFiles, "");
    fs::remove(src("gone.txt"));
    prompts->answers = {TZAButton::Ignore};
    za.EndUpdate();
    ASSERT_EQ(prompts->shown.size(), 1u);
    // The native error is padded to five digits in the message.
    EXPECT_EQ(prompts->shown[0].text, "ZipArchiver1: Cannot open file \"" + win("src") +
                                          "\\gone.txt\" - Native error: 00033. File processing error, possibly disk is full");
    za.CloseArchive();
    // With Ignore, the item that could not be read is dropped, and the archive closes with no
    // items.
    EXPECT_TRUE(names_in("m.zip").empty());
}

TEST_F(Writing, SkippedMoveKeepsOldRecordAndSource) {
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    fixtures::write_file(src("keep.txt"), "old keep");
    // keep.txt enters the archive as the 8-byte "old keep". Every file below is then written at
    // 5000 bytes except small.txt.
    create_with("m.zip", "keep.txt");
    fixtures::write_file(src("small.txt"), "small");
    fixtures::write_file(src("large.bin"), random_bytes(5000, 1));
    fixtures::write_file(src("keep.txt"), random_bytes(5000, 2));
    // Items whose sizes reach the threshold need ZIP64, which is off: code 43 for each.
    za.SetZip64Threshold(1000);
    // The native code of each failure, in the order they are reported.
    std::vector<int> codes;
    za.OnProcessFileFailure = [&](TZABaseArchiver&, const std::string&, TZAProcessOperation op, int native, int, const std::string&,
                                  TZAAction& action) {
        // Every failure in this batch comes from the move started by AddFileList below, so the
        // operation is always kMove.
        EXPECT_EQ(op, op::kMove);
        codes.push_back(native);
        action = action::kSkip;
    };
    za.FileName = win("m.zip");
    za.OpenArchive(2);
    za.BaseDir = win("src");
    za.BeginUpdate();
    // The folder bit is cleared, and the archive's own file is given as the last argument, so it
    // is not added to itself.
    za.AddFileList({"*.*"}, kAttrAllFiles & ~0x10, false, true, {za.FileName});
    za.EndUpdate();
    za.CloseArchive();
    // large.bin and keep.txt each reach the 1000-byte threshold, so two failures are reported.
    // small.txt at 5 bytes does not reach it.
    EXPECT_EQ(codes, (std::vector<int>{43, 43}));
    // A source file is removed only when its item was stored. Skipped ones stay on disk, and the
    // archive keeps keep.txt's old record.
    EXPECT_FALSE(fs::exists(src("small.txt")));  // stored, so moved
    EXPECT_TRUE(fs::exists(src("large.bin")));   // never stored: kept
    EXPECT_TRUE(fs::exists(src("keep.txt")));
    auto check = python_check(dir / "m.zip");
    EXPECT_EQ(line_of(check, "keep.txt").substr(0, 11), "keep.txt\t8\t") << check;  // the old version
    EXPECT_NE(line_of(check, "small.txt"), "") << check;
    EXPECT_EQ(line_of(check, "large.bin"), "") << check;
}

// ---------------------------------------------------------------------------------------------
TEST_F(Writing, Zip64ValuesFromAThreshold) {
    // one.txt is 3000 bytes, over the 1000 threshold by itself. The two 950-byte random files and
    // "tres" are below it, but together they push later offsets past it.
    fixtures::write_file(src("one.txt"), fixtures::sample_content(3000, 1));
    fixtures::write_file(src("two.bin"), random_bytes(950, 2));
    fixtures::write_file(src("four.bin"), random_bytes(950, 4));
    fixtures::write_file(src("three.txt"), "tres");
    za.SetZip64Mode(TZip64Mode::zmAuto);
    za.SetZip64Threshold(1000);
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    // Under zmAuto, values that reach the threshold are written as ZIP64 while the others stay
    // 32-bit.
    create_with("z.zip", "*.*");
    all_tools_pass(dir / "z.zip");
    // one.txt reaches the threshold itself; whatever the order, the last item lies beyond it and
    // its offset is a ZIP64 value.
    TZipArchiver reader;
    reader.FileName = win("z.zip");
    reader.OpenArchive(0);
    int saturated_offsets = 0;
    for (int i = 0; i < reader.DirManager()->Items.Count(); ++i) {
        const auto& it = reader.DirManager()->Items.ItemRef(i);
        // A 32-bit offset of all ones marks an offset that moved to the ZIP64 extra field.
        if (it.LocalHeaderOffset == 0xFFFFFFFFu) ++saturated_offsets;
        if (it.StoredName == "one.txt") {
            // one.txt's 32-bit size is saturated, and the real 3000 bytes appear only in the
            // 64-bit field.
            EXPECT_EQ(it.UncompressedSize, 0xFFFFFFFFu);
            EXPECT_EQ(it.UncompressedSize64, 3000u);
        }
    }
    EXPECT_GE(saturated_offsets, 1);
    reader.CloseArchive();

    // The same under zmDisabled: the big item is refused before any of its bytes is written.
    za.SetZip64Mode(TZip64Mode::zmDisabled);
    // Ignore answers the refusal, so the create finishes with nothing stored.
    prompts->answers = {TZAButton::Ignore};
    // Only one.txt is added, and with the threshold still at 1000 it cannot be written under
    // zmDisabled.
    create_with("z2.zip", "one.txt");
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_NE(prompts->shown[0].text.find("Zip64 mode is not enabled"), std::string::npos) << prompts->shown[0].text;
    EXPECT_TRUE(names_in("z2.zip").empty());
}

TEST_F(Writing, RealItemAboveFourGigabytes) {
    // The test runs only when the environment variable is set, because it writes more than 4 GiB.
    if (!std::getenv("QUILLAMO_BIG_TESTS")) GTEST_SKIP() << "set QUILLAMO_BIG_TESTS=1 to write a 4 GiB item";
    {
        // The empty file created here is extended by resize_file below instead of being written
        // byte by byte.
        std::ofstream f(src("huge.bin"), std::ios::binary);
    }
    // The size is 4096 bytes past 2^32, so neither the size nor the offset of after.txt fits in 32
    // bits.
    fs::resize_file(src("huge.bin"), 0x100000000ull + 4096);
    fixtures::write_file(src("after.txt"), "after");
    za.SetZip64Mode(TZip64Mode::zmAuto);
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    create_with("huge.zip", "*.*");
    // Only unzip checks this archive, keeping the already long run from reading 4 GiB three more
    // times.
    auto u = run("unzip -t '" + (dir / "huge.zip").string() + "'");
    EXPECT_EQ(u.status, 0) << u.output;
}

// ---------------------------------------------------------------------------------------------
TEST_F(Writing, RenameDeleteNestingAndMemory) {
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    // Each file's sample content is seeded by its first letter, so the four items differ.
    for (auto n : {"a.txt", "b.txt", "c.txt", "d.txt"}) fixtures::write_file(src(n), fixtures::sample_content(3000, n[0]));
    create_with("r.zip", "*.txt");
    // The checker's view before any change, for comparing sizes and digests after the rename and
    // delete.
    const auto original = python_check(dir / "r.zip");

    za.FileName = win("r.zip");
    za.OpenArchive(2);
    // Nested batches write once, at the outer end; a cancelled batch leaves the file as it was.
    const auto before = fixtures::read_bytes(dir / "r.zip");
    // Two BeginUpdate calls nest. The inner EndUpdate closes only the inner level, so nothing is
    // written yet.
    za.BeginUpdate();
    za.BeginUpdate();
    auto& items = za.DirManager()->Items;
    // The deletion happens inside the open batch, so it stays pending until the outer level ends.
    items.Delete(0);
    za.EndUpdate();
    EXPECT_EQ(fixtures::read_bytes(dir / "r.zip"), before);
    // CancelUpdate drops the pending deletion, and closing writes nothing, as the unchanged bytes
    // show.
    za.CancelUpdate();
    za.CloseArchive();
    EXPECT_EQ(fixtures::read_bytes(dir / "r.zip"), before);

    // FileName still holds r.zip from above, so reopening in mode 2 needs no new assignment.
    za.OpenArchive(2);
    za.BeginUpdate();
    // A rename is recorded by hand: the old name is kept in OldName, the item is marked pending,
    // and its operation is set to kRename.
    auto& it = za.DirManager()->Items.ItemRef(1);
    it.OldName = it.StoredName;
    it.StoredName = "nuevo-nombre-mas-largo.txt";
    it.Pending = true;
    it.Operation = op::kRename;
    // After the rename at index 1, index 2 still holds c.txt, since the rename does not move the
    // item.
    za.DirManager()->Items.Delete(2);  // c.txt
    za.EndUpdate();
    za.CloseArchive();
    EXPECT_EQ(names_in("r.zip"), (std::vector<std::string>{"a.txt", "nuevo-nombre-mas-largo.txt", "d.txt"}));
    auto check = python_check(dir / "r.zip");
    // The longer name grows the local header and shifts the items after it. Yet the renamed item
    // keeps b.txt's size and digest, compared from just past the name and tab (27 and 6
    // characters).
    EXPECT_EQ(line_of(check, "nuevo-nombre-mas-largo.txt").substr(27), line_of(original, "b.txt").substr(6));
    EXPECT_EQ(line_of(check, "d.txt"), line_of(original, "d.txt"));
    all_tools_pass(dir / "r.zip");

    // Leaving memory while a batch is pending would lose the batch: refused.
    TZipArchiver mem;
    // An in-memory archive keeps its content in memory until it leaves memory.
    mem.SetInMemory(true);
    mem.FileName = win("mem.zip");
    mem.OpenArchive(-1);
    mem.BaseDir = win("src");
    mem.BeginUpdate();
    mem.AddFiles("a.txt", kAttrAllFiles, "");
    try {
        // Leaving memory while a batch is pending raises native error 26, and the archive stays in
        // memory.
        mem.SetInMemory(false);
        ADD_FAILURE() << "left memory during an update";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 26);
    }
    EXPECT_TRUE(mem.InMemory());
    // Once the batch has ended, leaving memory is allowed, and closing puts a.txt into mem.zip on
    // disk.
    mem.EndUpdate();
    mem.SetInMemory(false);
    mem.CloseArchive();
    EXPECT_NE(line_of(python_check(dir / "mem.zip"), "a.txt"), "");
}

// ---------------------------------------------------------------------------------------------
// Updating one item of archives written by other programs: the client's tariff package.
struct PeerCase {
    // Test-name suffix, and the label in failure messages.
    std::string tool;
    std::string command;  // run in the folder "pkg" to write ../peer.zip from the files there
};

class PeerUpdate : public Writing, public ::testing::WithParamInterface<PeerCase> {};

constexpr const char* kPythonStreamed = R"PY(
import zipfile, sys, os
class Unseekable:
    def __init__(self, f): self.f, self.n = f, 0
    def write(self, b): self.f.write(b); self.n += len(b); return len(b)
    def tell(self): return self.n
    def flush(self): self.f.flush()
with open(sys.argv[1], 'wb') as f:
    with zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:
        for n in sys.argv[2:]:
            z.writestr(n, open(n, 'rb').read())
)PY";

// The Python case writes through an object without seek, so each item is followed by a data
// descriptor and its local header carries flag 8. That is a layout the other tools may not
// produce.
TEST_P(PeerUpdate, OtherItemsStayByteIdentical) {
    const auto& c = GetParam();
    fs::create_directories(dir / "pkg");
    fixtures::write_file(dir / "pkg.py", kPythonStreamed);
    const std::vector<std::string> files{"TARIFA.DAT", "MOQUILLA.TCP", "COSTES.DAT", "ZONAS.DAT"};
    for (std::size_t i = 0; i < files.size(); ++i)
        fixtures::write_file(dir / "pkg" / files[i], fixtures::sample_content(20000 + 7000 * i, static_cast<unsigned>(i)));
    auto made = run(c.command + " 2>&1", dir / "pkg");
    ASSERT_EQ(made.status, 0) << made.output;
    // 0001Tarifas.zip is the client's file name. peer.zip stays as the untouched original that
    // each round starts from.
    fs::copy_file(dir / "peer.zip", dir / "0001Tarifas.zip");
    const auto original_bytes = fixtures::read_bytes(dir / "peer.zip");
    const auto original = python_check(dir / "peer.zip");
    ASSERT_NE(original.find("ok\n"), std::string::npos) << original;

    // The client's update of the state file (a middle item), then of the last item, each from the
    // folder where it was rewritten.
    for (const auto& which : {std::string("MOQUILLA.TCP"), std::string("ZONAS.DAT")}) {
        fixtures::write_file(dir / "pkg" / which, random_bytes(4096, 77));
        // Each round copies peer.zip over the client's file again, so the two updates are checked
        // separately against the same original.
        fs::copy_file(dir / "peer.zip", dir / "0001Tarifas.zip", fs::copy_options::overwrite_existing);
        TZipArchiver client;
        client_settings(client);
        client.FileName = win("0001Tarifas.zip");
        client.OpenArchive(2);
        client.BaseDir = win("pkg");
        // Only the rewritten file is given, so exactly one item should change. It is a middle item
        // in the first round and the last one in the second.
        client.UpdateFiles(which, kAttrAllFiles, "");
        client.CloseArchive();
        ASSERT_TRUE(client.CloseError().empty()) << client.CloseError();

        auto after = all_tools_pass(dir / "0001Tarifas.zip");
        for (const auto& f : files) {
            if (f == which) {
                EXPECT_NE(line_of(after, f), line_of(original, f)) << c.tool;
                // The changed item now holds the 4096 random bytes. Every other item must keep its
                // original size and digest.
                EXPECT_EQ(line_of(after, f).substr(f.size() + 1, 5), "4096\t") << c.tool;
            } else {
                EXPECT_EQ(line_of(after, f), line_of(original, f)) << c.tool << " " << f;
            }
        }
        // The bytes before the updated item are untouched.
        auto offset_of = run(fixtures::python() + " -c \"import zipfile;print(zipfile.ZipFile('peer.zip').getinfo('" + which +
                                 "').header_offset)\"",
                             dir.path());
        // The offset of the changed item's local header in the original. Everything before it must
        // be byte-identical in the updated file.
        const std::size_t cut = std::stoul(offset_of.output);
        auto now = fixtures::read_bytes(dir / "0001Tarifas.zip");
        ASSERT_GE(now.size(), cut);
        EXPECT_TRUE(std::equal(original_bytes.begin(), original_bytes.begin() + static_cast<std::ptrdiff_t>(cut), now.begin()))
            << c.tool;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, PeerUpdate,
    ::testing::Values(PeerCase{"zip", "zip -q ../peer.zip TARIFA.DAT MOQUILLA.TCP COSTES.DAT ZONAS.DAT"},
                      PeerCase{"python", "/usr/bin/python3 ../pkg.py ../peer.zip TARIFA.DAT MOQUILLA.TCP COSTES.DAT ZONAS.DAT"},
                      PeerCase{"bsdtar", "bsdtar --format zip -cf ../peer.zip TARIFA.DAT MOQUILLA.TCP COSTES.DAT ZONAS.DAT"},
                      PeerCase{"7zz", "7zz a -tzip -bd ../peer.zip TARIFA.DAT MOQUILLA.TCP COSTES.DAT ZONAS.DAT >/dev/null"}),
    [](const auto& info) { return info.param.tool; });

// Directory order other than the order in the file, and two entries of the same name.
TEST_F(Writing, ReorderedDirectoryAndDuplicateNames) {
    // The script writes dup.txt twice, silencing zipfile's duplicate-name warning. It then
    // rebuilds the central directory in the order 4, 2, 0, 3, 1, so the directory lists c.txt,
    // b.txt, a.txt, the second dup.txt and then the first, unlike the data order.
    constexpr const char* kMake = R"PY(
import zipfile, struct, warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile('odd.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', 'A' * 3000)
    z.writestr('dup.txt', 'first copy')
    z.writestr('b.txt', 'B' * 3000)
    z.writestr('dup.txt', 'second copy, longer')
    z.writestr('c.txt', 'C' * 3000)
data = bytearray(open('odd.zip', 'rb').read())
end = data.rfind(b'PK\x05\x06')
count, size, offset = struct.unpack('<HII', data[end+10:end+20])
entries, p = [], offset
for _ in range(count):
    n, e, c = struct.unpack('<HHH', data[p+28:p+34])
    entries.append(bytes(data[p:p+46+n+e+c])); p += 46 + n + e + c
order = [4, 2, 0, 3, 1]
data[offset:offset+size] = b''.join(entries[k] for k in order)
open('odd.zip', 'wb').write(data)
)PY";
    fixtures::write_file(dir / "make.py", kMake);
    ASSERT_EQ(run(fixtures::python() + " make.py", dir.path()).status, 0);
    const auto original = python_check(dir / "odd.zip");
    ASSERT_NE(original.find("ok\n"), std::string::npos) << original;
    // The new b.txt is 5 bytes, which the size check below expects.
    fixtures::write_file(src("b.txt"), "new b");
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    za.FileName = win("odd.zip");
    za.OpenArchive(2);
    za.BaseDir = win("src");
    za.UpdateFiles("b.txt", kAttrAllFiles, "");
    za.CloseArchive();
    ASSERT_TRUE(za.CloseError().empty()) << za.CloseError();
    auto check = python_check(dir / "odd.zip");
    ASSERT_NE(check.find("ok\n"), std::string::npos) << check;
    // a.txt and c.txt keep their size and digest even though the directory order differs from the
    // order in the file.
    for (auto n : {"a.txt", "c.txt"}) EXPECT_EQ(line_of(check, n), line_of(original, n));
    EXPECT_EQ(line_of(check, "b.txt").substr(0, 8), "b.txt\t5\t");
    // Both copies of dup.txt, each with its own data.
    EXPECT_NE(check.find("dup.txt\t10\t"), std::string::npos) << check;
    EXPECT_NE(check.find("dup.txt\t19\t"), std::string::npos) << check;
    EXPECT_EQ(run("unzip -t '" + (dir / "odd.zip").string() + "'").status, 0);
}

// Appending to an archive leaves every byte of its items where it was; a stub in front of a new
// archive stays in front; a progress handler's cancellation puts the old file back; items
// archived read-only are not updated unless ReplaceReadOnly is set.
TEST_F(Writing, AppendStubCancelAndReadOnly) {
    za.Options.StorePath = TZAStorePathMode::spNoPath;
    fixtures::write_file(dir / "stub.bin", std::string(1000, 'S'));
    // The stub is set only for the creation and cleared right after, so the stub file's 1000 bytes
    // sit in front of the first local header.
    za.SFXStub = win("stub.bin");
    for (auto n : {"a.txt", "b.txt"}) fixtures::write_file(src(n), fixtures::sample_content(5000, n[0]));
    create_with("s.zip", "a.txt");
    za.SFXStub.clear();
    auto first = fixtures::read_bytes(dir / "s.zip");
    EXPECT_EQ(std::string(first.begin(), first.begin() + 1000), std::string(1000, 'S'));
    // The first local header signature begins right after the 1000-byte stub.
    EXPECT_EQ(load_le32(first.data() + 1000), sig::kLocal);

    za.FileName = win("s.zip");
    za.OpenArchive(2);
    za.BaseDir = win("src");
    // DirectoryStart, read before appending, is where the existing items end. No byte before it
    // may change when b.txt is added.
    const auto items_end = static_cast<std::size_t>(za.DirManager()->DirectoryStart);
    za.AddFiles("b.txt", kAttrAllFiles, "");
    auto second = fixtures::read_bytes(dir / "s.zip");
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(items_end), second.begin()));

    // Cancelled while the new item is coded: the file is what it was.
    fixtures::write_file(src("a.txt"), fixtures::sample_content(2'000'000, 5));
    // Cancelling on the first running-phase report stops the update while the 2,000,000-byte a.txt
    // is being coded.
    za.OnOverallProgress = [](TZABaseArchiver&, double, TZAProcessOperation, TZAProgressPhase ph, bool& cancel) {
        if (ph == phase::kRunning) cancel = true;
    };
    za.UpdateFiles("a.txt", kAttrAllFiles, "");
    za.OnOverallProgress = nullptr;
    // The cancelled update leaves the file identical to the state after b.txt was added, and item
    // 0 keeps its old 5000-byte size.
    EXPECT_EQ(fixtures::read_bytes(dir / "s.zip"), second);
    EXPECT_EQ(za.DirManager()->Items.ItemRef(0).UncompressedSize, 5000u);

    // Read-only in the archive: kept unless ReplaceReadOnly.
    za.BeginUpdate();
    // Setting bit 1 of the external attributes marks the archived a.txt read-only. Marking it
    // pending with this operation makes EndUpdate write it with the new attribute.
    za.DirManager()->Items.ItemRef(0).ExternalAttributes |= 1;
    za.DirManager()->Items.ItemRef(0).Pending = true;
    za.DirManager()->Items.ItemRef(0).Operation = 7;  // copied as it is, with the new attribute
    za.EndUpdate();
    // With ReplaceReadOnly off, the read-only item is not updated even though a.txt on disk is
    // newer. With it on, the 2,000,000-byte version replaces it.
    za.Options.ReplaceReadOnly = false;
    za.UpdateFiles("*.txt", kAttrAllFiles, "");
    EXPECT_EQ(za.DirManager()->Items.ItemRef(0).UncompressedSize, 5000u);
    za.Options.ReplaceReadOnly = true;
    za.UpdateFiles("*.txt", kAttrAllFiles, "");
    EXPECT_EQ(za.DirManager()->Items.ItemRef(0).UncompressedSize, 2'000'000u);
    za.CloseArchive();
    // The checker confirms the final archive holds the 2,000,000-byte a.txt, and unzip tests every
    // item.
    auto check = python_check(dir / "s.zip");
    EXPECT_EQ(line_of(check, "a.txt").substr(0, 14), "a.txt\t2000000\t") << check;
    EXPECT_EQ(run("unzip -t '" + (dir / "s.zip").string() + "'").status, 0);
}

}  // namespace
