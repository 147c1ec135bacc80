// Keyed record files: the state file, the FTP login file, the word masking and the central's tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/shared/keyed_files.h"
#include "client/shared/registro.h"
#include "client/shared/run_state.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// Reads the n-th 4-byte record at offset n * 4 and assembles it little-endian. For example, the
// bytes 2C 01 00 00 give 300. A short or failed read leaves the missing bytes at zero rather than
// failing.
std::int32_t record(const fs::path& p, int n) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(n * 4);
    unsigned char b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    // The top byte is widened to 32 bits before the shift of 24, so a byte of 0x80 or more cannot
    // overflow a signed int.
    return static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24));
}

// Gives each test an empty directory of its own and makes it the working directory that the keyed
// functions use to find MOQUILLA.TCP and FTP.TCP.
class KeyedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs that go at the same time, and the tests of
        // one run, from sharing files.
        dir_ = fs::temp_directory_path() /
               ("qkeyed-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left behind by an earlier run with the same process id, so that files
        // are made afresh.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The working directory is kept in Windows form with a trailing backslash, so file names
        // are appended directly to it.
        UA::Estado.DirectorioTrabajo = platform::include_trailing_backslash(platform::windows_path(dir_));
    }
    void TearDown() override {
        // Drops any fixed clock set by at_second, so that later tests read the real clock.
        platform::set_clock_source(nullptr);
        fs::remove_all(dir_);
    }
    // Pins the clock to one second of a fixed minute, making the salt written by GrabarEstado
    // predictable.
    void at_second(int s) {
        platform::LocalTime t{2026, 3, 14, 10, 20, s, 0, 0};
        const auto tp = platform::from_local(t);
        platform::set_clock_source([tp] { return tp; });
    }
    fs::path dir_;
};

TEST(WordMasking, RoundTripAndLayout) {
    // Each salt from 0 to 59 is paired with characters spread over all 256 byte values, including
    // the high bytes, to show that unmasking undoes masking.
    for (int salt = 0; salt < 60; ++salt) {
        for (int c = 0; c < 256; c += 5) {
            const std::string w = {static_cast<char>(c), 'a', static_cast<char>(255 - c), '\xF3'};
            EXPECT_EQ(DesenmascararPalabra(EnmascararPalabra(w, salt), salt), w);
        }
    }
    // Key bytes are salt + 0x37; short texts are padded with blanks; only 4 characters count.
    EXPECT_EQ(static_cast<std::uint32_t>(EnmascararPalabra("AB", 1)), 0x18187A79u);
    EXPECT_EQ(EnmascararPalabra("QUENTAR", 9), EnmascararPalabra("QUEN", 9));
    // A zero word XORed with the key of salt 0 leaves the key byte 0x37 in all four places.
    EXPECT_EQ(DesenmascararPalabra(0, 0), std::string(4, '\x37'));
}

TEST(NumeroOCeroTest, Table) {
    // Leading blanks and a sign are accepted. Trailing junk, an empty text, a lone sign or any
    // value outside the int32 range gives 0 instead of failing.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"0", 0},           {"42", 42},         {"-5", -5},         {"+7", 7},          {" 12", 12},
        {"abc", 0},         {"", 0},            {"12a", 0},         {"2147483647", 2147483647},
        {"2147483648", 0},  {"-2147483648", INT32_MIN},              {"99999999999", 0}, {"-", 0}};
    for (const auto& [text, want] : cases) EXPECT_EQ(NumeroOCero(text), want) << text;
}

TEST_F(KeyedFiles, MissingStateFileIsCreatedWithItsInitialValues) {
    // Reading a key from a missing state file first creates the file with its initial values and
    // then reads from it.
    std::string v = "untouched";
    LeerEstado("password", v);
    EXPECT_EQ(v, "QUENTAR         ");
    // 4004 bytes is 1001 records of 4 bytes each, numbered 0 to 1000.
    EXPECT_EQ(fs::file_size(dir_ / "MOQUILLA.TCP"), 4004u);
    const std::pair<const char*, const char*> initial[] = {
        {"numero ultimo registro *.trf", "1"}, {"Reintentos", "0"}, {"PeriodoReintentos", "0"},
        {"inicio *.daw", "0"},                 {"ultimo *.daw", "0"}, {"UpGrade", "0"}, {"Synchronize", "0"}};
    for (const auto& [key, want] : initial) {
        LeerEstado(key, v);
        EXPECT_EQ(v, want) << key;
    }
    EXPECT_EQ(record(dir_ / "MOQUILLA.TCP", 12), 1);
    EXPECT_EQ(record(dir_ / "MOQUILLA.TCP", 1000), 0);
}

