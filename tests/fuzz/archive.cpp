// Fuzz target: an archive from the central, handled as the client handles a received container
// (the main window's archiver settings): the validity check, opening, the item list, testing, and
// extraction into a scratch folder without and with the password. Afterwards nothing outside the
// scratch folder may have changed and no temporary file may be left.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archiver/archiver.h"
#include "archiver/compression.h"
#include "archiver/stream.h"
#include "client/shared/zip_archiver1.h"
#include "platform/paths.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace fuzz;

// Every dialog is answered so that the run goes on: a failing item is ignored (skipped), a
// password prompt is cancelled (the item is skipped).
struct Answers final : archiver::TZAPromptService {
    archiver::TZAButton Confirm(std::string_view, std::span<const archiver::TZAButton> buttons) override {
        for (auto b : buttons)
            if (b == archiver::TZAButton::Ignore || b == archiver::TZAButton::No) return b;
        return archiver::TZAButton::Closed;
    }
    bool InputQuery(std::string_view, std::string_view, std::string&) override { return false; }
};

struct Folders {
    fs::path archive, scratch, temp;
    Snapshot before;
};

const Folders& folders() {
    static const Folders f = [] {
        Folders f;
        const fs::path& w = working_folder();
        f.archive = w / "recibo.zip";
        f.scratch = w / "scratch";
        f.temp = w / "temp";
        fs::create_directories(f.scratch);
        fs::create_directories(f.temp);
        // What a working folder holds: files that a bad name could overwrite or delete.
        fs::create_directories(w / "tablas");
        fs::create_directories(w / "upgrade");
        write_file(w / "quillamo.ini", "[Modem]\r\nPort=049\r\n");
        write_file(w / "tablas" / "tarifas.zip", "keep");
        write_file(w / "a.txt", "outside the scratch folder");
        write_file(w / "scratch.txt", "a sibling of the scratch folder");
        write_file(prefix_root() / "a.txt", "above the working folder");
        const fs::path skip[] = {f.archive, f.scratch};
        f.before = snapshot(prefix_root(), skip);
        return f;
    }();
    return f;
}

void run_archiver(const Folders& f) {
    archiver::TZipArchiver zip;
    ConfigurarComoZipArchiver1(zip);
    zip.Options.FlushBuffers = false;  // no disk flush per file: the fuzzer runs thousands a second
    zip.SetPrompts(std::make_shared<Answers>());
    zip.TempDir = platform::windows_path(f.temp);
    zip.AllowMissingEndRecord = true;
    zip.FileName = "recibo.zip";
    (void)zip.IsValidArchiveFile();

    zip.OpenArchive(0);
    // The list, as the FTP script takes it; FindNext must end.
    archiver::TZAArchiveItem item;
    const int count = zip.DirManager() ? zip.DirManager()->Items.Count() : 0;
    int listed = 0;
    for (bool more = zip.FindFirst("*.*", item, archiver::kAttrListing); more; more = zip.FindNext(item))
        if (++listed > count) finding("FindNext lists more items than the archive holds");
    zip.TestFiles("*.*", archiver::kAttrAllFiles, "");
    zip.BaseDir = platform::windows_path(f.scratch);
    zip.ExtractFiles("*.*", archiver::kAttrAllFiles, "");
    empty_folder(f.scratch);
    zip.Password = "secret";
    zip.ExtractFiles("*.*", archiver::kAttrAllFiles, "");
    zip.CloseArchive();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Folders& f = folders();
    write_file(f.archive, std::span(data, size));
    try {
        run_archiver(f);
    } catch (const archiver::EZAException&) {
    } catch (const archiver::EZAStreamError&) {
    } catch (const archiver::EZlibError&) {
    } catch (const archiver::EBZip2Error&) {
    }
    empty_folder(f.scratch);
    const fs::path skip[] = {f.archive, f.scratch};
    expect_same(f.before, snapshot(prefix_root(), skip), "the archive changed files outside the scratch folder");
    return 0;
}
