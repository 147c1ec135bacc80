// The apply step over a working directory: which archives are extracted, in what order, what the
// log says and what stays on disk.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "client/end/upgrades.h"
#include "fixture.h"
#include "platform/app.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/null_archiver.h"

using namespace platform::literals;

namespace {

// Archives whose content is "zip" are valid, "bad" fail the validity check, "boom" fail to extract.
class FakeArchiver : public NullArchiver {
public:
    bool Valido(std::string_view archivo) override { return Content(archivo) != "bad"; }
    void Abrir(std::string_view archivo, int, std::string_view base) override {
        EXPECT_TRUE(archivo_.empty()) << "opened over " << archivo_;
        archivo_ = archivo;
        base_ = base;
    }
    void Extraer(std::string_view) override {
        if (Content(archivo_) == "boom") throw std::runtime_error("damaged");
        extracted.push_back(platform::extract_file_name(archivo_) + (base_.empty() ? "" : " -> " + base_));
    }
    void Cerrar() override {
        if (archivo_.empty()) ++closes;
        archivo_.clear();
    }

    std::vector<std::string> extracted;
    int closes = 0;  // of an archive that was only checked, never opened

private:
    std::string archivo_, base_;  // the open archive
    static std::string Content(std::string_view windows) {
        std::ifstream in(platform::host_path(windows), std::ios::binary);
        std::string s;
        std::getline(in, s);
        return s;
    }
};

class ApplyTest : public PrefixFixture {
protected:
    void SetUp() override {
        PrefixFixture::SetUp();
        platform::reset_termination();
        OlvidarBatchIniciado();
        InstalarArchivador(installed_);
        env.Log = [this](std::string_view l) { log.emplace_back(l); };
        env.Pausa = [this](std::chrono::milliseconds ms) { pauses.push_back(ms.count()); };
        env.IniciarBatch = [this](std::string_view f) {
            started.emplace_back(f);
            return 33u;
        };
        env.Directorio = "C:\\REVIDIZ\\";
        env.Programa = "C:\\REVIDIZ\\quillamo.exe";
        env.ExtensionTablas = "tab";
        env.Hoy.year = 2026;
        env.Hoy.month = 1;
        env.Hoy.day = 20;
    }
    void TearDown() override {
        InstalarArchivador(nullptr);
        platform::reset_termination();
        PrefixFixture::TearDown();
    }
    void Upgrade(const std::string& name, std::string_view content = "zip") {
        Write(work_ / "upgrade" / name, content);
    }