// The state file holds the office password: made for its owner alone, and narrowed to its owner
// when the program writes one that others could read.
TEST_F(KeyedFiles, TheStateFileIsItsOwnersAlone) {
    const auto own = fs::perms::owner_read | fs::perms::owner_write;
    std::string v;
    LeerEstado("password", v);
    // The file is created with owner read and write only.
    EXPECT_EQ(fs::status(dir_ / "MOQUILLA.TCP").permissions(), own);
    // Opens the file to group and others, so the write below has to narrow it again.
    fs::permissions(dir_ / "MOQUILLA.TCP", own | fs::perms::group_read | fs::perms::others_read);
    GrabarEstado("Reintentos", "3");
    EXPECT_EQ(fs::status(dir_ / "MOQUILLA.TCP").permissions(), own);
    // One that arrived open to all (unpacked from the central's container) is narrowed when read.
    fs::permissions(dir_ / "MOQUILLA.TCP", own | fs::perms::group_read | fs::perms::others_read);
    LeerEstado("password", v);
    EXPECT_EQ(fs::status(dir_ / "MOQUILLA.TCP").permissions(), own);
}

TEST_F(KeyedFiles, WritesIntegersAndTexts) {
    // Integer keys pass through NumeroOCero, so text that does not parse, or that overflows, is
    // stored as 0.
    const std::pair<const char*, const char*> ints[] = {
        {"-5", "-5"}, {"abc", "0"}, {"45000", "45000"}, {"99999999999", "0"}};
    for (const auto& [in, want] : ints) {
        GrabarEstado("inicio *.daw", in);
        std::string v;
        LeerEstado("inicio *.daw", v);
        EXPECT_EQ(v, want) << in;
    }
    EXPECT_EQ(record(dir_ / "MOQUILLA.TCP", 5), 0);
    GrabarEstado("Reintentos", "300");
    // The test expects Reintentos to sit in record 36.
    EXPECT_EQ(record(dir_ / "MOQUILLA.TCP", 36), 300);

    std::string v;
    GrabarEstado("password", "ABCDEFGHIJKLMNOPQRST");
    LeerEstado("password", v);
    // The password holds 16 characters, four masked words, so any longer text is cut.
    EXPECT_EQ(v, "ABCDEFGHIJKLMNOP");
    GrabarEstado("password", "ab\xF1");
    LeerEstado("password", v);
    // A short password is padded with blanks to 16 characters, and the high byte 0xF1 survives the
    // round trip.
    EXPECT_EQ(v, "ab\xF1             ");
}

TEST_F(KeyedFiles, SaltChangesRecordsNotValues) {
    const auto file = dir_ / "MOQUILLA.TCP";
    at_second(10);
    GrabarEstado("password", "CLAVE");
    // Record 0 holds the salt, which here is the clock's second.
    EXPECT_EQ(record(file, 0), 10);
    const auto first = record(file, 1);
    at_second(11);
    GrabarEstado("password", "CLAVE");
    EXPECT_EQ(record(file, 0), 11);
    // A new salt changes the masked first word, while the value read back stays the same.
    EXPECT_NE(record(file, 1), first);
    std::string v;
    LeerEstado("password", v);
    EXPECT_EQ(v, "CLAVE           ");
}

TEST_F(KeyedFiles, OtherCaseKeysDoNothingButCreateTheFile) {
    std::string v = "keep";
    // Keys are matched case-sensitively. An unknown key leaves the output untouched and writes
    // nothing.
    LeerEstado("Password", v);
    EXPECT_EQ(v, "keep");
    EXPECT_TRUE(fs::exists(dir_ / "MOQUILLA.TCP"));
    GrabarEstado("upgrade", "5");
    LeerEstado("UpGrade", v);
    EXPECT_EQ(v, "0");
}

