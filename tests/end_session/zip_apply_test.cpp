// The apply step with the real zip archiver over archives written by Info-ZIP and Python.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "client/end/upgrades.h"
#include "client/shared/zip_adapter.h"
#include "client/shared/zip_archiver1.h"
#include "fixture.h"
#include "platform/batch.h"
#include "platform/text.h"

using namespace platform::literals;

namespace {

class AbortingPrompts final : public archiver::TZAPromptService {
public:
    archiver::TZAButton Confirm(std::string_view, std::span<const archiver::TZAButton>) override {
        return archiver::TZAButton::Abort;
    }
    bool InputQuery(std::string_view, std::string_view, std::string&) override { return false; }
};

class ZipApplyTest : public PrefixFixture {
protected:
    void SetUp() override {
        PrefixFixture::SetUp();
        stage_ = prefix_ / "stage";
        fs::create_directories(stage_ / "datos");
        ConfigurarComoZipArchiver1(zip_);
        InstalarArchivador(std::make_shared<TArchivadorZip>(zip_));
        env.Log = [this](std::string_view l) { log.emplace_back(l); };
        env.Pausa = [](std::chrono::milliseconds) {};
        env.IniciarBatch = [](std::string_view) { return 33u; };
        env.Directorio = "C:\\REVIDIZ\\";
        env.Programa = "C:\\REVIDIZ\\quillamo.exe";
        env.ExtensionTablas = "tab";
        env.Hoy.year = 2026;
        env.Hoy.month = 1;
        env.Hoy.day = 20;
    }
    void TearDown() override {
        InstalarArchivador(nullptr);  // it works on zip_, which ends with the test
        PrefixFixture::TearDown();
    }

