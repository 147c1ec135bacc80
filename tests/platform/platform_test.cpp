// The Windows world of the prefix: paths, profile strings, directory search and named mutexes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "platform/clock.h"
#include "platform/fileattr.h"
#include "platform/findfile.h"
#include "platform/command_line.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/signals.h"
#include "platform/tempfile.h"
#include "platform/text.h"
#include "tests/support/program_run.h"
#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;

TEST(Paths, DrivesSeparatorsAndCaseResolveAgainstTheDisk) {
    testing_support::TempPrefix prefix;
    prefix.write("Trafico/TRAFICO.TRF", "x");
    const fs::path c = prefix.root() / "drive_c";
    EXPECT_EQ(platform::host_path("C:\\REVIDIZ\\trafico\\trafico.trf"), c / "REVIDIZ/Trafico/TRAFICO.TRF");
    EXPECT_EQ(platform::host_path("trafico\\Trafico.trf"), c / "REVIDIZ/Trafico/TRAFICO.TRF");
    EXPECT_EQ(platform::host_path("\\REVIDIZ\\x"), c / "REVIDIZ/x");
    EXPECT_EQ(platform::host_path("c:\\revidiz\\TRAFICO\\Nuevo.TXT"), c / "REVIDIZ/Trafico/Nuevo.TXT");
    EXPECT_EQ(platform::host_path("Z:\\etc\\hostname"), fs::path("/etc/hostname"));
    // Windows-1252 names are UTF-8 on disk.
    EXPECT_EQ(platform::host_path("C:\\a\xF3.txt"), c / "a\xC3\xB3.txt");
    EXPECT_EQ(platform::windows_path(c / "REVIDIZ/Trafico"), "C:\\REVIDIZ\\Trafico");
    EXPECT_EQ(platform::windows_path(c), "C:\\");
    EXPECT_EQ(platform::windows_path("/etc/x"), "Z:\\etc\\x");
    EXPECT_EQ(platform::current_dir(), "C:\\REVIDIZ");
    EXPECT_TRUE(platform::file_exists("TRAFICO\\trafico.trf"));
    EXPECT_FALSE(platform::file_exists("trafico"));
    EXPECT_TRUE(platform::directory_exists("TRAFICO"));
}

// ".." at a drive's root stays at the root, as on Windows; elsewhere it takes the part before it
// away without looking at the disk (through a link too).
TEST(Paths, DotDotNeverLeavesADrive) {
    testing_support::TempPrefix prefix;
    const fs::path c = prefix.root() / "drive_c";
    fs::create_directories(c / "REVIDIZ/tablas");
    fs::create_symlink("/etc", c / "REVIDIZ/lnk");
    const struct {
        const char* windows;
        fs::path host;
    } cases[] = {
        {"C:\\..\\..\\..\\victim", c / "victim"},
        {"\\..\\..\\..\\victim", c / "victim"},
        {"..\\..\\..\\..\\..\\srv\\victim", c / "srv/victim"},
        {"c:..\\..\\x", c / "x"},
        {"D:\\..\\..\\victim", c / "victim"},  // an unmapped drive is C:
        {"tablas\\..\\.\\TABLAS\\x.tab", c / "REVIDIZ/tablas/x.tab"},
        {"lnk\\..\\x", c / "REVIDIZ/x"},
        {"C:\\REVIDIZ\\..", c / ""},
        {"C:\\..", c / ""},
        {"Z:\\..\\etc\\hostname", fs::path("/etc/hostname")},
    };
    for (const auto& k : cases) EXPECT_EQ(fs::path(platform::host_path(k.windows)).lexically_normal(), k.host.lexically_normal()) << k.windows;
    // A file name that only starts with dots is a name.
    EXPECT_EQ(platform::host_path("..x"), c / "REVIDIZ/..x");
}