    std::shared_ptr<FakeArchiver> installed_ = std::make_shared<FakeArchiver>();
    FakeArchiver& archiver = *installed_;
    TEntornoFin env;
    std::vector<std::string> log, started;
    std::vector<long long> pauses;
};

TEST_F(ApplyTest, AppliesDueArchivesAllOfficeFirstThenOfficeByDateAndCode) {
    for (const char* n : {"01012026.UPG", "010120260007", "010120260003", "02012025.UPG", "15122025.upg",
                          "31122099.UPG", "200120260001", "210120260001", "31122024.UPG"})
        Upgrade(n);
    AplicarRecibidoEn(env);
    EXPECT_EQ(archiver.extracted,
              (std::vector<std::string>{"31122024.UPG", "02012025.UPG", "15122025.upg", "01012026.UPG",
                                        "31122099.UPG", "010120260003", "010120260007", "200120260001"}));
    // Upgrades land in the working directory; each gets its ".ok" file with one empty line.
    EXPECT_EQ(Read(work_ / "upgrade" / "31122024.UPG.ok"), "\r\n");
    EXPECT_FALSE(fs::exists(work_ / "upgrade" / "210120260001.ok"));  // tomorrow's office archive waits
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), std::string("Actualización de archivos: 31/12/2024"_w));

    // A second end of session applies nothing again.
    archiver.extracted.clear();
    log.clear();
    AplicarRecibidoEn(env);
    EXPECT_TRUE(archiver.extracted.empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(ApplyTest, OnlyTheFirstTwentyOfTwentyFiveAreConsideredAndOkFilesAreNeverArchives) {
    for (int i = 1; i <= 25; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d012026.UPG", i);
        Upgrade(buf);
    }
    Write(work_ / "upgrade" / "03012026.UPG.ok", "\r\n");
    AplicarRecibidoEn(env);
    ASSERT_EQ(archiver.extracted.size(), 19u);
    EXPECT_EQ(archiver.extracted.front(), "01012026.UPG");
    EXPECT_EQ(archiver.extracted[2], "04012026.UPG");
    EXPECT_EQ(archiver.extracted.back(), "20012026.UPG");
    for (const auto& l : log) EXPECT_EQ(l.find("Actualización erronea"_w), std::string::npos) << l;
}

TEST_F(ApplyTest, CorruptArchiveIsLoggedDeletedAndTheOthersStillApplied) {
    Upgrade("01012026.UPG");
    Upgrade("02012026.UPG", "bad");
    Upgrade("03012026.UPG", "boom");  // extraction fails: ignored, tried again next time
    Upgrade("04012026.UPG");
    Upgrade("ABCD2026.UPG");          // no key: skipped, left alone
    AplicarRecibidoEn(env);
    EXPECT_EQ(archiver.extracted, (std::vector<std::string>{"01012026.UPG", "04012026.UPG"}));
    EXPECT_EQ(log, (std::vector<std::string>{
                       std::string("Actualización de archivos: 01/01/2026"_w),
                       std::string("Actualización de archivos: 02/01/2026"_w),
                       std::string("Actualización erronea archivo corrupto: 02/01/2026"_w),
                       std::string("Actualización de archivos: 03/01/2026"_w),
                       std::string("Actualización de archivos: 04/01/2026"_w),
                   }));
    EXPECT_FALSE(fs::exists(work_ / "upgrade" / "02012026.UPG"));
    EXPECT_EQ(pauses, (std::vector<long long>{3000}));
    EXPECT_EQ(archiver.closes, 1);
    EXPECT_TRUE(fs::exists(work_ / "upgrade" / "03012026.UPG"));
    EXPECT_FALSE(fs::exists(work_ / "upgrade" / "03012026.UPG.ok"));
    EXPECT_TRUE(fs::exists(work_ / "upgrade" / "04012026.UPG.ok"));
    EXPECT_TRUE(fs::exists(work_ / "upgrade" / "ABCD2026.UPG"));
}

TEST_F(ApplyTest, NewestTablesGoToVigenteAndADamagedOneDoesNotStopTheEnd) {
    for (const char* n : {"01012026.tab", "15012026a.tab", "15012026b.tab", "25012026.tab", "9999.tab"})
        Write(work_ / "tablas" / n, "zip");
    Write(work_ / "tablas" / "10012026.cos", "boom");
    Write(work_ / "tablas" / "01012026.cos", "zip");
    Write(work_ / "tablas" / "15012026.tbl", "zip");
    fs::create_directories(work_ / "tablas" / "19012026.tab");  // a folder is not a table
    AplicarRecibidoEn(env);
    EXPECT_EQ(archiver.extracted, (std::vector<std::string>{"15012026a.tab -> vigente"}));
    EXPECT_EQ(log, (std::vector<std::string>{
                       std::string("Actualización de tablas: 15/01/2026"_w),
                       std::string("Actualización de tablas de costo: 10/01/2026"_w),
                       std::string("Actualización erronea archivo corrupto: 10/01/2026"_w),
                   }));
    // Tables get no ".ok" file: the same ones are extracted at every end of session.
    archiver.extracted.clear();
    AplicarRecibidoEn(env);
    EXPECT_EQ(archiver.extracted.size(), 1u);
}

TEST_F(ApplyTest, TblExtractsNoTables) {
    Write(work_ / "tablas" / "15012026.tab", "zip");
    Write(work_ / "tablas" / "15012026.cos", "zip");
    Upgrade("01012026.UPG");
    env.ExtensionTablas = "tbl";
    AplicarRecibidoEn(env);
    EXPECT_EQ(archiver.extracted, (std::vector<std::string>{"01012026.UPG"}));
}

TEST_F(ApplyTest, NewProgramFileWritesAndStartsBorrarBat) {
    AplicarRecibidoEn(env);
    EXPECT_FALSE(fs::exists(work_ / "Borrar.bat"));
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(platform::termination_requested());

    Write(work_ / "Quillamo.new", "new program");
    AplicarRecibidoEn(env);
    EXPECT_EQ(Read(work_ / "Borrar.bat"), TextoBorrarBat("C:\\REVIDIZ\\quillamo.exe"));
    EXPECT_EQ(started, (std::vector<std::string>{"Borrar.bat"}));
    EXPECT_TRUE(platform::termination_requested());

    // A second end of session in the same run starts no second batch.
    AplicarRecibidoEn(env);
    EXPECT_EQ(started.size(), 1u);
}

}  // namespace

namespace {

// When "Borrar.bat" cannot be written in full, no batch is started: a part of it could delete the
// program without putting the new one in its place.
TEST_F(ApplyTest, ABatchFileThatCannotBeWrittenIsNotStarted) {
    Write(work_ / "Quillamo.new", "new program");
    fs::create_directories(work_ / "Borrar.bat");
    AplicarRecibidoEn(env);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(platform::termination_requested());
}

}  // namespace