    // Info-ZIP packs the named files of the staging folder, with their folders.
    void InfoZip(const fs::path& archive, const std::string& files) {
        std::string cmd = "cd '" + stage_.string() + "' && zip -q -r '" + archive.string() + "' " + files;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    fs::path stage_;
    archiver::TZipArchiver zip_;
    TEntornoFin env;
    std::vector<std::string> log;
};

TEST_F(ZipApplyTest, UpgradesLandInTheWorkingDirectoryAndTablesInVigente) {
    Write(stage_ / "leame.txt", "upgrade");
    Write(stage_ / "datos" / "nuevo.txt", "nuevo");
    Write(stage_ / "tarifa.dat", "tarifa");
    Write(stage_ / "costo.dat", "costo");
    InfoZip(work_ / "upgrade" / "01012026.UPG", "leame.txt datos");
    InfoZip(work_ / "tablas" / "15012026.tab", "tarifa.dat");
    InfoZip(work_ / "tablas" / "15012026.cos", "costo.dat");

    AplicarRecibidoEn(env);
    EXPECT_EQ(Read(work_ / "leame.txt"), "upgrade");
    EXPECT_EQ(Read(work_ / "datos" / "nuevo.txt"), "nuevo");
    EXPECT_EQ(Read(work_ / "upgrade" / "01012026.UPG.ok"), "\r\n");
    EXPECT_EQ(Read(work_ / "vigente" / "tarifa.dat"), "tarifa");
    EXPECT_EQ(Read(work_ / "vigente" / "costo.dat"), "costo");
    EXPECT_FALSE(zip_.Active());
}

TEST_F(ZipApplyTest, ANonZipUpgradeIsDeletedAndADamagedTableIsLogged) {
    Write(stage_ / "leame.txt", "upgrade");
    InfoZip(work_ / "upgrade" / "03012026.UPG", "leame.txt");
    Write(work_ / "upgrade" / "02012026.UPG", "not a zip archive at all");
    std::string archive = Read(work_ / "upgrade" / "03012026.UPG");
    Write(work_ / "upgrade" / "04012026.UPG", archive + "x");  // one byte behind the end record
    // A table archive whose packed data is damaged: the item fails its check and the user
    // answers the archiver's prompt with Abort.
    zip_.SetPrompts(std::make_shared<AbortingPrompts>());
    Write(stage_ / "tarifa.dat", std::string(4000, 'x') + "tarifa");
    InfoZip(work_ / "tablas" / "15012026.tab", "tarifa.dat");
    std::string tab = Read(work_ / "tablas" / "15012026.tab");
    auto u16 = [&](std::size_t at) { return static_cast<unsigned char>(tab[at]) | static_cast<unsigned char>(tab[at + 1]) << 8; };
    const std::size_t data = 30 + u16(26) + u16(28);  // behind the first local header
    for (std::size_t i = data + 2; i < data + 6; ++i) tab[i] = static_cast<char>(~tab[i]);
    Write(work_ / "tablas" / "15012026.tab", tab);
    Write(stage_ / "costo.dat", "costo");
    InfoZip(work_ / "tablas" / "15012026.cos", "costo.dat");

    AplicarRecibidoEn(env);
    EXPECT_FALSE(fs::exists(work_ / "upgrade" / "02012026.UPG"));
    EXPECT_FALSE(fs::exists(work_ / "upgrade" / "04012026.UPG"));
    EXPECT_TRUE(fs::exists(work_ / "upgrade" / "03012026.UPG.ok"));
    EXPECT_EQ(log, (std::vector<std::string>{
                       std::string("Actualización de archivos: 02/01/2026"_w),
                       std::string("Actualización erronea archivo corrupto: 02/01/2026"_w),
                       std::string("Actualización de archivos: 03/01/2026"_w),
                       std::string("Actualización de archivos: 04/01/2026"_w),
                       std::string("Actualización erronea archivo corrupto: 04/01/2026"_w),
                       std::string("Actualización de tablas: 15/01/2026"_w),
                       std::string("Actualización erronea archivo corrupto: 15/01/2026"_w),
                       std::string("Actualización de tablas de costo: 15/01/2026"_w),
                   }));
    EXPECT_EQ(Read(work_ / "vigente" / "costo.dat"), "costo");
}

// Another process that holds an archive (an exclusive lock, as an updating archiver or a virus
// scanner takes it) keeps the end of session out of it: the sound archive is neither deleted nor
// called corrupt, and the next end of session, once it is free, applies it.
TEST_F(ZipApplyTest, AnArchiveHeldByAnotherProcessIsKeptAndAppliedNextTime) {
    Write(stage_ / "leame.txt", "upgrade");
    Write(stage_ / "tarifa.dat", "tarifa");
    InfoZip(work_ / "upgrade" / "01012026.UPG", "leame.txt");
    InfoZip(work_ / "tablas" / "15012026.tab", "tarifa.dat");
    const fs::path held[] = {work_ / "upgrade" / "01012026.UPG", work_ / "tablas" / "15012026.tab"};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        for (const fs::path& p : held) {
            const int fd = ::open(p.c_str(), O_RDONLY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        }
        (void)!::write(ready[1], "h", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char h = 0;
    ASSERT_EQ(::read(ready[0], &h, 1), 1);
    ::close(ready[0]);

    AplicarRecibidoEn(env);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(log, (std::vector<std::string>{
                       std::string("Actualización de archivos: 01/01/2026"_w),
                       std::string("Actualización pendiente, archivo en uso: 01/01/2026"_w),
                       std::string("Actualización de tablas: 15/01/2026"_w),
                       std::string("Actualización pendiente, archivo en uso: 15/01/2026"_w),
                   }));
    for (const fs::path& p : held) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_FALSE(fs::exists(work_ / "upgrade" / "01012026.UPG.ok"));
    EXPECT_FALSE(fs::exists(work_ / "leame.txt"));

    log.clear();
    AplicarRecibidoEn(env);
    EXPECT_EQ(log, (std::vector<std::string>{std::string("Actualización de archivos: 01/01/2026"_w),
                                             std::string("Actualización de tablas: 15/01/2026"_w)}));
    EXPECT_EQ(Read(work_ / "leame.txt"), "upgrade");
    EXPECT_TRUE(fs::exists(work_ / "upgrade" / "01012026.UPG.ok"));
    EXPECT_EQ(Read(work_ / "vigente" / "tarifa.dat"), "tarifa");
}

TEST_F(ZipApplyTest, NamesThatLeaveTheWorkingDirectoryAreNotWritten) {
    std::string script =
        "import zipfile\n"
        "with zipfile.ZipFile('" + (work_ / "upgrade" / "05012026.UPG").string() + "', 'w') as z:\n"
        "    z.writestr('../fuera.txt', 'fuera')\n"
        "    z.writestr('../../REVIDIZ2/otro.txt', 'fuera')\n"
        "    z.writestr('/tmp/quillamo-absoluto.txt', 'fuera')\n"
        "    z.writestr('dentro.txt', 'dentro')\n";
    Write(stage_ / "make.py", script);
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (stage_ / "make.py").string() + "'").c_str()), 0);

    AplicarRecibidoEn(env);
    EXPECT_FALSE(fs::exists(prefix_ / "drive_c" / "fuera.txt"));
    EXPECT_FALSE(fs::exists(prefix_ / "REVIDIZ2"));
    EXPECT_FALSE(fs::exists(prefix_ / "drive_c" / "REVIDIZ2"));
    EXPECT_FALSE(fs::exists("/tmp/quillamo-absoluto.txt"));
}

}  // namespace