// Inside a folder-index scope a folder is read once; names created or removed through the layer
// (or told to it) are found by any case from then on, exact names still win, and outside the
// scope every lookup reads the disk again.
TEST(Paths, FolderIndexKeepsCaseResolutionTrue) {
    testing_support::TempPrefix prefix;
    prefix.write("Datos/Alfa.txt", "a");
    prefix.write("Datos/alfa.TXT", "b");
    const fs::path d = prefix.root() / "drive_c/REVIDIZ/Datos";
    {
        platform::FolderIndexScope scope;
        struct Case {
            const char* windows;
            fs::path host;
            bool exists;
        } cases[] = {
            {"datos\\Alfa.txt", d / "Alfa.txt", true},  // the exact name first, though two names match
            {"datos\\alfa.TXT", d / "alfa.TXT", true},
            {"datos\\Beta.txt", d / "Beta.txt", false},
            {"datos\\nuevo\\x.txt", d / "nuevo/x.txt", false},
        };
        for (const auto& c : cases) {
            auto f = platform::host_file(c.windows);
            EXPECT_EQ(f.path, c.host) << c.windows;
            EXPECT_EQ(f.exists, c.exists) << c.windows;
        }
        // Otherwise one of the names that match (the first in the folder's own order).
        auto any = platform::host_path("DATOS\\ALFA.TXT");
        EXPECT_TRUE(any == d / "Alfa.txt" || any == d / "alfa.TXT") << any;
        // Made after the folder was read: through the layer, and by hand with a note.
        ASSERT_TRUE(platform::force_directories("datos\\Nuevo"));
        prefix.write("Datos/Gamma.txt", "g");
        platform::note_created(d / "Gamma.txt");
        EXPECT_EQ(platform::host_path("DATOS\\NUEVO\\x.txt"), d / "Nuevo/x.txt");
        EXPECT_EQ(platform::host_path("datos\\GAMMA.TXT"), d / "Gamma.txt");
        EXPECT_TRUE(platform::file_exists("DATOS\\gamma.txt"));
        EXPECT_TRUE(platform::delete_file("datos\\GAMMA.txt"));
        EXPECT_FALSE(platform::file_exists("DATOS\\gamma.txt"));
        // A file is not a folder, whatever its case.
        EXPECT_FALSE(platform::directory_exists("datos\\ALFA.TXT\\"));
        // By absolute paths a folder is worked out once; the names in it then come from its
        // index alone, and a file made in it is found by any case.
        for (int round = 0; round < 2; ++round) {
            auto f = platform::host_file("C:\\revidiz\\DATOS\\alfa.TXT");
            EXPECT_EQ(f.path, d / "alfa.TXT");
            EXPECT_TRUE(f.exists);
            auto g = platform::host_file("C:\\revidiz\\DATOS\\Epsilon.txt");
            EXPECT_EQ(g.path, d / "Epsilon.txt");
            EXPECT_FALSE(g.exists);
        }
        prefix.write("Datos/Epsilon.txt", "e");
        platform::note_created(d / "Epsilon.txt");
        auto e = platform::host_file("C:\\revidiz\\DATOS\\EPSILON.TXT");
        EXPECT_EQ(e.path, d / "Epsilon.txt");
        EXPECT_TRUE(e.exists);
        // A folder renamed meanwhile is not looked in again under its old name, which may be
        // given to a new folder.
        ASSERT_TRUE(platform::rename_file("C:\\revidiz\\datos", "C:\\revidiz\\Otros"));
        EXPECT_TRUE(platform::host_file("C:\\revidiz\\OTROS\\alfa.TXT").exists);
        ASSERT_TRUE(platform::force_directories("C:\\revidiz\\Datos"));
        prefix.write("Datos/Zeta.txt", "z");
        platform::note_created(d / "Zeta.txt");
        EXPECT_FALSE(platform::host_file("C:\\revidiz\\DATOS\\alfa.TXT").exists);
        EXPECT_TRUE(platform::host_file("C:\\revidiz\\DATOS\\ZETA.TXT").exists);
    }
    prefix.write("Otros/Delta.txt", "d");
    EXPECT_EQ(platform::host_path("otros\\DELTA.TXT"), prefix.root() / "drive_c/REVIDIZ/Otros/Delta.txt");
}