TEST_F(KeyedFiles, ShortStateFileFailsWithInputOutputError) {
    // 100 zero bytes make 25 records: Reintentos lies beyond them, while inicio *.daw lies within
    // them.
    std::ofstream(dir_ / "MOQUILLA.TCP", std::ios::binary) << std::string(100, '\0');
    std::string v;
    EXPECT_THROW(LeerEstado("Reintentos", v), EInOutError);
    LeerEstado("inicio *.daw", v);  // within the file
    EXPECT_EQ(v, "0");
}

TEST_F(KeyedFiles, FtpLoginFile) {
    std::string v;
    LeerDatoFtp("password", v);
    // A missing FTP login file is created with default values, which are then read back.
    EXPECT_EQ(v, "varnelit");
    LeerDatoFtp("denominacion", v);
    EXPECT_EQ(v, "Zandor Comunicaciones S.R.L.");
    LeerDatoFtp("dirupgrade", v);
    EXPECT_EQ(v, "Upgrade");

    const auto file = dir_ / "FTP.TCP";
    // Record 0 is the salt, and the value starts at word 0. Reading stops at the first NUL, and
    // the trailing blank before it is dropped while the leading blanks are kept.
    keyed::grabar_ftp(file, 0, std::string("  127.0.0.1:2121 \0\0 ", 20));
    // 50 characters are written at word 6, but denominacion holds only 40, as the read below
    // shows.
    keyed::grabar_ftp(file, 6, std::string(50, 'x'));
    // The login file spans 77 records, or 308 bytes.
    EXPECT_EQ(fs::file_size(file), 77u * 4);
    LeerDatoFtp("server", v);
    EXPECT_EQ(v, "  127.0.0.1:2121");
    LeerDatoFtp("denominacion", v);
    EXPECT_EQ(v, std::string(40, 'x'));
    LeerDatoFtp("username", v);  // never written: its zero records hold nothing
    EXPECT_EQ(v, "");

    // A file shorter than 77 records fails for a key beyond its end.
    fs::resize_file(file, 44 * 4);
    // 44 records still reach dirtablas but not dirtrafico.
    LeerDatoFtp("dirtablas", v);
    EXPECT_THROW(LeerDatoFtp("dirtrafico", v), EInOutError);
}

// A cut login file (a copy broken off, an empty one): the platform's error reaches the caller as
// ever, and before it the log file and standard error name the file and its fix.
TEST_F(KeyedFiles, ACutLoginFileIsNamedWithItsFix) {
    const auto file = dir_ / "FTP.TCP", log = dir_ / "run.log", err = dir_ / "stderr";
    const auto read_all = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Checks both a cut copy of 100 bytes and an empty file.
    for (const std::size_t size : {std::size_t{100}, std::size_t{0}}) {
        SCOPED_TRACE(size);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
        fs::remove(log);
        ::setenv("QUILLAMO_LOG", log.c_str(), 1);
        // Reiniciar is called so that the logger takes up the QUILLAMO_LOG path set just above.
        registro::Reiniciar();
        registro::Inicio("test");
        std::fflush(stderr);
        // Standard error is redirected to a file through dup2. The flush before it keeps earlier
        // buffered output out of that file.
        const int saved = ::dup(2);
        const int to = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(to, 2);
        ::close(to);
        std::string v;
        try {
            LeerDatoFtp("password", v);  // the third key, beyond 100 bytes
            ADD_FAILURE() << "read";
        } catch (const EInOutError& e) {
            EXPECT_STREQ(e.what(), "Read beyond end of file");
        }
        // Flushes before restoring descriptor 2, so that the captured message reaches the file.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::unsetenv("QUILLAMO_LOG");
        registro::Reiniciar();
        const std::string said = "FTP.TCP " + file.string() + " is cut: " + std::to_string(size) +
                                 " bytes, where its 7 keys take 308; set them again with quillamo-keyed ftp " +
                                 file.string() +
                                 " set KEY VALUE (server, username, password, dirtablas, dirtrafico, dirupgrade, "
                                 "denominacion)";
        // Standard error gets the message prefixed with the program name, while the log gets it
        // under a [keyed] tag.
        EXPECT_EQ(read_all(err), "quillamo: " + said + "\n");
        EXPECT_NE(read_all(log).find("[keyed] " + said + "\n"), std::string::npos) << read_all(log);
    }
}

