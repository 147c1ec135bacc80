// A command-line driver over TZipArchiver for the benchmark and for trying things by hand; not part
// of the program. Paths are host paths. The archiver is set up as the client sets it (fastest
// level, flushed writes, OEM names, ZIP64 off) except where an option says otherwise, and keeps
// the folders under the base folder (relative stored paths, recursion) like zip -r.
//
//   archiver_cli create|add|update [options] ARCHIVE BASEDIR MASK
//   archiver_cli extract [options] ARCHIVE DESTDIR [MASK]
//   archiver_cli test ARCHIVE
//   options: -0 .. -9 compression mode, --no-flush, --zip64
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "archiver/hostpath.h"

namespace {
int usage() {
    std::fputs("usage: archiver_cli create|add|update [-0..-9] [--no-flush] [--zip64] ARCHIVE BASEDIR MASK\n"
               "       archiver_cli extract [--no-flush] ARCHIVE DESTDIR [MASK]\n"
               "       archiver_cli test ARCHIVE\n",
               stderr);
    return 2;
}

std::string absolute_win(const char* host) { return archiver::from_host(std::filesystem::absolute(host)); }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    int mode = 1;
    bool flush = true;
    bool zip64 = false;
    std::vector<const char*> args;
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] >= '0' && argv[i][1] <= '9' && argv[i][2] == 0)
            mode = argv[i][1] - '0';
        else if (std::strcmp(argv[i], "--no-flush") == 0)
            flush = false;
        else if (std::strcmp(argv[i], "--zip64") == 0)
            zip64 = true;
        else
            args.push_back(argv[i]);
    }

    archiver::TZipArchiver za;
    za.Name = "ZipArchiver1";
    za.SetCompressionMode(mode);
    za.Options.StorePath = archiver::TZAStorePathMode::spRelativePath;
    za.Options.Recurse = true;
    za.Options.FlushBuffers = flush;
    za.Options.OEMFileNames = true;
    za.SetZip64Mode(zip64 ? archiver::TZip64Mode::zmAuto : archiver::TZip64Mode::zmDisabled);
    // A failing item ends the run with its message instead of asking.
    za.OnProcessFileFailure = [](archiver::TZABaseArchiver&, const std::string& name, archiver::TZAProcessOperation, int,
                                 int code, const std::string& message, archiver::TZAAction& action) {
        std::fprintf(stderr, "archiver_cli: %s: %s (%d)\n", name.c_str(), message.c_str(), code);
        action = archiver::action::kAbort;
    };
    try {
        if (command == "create" || command == "add" || command == "update") {
            if (args.size() != 3) return usage();
            za.FileName = absolute_win(args[0]);
            za.OpenArchive(command == "create" ? -1 : 2);
            za.BaseDir = absolute_win(args[1]);
            if (command == "update")
                za.UpdateFiles(args[2], archiver::kAttrAllFiles, "");
            else
                za.AddFiles(args[2], archiver::kAttrAllFiles, "");
        } else if (command == "extract") {
            if (args.size() < 2) return usage();
            za.FileName = absolute_win(args[0]);
            std::filesystem::create_directories(args[1]);
            za.BaseDir = absolute_win(args[1]);
            za.OpenArchive(0);
            za.ExtractFiles(args.size() > 2 ? args[2] : "*.*", archiver::kAttrAllFiles, "");
        } else if (command == "test") {
            if (args.empty()) return usage();
            za.FileName = absolute_win(args[0]);
            za.OpenArchive(0);
            za.TestFiles("*.*", archiver::kAttrAllFiles, "");
        } else {
            return usage();
        }
        za.CloseArchive();
        if (!za.CloseError().empty()) {
            std::fprintf(stderr, "archiver_cli: %s\n", za.CloseError().c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "archiver_cli: %s\n", e.what());
        return 1;
    }
    return 0;
}