// A name missed twice in an indexed folder (the second miss is remembered, so that the file made
// next under that path joins the index at once) and then made under another case, by the layer
// or by hand with a note: every case finds the file as it is on disk, none takes it for missing.
TEST(Paths, FolderIndexTakesANameMadeUnderAnotherCaseThanItWasMissed) {
    testing_support::TempPrefix prefix;
    prefix.write("Datos/Alfa.txt", "a");
    const fs::path d = prefix.root() / "drive_c/REVIDIZ/Datos";
    struct Case {
        const char* missed;
        const char* made;
        bool looked_up_first;  // the made name resolved through the layer before it is made
    } cases[] = {
        {"Nuevo.txt", "NUEVO.TXT", false},
        {"Otro.txt", "OTRO.txt", true},
    };
    platform::FolderIndexScope scope;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.made);
        const std::string folder = "C:\\revidiz\\DATOS\\";
        for (int round = 0; round < 2; ++round) {
            auto f = platform::host_file(folder + c.missed);
            EXPECT_EQ(f.path, d / c.missed);
            EXPECT_FALSE(f.exists);
        }
        fs::path made = d / c.made;
        if (c.looked_up_first) made = platform::host_file(folder + c.made).path;
        ASSERT_EQ(made, d / c.made);
        prefix.write(std::string("Datos/") + c.made, "n");
        platform::note_created(made.string());
        std::string lower = c.made;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (const std::string& name : {std::string(c.missed), std::string(c.made), lower}) {
            auto f = platform::host_file(folder + name);
            EXPECT_EQ(f.path, d / c.made) << name;
            EXPECT_TRUE(f.exists) << name;
            EXPECT_TRUE(platform::file_exists("datos\\" + name)) << name;
        }
    }
}

// A host name that Windows-1252 cannot spell shows "?" for what it lacks, and no Windows name
// reaches it: not that "?" (a file literally so named is found by it), not a mask's "?" (a "*"
// covers it), not a folder link so named, with the folder index or without.
TEST(Paths, NamesThatOnlyShowAlikeAreOtherNames) {
    testing_support::TempPrefix prefix;
    prefix.write("Отчёт.txt", "ruso");
    prefix.write("αβ.txt", "griego");
    prefix.write("??.txt", "literal");
    const fs::path w = prefix.work();
    fs::create_directories(prefix.root() / "fuera");
    fs::create_directory_symlink(prefix.root() / "fuera", w / "日");
    const struct {
        const char* windows;
        fs::path host;
        bool exists;
    } cases[] = {
        {"?????.txt", w / "?????.txt", false}, {"C:\\REVIDIZ\\?????.TXT", w / "?????.TXT", false},
        {"??.txt", w / "??.txt", true},         {"?\\x", w / "?/x", false},
        {"C:\\REVIDIZ\\?\\x", w / "?/x", false},
    };
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with the folder index" : "without it");
        std::optional<platform::FolderIndexScope> scope;
        if (indexed) scope.emplace();
        for (const auto& c : cases) {
            const auto f = platform::host_file(c.windows);
            EXPECT_EQ(f.path, c.host) << c.windows;
            EXPECT_EQ(f.exists, c.exists) << c.windows;
        }
        EXPECT_FALSE(platform::delete_file("?????.txt"));
        EXPECT_EQ(prefix.read("Отчёт.txt"), "ruso");
    }
    struct Search {
        const char* mask;
        std::multiset<std::string> names;
    };
    // A "?" may also take nothing before the dot: the literal "??.txt" is found by "?????.txt".
    for (const Search& c : {Search{"?????.txt", {"??.txt"}}, Search{"??.txt", {"??.txt"}}, Search{"?*.txt", {"??.txt"}},
                            Search{"*.txt", {"?????.txt", "??.txt", "??.txt"}}}) {
        std::multiset<std::string> found;
        for (platform::DirectorySearch s(c.mask, platform::faAnyFile); s.found(); s.next()) found.insert(s->Name);
        EXPECT_EQ(found, c.names) << c.mask;
    }
    EXPECT_FALSE(platform::match_host_name("?????.txt", "Отчёт.txt"));
    EXPECT_TRUE(platform::match_host_name("?????.txt", "abcde.txt"));
    EXPECT_TRUE(platform::match_host_name("*.*", "Отчёт.txt"));
}