// The salt record is read from the file, so any 32-bit value must unmask without overflow: only
// its low byte makes the key. The 8 bytes below are a short FTP login file whose salt is the
// largest positive record; reading it fails with the input/output error, after the first word.
TEST_F(KeyedFiles, ExtremeSaltsFromTheFile) {
    const auto file = dir_ / "FTP.TCP";
    std::ofstream(file, std::ios::binary) << std::string("\xFF\xFF\xFF\x7F\xFF\xFF\x0A\xFF", 8);
    std::string v;
    EXPECT_THROW(LeerDatoFtp("server", v), EInOutError);

    for (const std::int32_t salt : {INT32_MAX, INT32_MIN, -1, 0x7FFFFFC9}) {
        // Only the low byte of the salt plus 0x37 is used. INT32_MAX and -1 both give 0x36,
        // INT32_MIN gives 0x37, and 0x7FFFFFC9 gives 0x00, which leaves the text unmasked.
        const std::uint8_t key = static_cast<std::uint8_t>(static_cast<std::uint32_t>(salt) + 0x37);
        std::string bytes;
        const auto put = [&](std::uint32_t r) {
            for (int i = 0; i < 4; ++i) bytes += static_cast<char>(r >> (8 * i));
        };
        // The file is built by hand: a salt record, ten masked words of the server text padded
        // with blanks, and zeros up to 77 records.
        put(static_cast<std::uint32_t>(salt));
        const std::string text = "ftp.example.test";
        for (std::size_t w = 0; w < 10; ++w) {
            std::uint32_t word = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t at = w * 4 + i;
                const std::uint8_t c = at < text.size() ? static_cast<std::uint8_t>(text[at]) : ' ';
                word |= std::uint32_t{static_cast<std::uint8_t>(c ^ key)} << (8 * i);
            }
            put(word);
        }
        bytes.resize(77 * 4, '\0');
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        LeerDatoFtp("server", v);
        EXPECT_EQ(v, text) << salt;
        EXPECT_EQ(DesenmascararPalabra(EnmascararPalabra("Wxyz", salt), salt), "Wxyz") << salt;
    }
}

TEST_F(KeyedFiles, TheToolWritesWhatTheClientReads) {
    // QUILLAMO_KEYED_TOOL names the tool's executable. The shell runs it with standard output sent
    // to out.txt, and the shell's status is returned.
    const std::string tool = QUILLAMO_KEYED_TOOL;
    const auto run = [&](const std::string& args) {
        return std::system((tool + " " + args + " > " + (dir_ / "out.txt").string()).c_str());
    };
    // The quotes keep the trailing blanks in one argument, and the client reads the value back
    // padded to 16 characters.
    ASSERT_EQ(run("estado " + (dir_ / "MOQUILLA.TCP").string() + " set password 'ab   '"), 0);
    ASSERT_EQ(run("estado " + (dir_ / "MOQUILLA.TCP").string() + " set UpGrade 1"), 0);
    ASSERT_EQ(run("ftp " + (dir_ / "FTP.TCP").string() + " set denominacion 'Central Telesupervisión'"), 0);
    std::string v;
    LeerEstado("password", v);
    EXPECT_EQ(v, "ab              ");
    LeerEstado("UpGrade", v);
    EXPECT_EQ(v, "1");
    LeerDatoFtp("denominacion", v);
    // The tool stores the accented character as the single byte 0xF3, which is how the client
    // reads it.
    EXPECT_EQ(v, "Central Telesupervisi\xF3n");

    GrabarEstado("inicio *.daw", "46000");
    ASSERT_EQ(run("estado " + (dir_ / "MOQUILLA.TCP").string() + " get 'inicio *.daw'"), 0);
    std::ifstream out(dir_ / "out.txt");
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "46000");
    // Getting an unknown key makes the tool exit with a nonzero status.
    EXPECT_NE(run("estado " + (dir_ / "MOQUILLA.TCP").string() + " get nokey"), 0);
    // The files it makes hold passwords: its owner's only, whatever the umask.
    for (const char* f : {"MOQUILLA.TCP", "FTP.TCP"})
        EXPECT_EQ(std::filesystem::status(dir_ / f).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << f;
}

}  // namespace