// Permissions of what an upgrade brings: its owner's alone, whatever mode an item made on Unix
// carries; a program file (".exe" in any case) can run, also when the archive carries no mode, as a
// Windows central's has.
TEST_F(ZipApplyTest, ExtractedFilesAreTheirOwnersAloneAndProgramFilesCanRun) {
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    using fs::perms;
    Write(stage_ / "guion.sh", "#!/bin/sh\n");
    Write(stage_ / "secreto.txt", "s");
    Write(stage_ / "Otro.EXE", "x");
    fs::permissions(stage_ / "guion.sh", perms::owner_all | perms::group_read | perms::group_exec);
    fs::permissions(stage_ / "secreto.txt", perms::owner_read | perms::owner_write);
    fs::permissions(stage_ / "Otro.EXE", perms::owner_read | perms::owner_write | perms::others_read);
    InfoZip(work_ / "upgrade" / "01012026.UPG", "guion.sh secreto.txt Otro.EXE");
    std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for n in ('PROG.exe', 'nota.txt'):\n"
        "        i = zipfile.ZipInfo(n, (2026, 1, 1, 0, 0, 0)); i.create_system = 0; i.external_attr = 0x20\n"
        "        z.writestr(i, b'data')\n";
    Write(stage_ / "make.py", script);
    std::string cmd = "/usr/bin/python3 '" + (stage_ / "make.py").string() + "' '" +
                      (work_ / "upgrade" / "02012026.UPG").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    const mode_t old_mask = ::umask(022);
    AplicarRecibidoEn(env);
    ::umask(old_mask);
    EXPECT_EQ(mode(work_ / "guion.sh"), perms::owner_all);
    EXPECT_EQ(mode(work_ / "secreto.txt"), perms::owner_read | perms::owner_write);
    EXPECT_EQ(mode(work_ / "Otro.EXE"), perms::owner_all);
    EXPECT_EQ(mode(work_ / "PROG.exe"), perms::owner_all);
    EXPECT_EQ(mode(work_ / "nota.txt"), perms::owner_read | perms::owner_write);
}

// Modes under the creation mask: what an archive carries never gives group or others anything
// (also under umask 022), nor a setuid, setgid or sticky bit; a stored link arrives as a plain file
// that nobody runs; nothing is changed through a link in the way; and the program that the
// self-replacement puts in place is its owner's alone.
TEST_F(ZipApplyTest, ModesPassTheCreationMaskAndNeverGiveOthersWrite) {
    std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for n, m, d in (('abierto.txt', 0o100666, 'a'), ('suid.sh', 0o104777, 's'), ('enlace', 0o120777, '/etc/passwd'),\n"
        "                    ('Quillamo.new', 0o100666, 'nuevo'), ('ro.txt', 0o100444, 'dentro'), ('ajeno.txt', 0o100044, 'x')):\n"
        "        i = zipfile.ZipInfo(n, (2026, 1, 1, 0, 0, 0)); i.create_system = 3; i.external_attr = m << 16\n"
        "        z.writestr(i, d)\n";
    Write(stage_ / "make.py", script);
    const fs::path upg = work_ / "upgrade" / "01012026.UPG";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (stage_ / "make.py").string() + "' '" + upg.string() + "'").c_str()), 0);
    auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return S_ISREG(st.st_mode) ? st.st_mode & 07777 : 0xFFFFu;  // not a plain file
    };
    struct Case {
        mode_t mask;
        unsigned abierto, suid, enlace, exe;
    };
    for (const Case& c : {Case{022, 0600, 0700, 0600, 0700}, Case{077, 0600, 0700, 0600, 0700}}) {
        SCOPED_TRACE(c.mask);
        fs::remove(work_ / "upgrade" / "01012026.UPG.ok");
        for (const char* n : {"abierto.txt", "suid.sh", "enlace", "ro.txt", "ajeno.txt"}) fs::remove(work_ / n);
        // ro.txt is a link to a read-only file outside: extracting replaces the link alone.
        const fs::path outside = prefix_ / "fuera.txt";
        fs::remove(outside);
        Write(outside, "fuera");
        fs::permissions(outside, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::create_symlink(outside, work_ / "ro.txt");

        const mode_t old_mask = ::umask(c.mask);
        AplicarRecibidoEn(env);
        // The batch of the self-replacement, run here to its end (a process starts one only once).
        Write(work_ / "Borrar.bat", TextoBorrarBat(env.Programa));
        ASSERT_EQ(platform::run_batch("Borrar.bat"), platform::BatchResult::Completed);
        ::umask(old_mask);
        EXPECT_EQ(mode(work_ / "abierto.txt"), c.abierto);
        EXPECT_EQ(mode(work_ / "ajeno.txt"), 0600u);  // for others alone in the archive: its owner's
        EXPECT_EQ(mode(work_ / "suid.sh"), c.suid);
        EXPECT_EQ(mode(work_ / "enlace"), c.enlace);
        EXPECT_EQ(Read(work_ / "enlace"), "/etc/passwd");
        EXPECT_FALSE(fs::exists(work_ / "Quillamo.new"));
        EXPECT_EQ(mode(work_ / "quillamo.exe"), c.exe);
        EXPECT_EQ(Read(work_ / "quillamo.exe"), "nuevo");
        EXPECT_NE(mode(work_ / "ro.txt"), 0xFFFFu);
        EXPECT_EQ(Read(work_ / "ro.txt"), "dentro");
        EXPECT_EQ(mode(outside), 0444u);
        EXPECT_EQ(Read(outside), "fuera");
    }
}