// A path that reaches the prefix or drive C: through a symbolic link is under C: (also a file not
// made yet, and with the prefix itself named through a link); a folder beside drive_c whose name
// only begins like it is not.
TEST(Paths, WindowsPathThroughSymbolicLinks) {
    testing_support::TempPrefix prefix;
    prefix.write("trafico/trafico.trf", "t");
    const fs::path root = prefix.root();
    const fs::path links = root.parent_path() / (root.filename().string() + "-enlaces");
    fs::create_directories(links);
    fs::create_directories(root / "drive_c2");
    fs::create_directory_symlink(root, links / "prefijo");
    fs::create_directory_symlink(root / "drive_c/REVIDIZ", links / "revidiz");
    struct Case {
        fs::path prefix_env;
        fs::path host;
        std::string windows;  // "Z:" alone: anything on drive Z:
    } cases[] = {
        {root, links / "prefijo/drive_c/REVIDIZ/trafico/trafico.trf", "C:\\REVIDIZ\\trafico\\trafico.trf"},
        {root, links / "prefijo/drive_c/REVIDIZ/nuevo/x.txt", "C:\\REVIDIZ\\nuevo\\x.txt"},
        {root, links / "prefijo/drive_c", "C:\\"},
        {root, links / "revidiz/trafico", "C:\\REVIDIZ\\trafico"},
        {links / "prefijo", root / "drive_c/REVIDIZ/trafico/trafico.trf", "C:\\REVIDIZ\\trafico\\trafico.trf"},
        {links / "prefijo", root / "drive_c/REVIDIZ/nuevo.txt", "C:\\REVIDIZ\\nuevo.txt"},
        {root, root / "drive_c2/x.txt", "Z:"},
        {root, links / "prefijo/drive_c2/x.txt", "Z:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.string() + " with the prefix " + c.prefix_env.string());
        ::setenv("QUILLAMO_PREFIX", c.prefix_env.c_str(), 1);
        const std::string got = platform::windows_path(c.host);
        if (c.windows == "Z:") EXPECT_EQ(got.substr(0, 3), "Z:\\") << got;
        else EXPECT_EQ(got, c.windows);
    }
    ::setenv("QUILLAMO_PREFIX", root.c_str(), 1);
    fs::remove_all(links);
}

TEST(Paths, RenameRefusesAnExistingTargetAndPartsSplit) {
    testing_support::TempPrefix prefix;
    prefix.write("a.txt", "a");
    prefix.write("b.txt", "b");
    EXPECT_FALSE(platform::rename_file("a.txt", "B.TXT"));
    EXPECT_EQ(prefix.read("b.txt"), "b");
    EXPECT_TRUE(platform::rename_file("A.TXT", "c.txt"));
    EXPECT_EQ(prefix.read("c.txt"), "a");
    // A file renamed to a program name inside the prefix can run; other names and places keep
    // their mode.
    auto runnable = [](const fs::path& p) { return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none; };
    prefix.write("q.new", "q");
    prefix.write("d.dat", "d");
    EXPECT_TRUE(platform::rename_file("q.new", "Q.EXE"));
    EXPECT_TRUE(runnable(prefix.work() / "Q.EXE"));
    EXPECT_TRUE(platform::rename_file("d.dat", "d.txt"));
    EXPECT_FALSE(runnable(prefix.work() / "d.txt"));
    const fs::path outside = prefix.root().parent_path() / (prefix.root().filename().string() + "-fuera");
    fs::create_directories(outside);
    { std::ofstream(outside / "o.new") << "o"; }
    EXPECT_TRUE(platform::rename_file(platform::windows_path(outside / "o.new"), platform::windows_path(outside / "o.exe")));
    EXPECT_FALSE(runnable(outside / "o.exe"));
    fs::remove_all(outside);
    EXPECT_EQ(platform::extract_file_path("C:\\REVIDIZ\\q.exe"), "C:\\REVIDIZ\\");
    EXPECT_EQ(platform::extract_file_name("C:\\REVIDIZ\\q.exe"), "q.exe");
    EXPECT_EQ(platform::extract_file_ext("C:\\a.b\\q"), "");
    EXPECT_EQ(platform::extract_file_ext("q.tar.gz"), ".gz");
}

TEST(Profile, WindowsSemantics) {
    testing_support::TempPrefix prefix;
    prefix.write("x.ini", "; comment\r\n[Modem]\r\nPHONE = \"123\" \r\nother=1\r\n\r\n[FTP]\r\nx=y\r\n");
    const char* file = "C:\\REVIDIZ\\x.ini";
    EXPECT_EQ(platform::get_private_profile_string("modem", "phone", "d", 2048, file), "123");
    EXPECT_EQ(platform::get_private_profile_string("Modem", "missing", " d ", 2048, file), "d");
    EXPECT_EQ(platform::get_private_profile_string("Nada", "x", "d", 2048, file), "d");
    EXPECT_EQ(platform::get_private_profile_string("FTP", "x", "", 1, file), "");
    ASSERT_TRUE(platform::write_private_profile_string("MODEM", "Baud", "9600", file));
    ASSERT_TRUE(platform::write_private_profile_string("Modem", "phone", "456", file));
    ASSERT_TRUE(platform::write_private_profile_string("Connection", "Ok", "N", file));
    EXPECT_EQ(prefix.read("x.ini"),
              "; comment\r\n[Modem]\r\nphone=456\r\nother=1\r\nBaud=9600\r\n\r\n[FTP]\r\nx=y\r\n\r\n[Connection]\r\nOk=N\r\n");
    platform::TIniFile bad("C:\\no\\such\\dir\\x.ini");
    try {
        bad.WriteString("a", "b", "c");
        FAIL() << "no error";
    } catch (const platform::EIniFileException& e) {
        EXPECT_STREQ(e.what(), "Unable to write to C:\\no\\such\\dir\\x.ini");
    }
}

// A write that fails half-way (a full disk) leaves the file as it was: the keys written before
// it stay readable.
TEST(Profile, AFailedWriteKeepsTheKeysWrittenBefore) {
    testing_support::TempPrefix prefix;
    const char* file = "C:\\REVIDIZ\\x.ini";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        platform::TIniFile ini(file);
        ini.WriteString("Modem", "Phone", "049050051");
        ini.WriteString("Modem", "Baud", "057054048048");
        struct rlimit limit {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            ini.WriteString("Modem", "Initialization", std::string(300, '7'));
        } catch (const platform::EIniFileException&) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the failed write is reported";
    EXPECT_EQ(prefix.read("x.ini"), "[Modem]\r\nPhone=049050051\r\nBaud=057054048048\r\n");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(prefix.work())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"x.ini"})) << "no temporary file is left behind";
}

TEST(FindFile, MasksAndAttributes) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "abc", true},        {"*.*", "a.b", true},         {"*.", "abc", true},
        {"*.", "a.b", false},        {"*.tab", "01012026.TAB", true}, {"*.tab", "x.tabx", false},
        {"a?c", "abc", true},        {"a?c", "ac", false},         {"ab?", "ab", true},
        {"Z*.des", "z0001.DES", true}, {"*.daw", "20261201.daw", true},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::match_windows_mask(c.mask, c.name), c.match) << c.mask << " " << c.name;

    testing_support::TempPrefix prefix;
    prefix.write("d/one.txt", "1");
    prefix.write("d/two.TXT", "22");
    prefix.write("d/.hidden.txt", "3");
    fs::create_directories(prefix.work() / "d/sub.txt");
    auto search = [](std::uint32_t attr) {
        std::set<std::string> names;
        platform::TSearchRec rec;
        for (int r = platform::FindFirst("d\\*.txt", attr, rec); r == 0; r = platform::FindNext(rec))
            names.insert(rec.Name + ":" + std::to_string(rec.Size) + ":" + std::to_string(rec.Attr));
        platform::FindClose(rec);
        return names;
    };
    EXPECT_EQ(search(0), (std::set<std::string>{"one.txt:1:32", "two.TXT:2:32"}));
    EXPECT_EQ(search(platform::faAnyFile),
              (std::set<std::string>{"one.txt:1:32", "two.TXT:2:32", ".hidden.txt:1:34", "sub.txt:0:16"}));
    // Listed by name without regard to case, as NTFS lists them.
    std::vector<std::string> order;
    platform::TSearchRec rec;
    for (int r = platform::FindFirst("d\\*.*", 0, rec); r == 0; r = platform::FindNext(rec)) order.push_back(rec.Name);
    EXPECT_EQ(order, (std::vector<std::string>{"one.txt", "two.TXT"}));
    prefix.write("e/b.txt", "");
    prefix.write("e/A.txt", "");
    prefix.write("e/C.txt", "");
    order.clear();
    for (int r = platform::FindFirst("e\\*.*", 0, rec); r == 0; r = platform::FindNext(rec)) order.push_back(rec.Name);
    EXPECT_EQ(order, (std::vector<std::string>{"A.txt", "b.txt", "C.txt"}));
    EXPECT_EQ(platform::FindFirst("nada\\*.*", 0, rec), 3);
    EXPECT_EQ(platform::FindFirst("d\\*.zip", 0, rec), 18);
}

TEST(DirectorySearch, WalksTheMatchesAndKeepsTheCodeOfTheLastStep) {
    testing_support::TempPrefix prefix;
    prefix.write("d/b.txt", "");
    prefix.write("d/A.txt", "");
    std::vector<std::string> names;
    int last = 0;
    {
        platform::DirectorySearch s("d\\*.txt", 0);
        for (; s.found(); s.next()) names.push_back(s->Name);
        last = s.result();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt"}));
    EXPECT_EQ(last, 18);
    EXPECT_EQ(platform::DirectorySearch("nada\\*.*", 0).result(), 3);
    // Leaving the loop by an exception closes the search like leaving it normally.
    EXPECT_THROW(
        {
            for (platform::DirectorySearch s("d\\*.txt", 0); s.found(); s.next()) throw std::runtime_error(s->Name);
        },
        std::runtime_error);
}

TEST(NamedMutex, HeldByAnotherProcessUntilItEnds) {
    testing_support::TempPrefix prefix;
    auto lock = platform::prefix_dir() / "mutex" / "MutexMain.lock";
    { platform::NamedMutex made("MutexMain"); }  // the lock file as the program makes it, which it trusts
    testing_support::ProgramRun holder;
    ASSERT_TRUE(holder.Start("/usr/bin/flock", {"-o", lock.string(), "sleep", "30"}, prefix.work(), {}));
    ASSERT_TRUE(testing_support::WaitFor(
        [] { return platform::NamedMutex("MutexMain").TryWait() == platform::WaitResult::Timeout; },
        std::chrono::seconds(5)));
    holder.Kill();  // flock -o holds the lock itself: it dies with it
    platform::NamedMutex mine("MutexMain");
    EXPECT_TRUE(testing_support::WaitFor([&] { return mine.TryWait() == platform::WaitResult::Object0; },
                                         std::chrono::seconds(5)));
}

// Every date the clock command lets through (years 1601 to 30827) has its second, the ends too:
// none wraps into another year on its way to the system.
TEST(Clock, LocalSecondsOverTheWholeRange) {
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const struct {
        platform::LocalTime t;
        std::int64_t secs;
    } cases[] = {
        {{1601, 1, 1, 0, 0, 0}, -11644473600LL},
        {{1970, 1, 1, 0, 0, 0}, 0},
        {{1969, 12, 31, 23, 59, 59}, -1},
        {{2262, 4, 12, 0, 0, 0}, 9223372800LL},  // past what nanoseconds hold
        {{30827, 12, 31, 23, 59, 59}, 910670515199LL},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::local_seconds(c.t), c.secs) << c.t.year;
    if (old_tz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// A lock file that another user can open is not trusted. Lock files left open to everyone (as an
// older run made them) and held by `nobody` neither stop the program (MutexQuillamo) nor make it
// believe the office program runs (MutexMain); afterwards the folder is the program user's alone.
TEST(NamedMutex, AnotherUserCannotHoldIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a child as the user nobody";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody on this host";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    testing_support::TempPrefix prefix;
    const auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(prefix.root(), open_to_all);
    const fs::path dir = prefix.root() / "mutex";
    fs::create_directories(dir);
    fs::permissions(dir, open_to_all);
    const char* names[] = {"MutexQuillamo", "MutexMain"};
    for (const char* n : names) {
        std::ofstream(dir / (std::string(n) + ".lock")) << "";
        fs::permissions(dir / (std::string(n) + ".lock"), fs::perms::owner_read | fs::perms::owner_write |
                                                              fs::perms::group_read | fs::perms::others_read);
    }
    // Worked out before the fork: the child allocates nothing.
    const std::string locks[] = {(dir / "MutexQuillamo.lock").string(), (dir / "MutexMain.lock").string()};
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(10);
        for (const auto& lock : locks) {
            const int fd = ::open(lock.c_str(), O_RDONLY);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(11);
        }
        if (::write(ready[1], "k", 1) != 1) ::_exit(12);
        char c;
        while (::read(done[0], &c, 1) > 0) {
        }
        // Still holding the old files: the new ones cannot even be opened.
        for (const auto& lock : locks)
            if (::open(lock.c_str(), O_RDONLY) >= 0 || errno != EACCES) ::_exit(13);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the child as nobody could not take the locks";
    {
        platform::NamedMutex single("MutexQuillamo"), office("MutexMain");
        EXPECT_EQ(single.TryWait(), platform::WaitResult::Object0);
        EXPECT_EQ(office.TryWait(), platform::WaitResult::Object0);
        EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
        for (const char* n : names)
            EXPECT_EQ(fs::status(dir / (std::string(n) + ".lock")).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
        ::close(done[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ::close(ready[0]);
}

// A lock that cannot be used is a failure with its reason and fix, never a lock taken: a folder in
// the lock file's place, and (as root) a lock folder that another user owns.
TEST(NamedMutex, ALockThatCannotBeUsedSaysWhyAndItsFix) {
    testing_support::TempPrefix prefix;
    const fs::path dir = prefix.root() / "mutex";
    const fs::path lock = dir / "MutexQuillamo.lock";
    { platform::NamedMutex made("MutexMain"); }  // the folder as the program makes it
    fs::create_directory(lock);
    {
        platform::NamedMutex m("MutexQuillamo");
        EXPECT_EQ(m.TryWait(), platform::WaitResult::Failed);
        EXPECT_EQ(m.Error(), "the lock file " + lock.string() + " cannot be used: Is a directory; fix: rm -r '" +
                                 lock.string() + "', then start again");
    }
    fs::remove(lock);
    const struct passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody, for a folder of another user";
    ASSERT_EQ(::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    platform::NamedMutex m("MutexQuillamo");
    EXPECT_EQ(m.TryWait(), platform::WaitResult::Failed);
    // Root is told to run the program as the folder's owner, never to take the folder.
    EXPECT_EQ(m.Error(), "the lock folder " + dir.string() + " belongs to nobody, not to root, who runs the program; "
                         "fix: run the program as nobody, whose folder it is: runuser -u nobody -- " +
                             platform::own_command_line());
    EXPECT_FALSE(fs::exists(lock));
}

// The program's private files behind a name that somebody else laid down: a link of another user,
// or any link in a folder of another user, never leads an open (run as root: to any file of the
// system), and a file of another user is only read. The file behind keeps its contents and mode;
// a link that the user laid in a folder of its own alone still leads.
TEST(PrivateFiles, ANameLaidByAnotherUserLeadsNowhere) {
    const auto read_all = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const struct passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody, for files of another user";
    testing_support::TempPrefix prefix;
    const fs::path victim = prefix.root() / "victim";
    const auto open_to_all = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read;
    const fs::path theirs = prefix.root() / "theirs", mine = prefix.root() / "mine";
    fs::create_directories(theirs);
    fs::create_directories(mine);
    fs::permissions(mine, fs::perms::owner_all);
    ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    struct Case {
        const char* what;
        fs::path name;
        std::function<void()> lay;
        bool leads;
    } cases[] = {
        {"their link in my folder", mine / "a.ini",
         [&] {
             fs::create_symlink(victim, mine / "a.ini");
             ASSERT_EQ(::lchown((mine / "a.ini").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         },
         false},
        {"my link in their folder", theirs / "b.ini", [&] { fs::create_symlink(victim, theirs / "b.ini"); }, false},
        {"their file", theirs / "c.ini",
         [&] {
             fs::copy_file(victim, theirs / "c.ini");
             fs::permissions(theirs / "c.ini", open_to_all);
             ASSERT_EQ(::chown((theirs / "c.ini").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         },
         false},
        {"my link in my folder", mine / "d.ini", [&] { fs::create_symlink(victim, mine / "d.ini"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim, std::ios::trunc) << "[S]\r\nK=antes\r\n";
        fs::permissions(victim, open_to_all);
        c.lay();
        const bool link = fs::is_symlink(c.name);
        const fs::path behind = link ? victim : c.name;
        const std::string before = read_all(behind);
        for (const char* mode : {"r+b", "wb", "ab"}) {
            std::FILE* f = platform::fopen_private(c.name, mode);
            EXPECT_EQ(f != nullptr, c.leads) << mode;
            if (f) std::fclose(f);
        }
        if (!c.leads) {
            // Only read, the file behind a link is not reached, and another user's file keeps its mode.
            std::FILE* f = platform::fopen_private(c.name, "rb");
            EXPECT_EQ(f != nullptr, !link);
            if (f) std::fclose(f);
            EXPECT_EQ(read_all(behind), before);
            EXPECT_EQ(fs::status(behind).permissions(), open_to_all);
            // The settings writer writes a link's file in place only where the link leads (a file
            // it replaces by its name keeps what it held).
            if (link) {
                EXPECT_FALSE(platform::write_private_profile_string("S", "K", "despues", platform::windows_path(c.name)));
                EXPECT_EQ(read_all(victim), before);
            }
        }
        fs::remove(c.name);
    }
}

TEST(TempFile, MadeForItsOwnerAlone) {
    testing_support::TempPrefix prefix;
    const fs::path p = platform::make_temp_file(prefix.work(), "FC");
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Whoever shares the folder may make names beforehand, as many as a short random part has (here
// every name of two random bytes): they block no temporary file, whose name they cannot guess.
TEST(TempFile, NamesMadeBeforehandBlockNothing) {
    testing_support::TempPrefix prefix;
    const fs::path folder = prefix.work() / "compartida";
    fs::create_directories(folder);
    for (unsigned n = 0; n <= 0xFFFF; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "FC%04X.tmp", n);
        const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    const fs::path p = platform::make_temp_file(folder, "FC");
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0x10000 + 1);
}

// A handler that cannot be installed (here the kernel refuses the one for SIGHUP) leaves the
// installation failed however often it is asked for, and the handlers that were set work.
TEST(StopSignals, AFailedInstallationIsNotReportedAsDoneLater) {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    GTEST_SKIP() << "no system call filter written for this machine";
    constexpr std::uint32_t arch = 0;
#endif
    // Loaded in the child alone: rt_sigaction(SIGHUP, ...) fails with EPERM, all else is allowed.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigaction, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGHUP, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(10);
        if (platform::install_stop_signals()) ::_exit(11);
        if (platform::install_stop_signals()) ::_exit(12);  // the second call must not claim success
        ::raise(SIGTERM);
        if (platform::take_stop_signal() != SIGTERM) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no filter, 11: first call succeeded, 12: second call succeeded, "
                                         "13: the SIGTERM handler did not report";
}

// A word of a printed command comes back to the shell as the very same argument.
TEST(CommandLine, ShellWordsComeBackAsTheSameArgument) {
    struct Case {
        std::string text, word;
    } cases[] = {
        {"/srv/quillamo/drive_c/REVIDIZ/quillamo.exe", "/srv/quillamo/drive_c/REVIDIZ/quillamo.exe"},
        {"+V", "+V"},
        {"", "''"},
        {"con blanco", "'con blanco'"},
        {"it's", "'it'\\''s'"},
        {"$(rm -rf ~)", "'$(rm -rf ~)'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::shell_word(c.text), c.word) << c.text;
        // What sh makes of it.
        const std::string cmd = "printf %s " + platform::shell_word(c.text);
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        for (int ch; (ch = std::fgetc(p)) != EOF;) out.push_back(static_cast<char>(ch));
        ::pclose(p);
        EXPECT_EQ(out, c.text) << cmd;
    }
}
