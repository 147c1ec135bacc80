// The keyed record files from the command line: an installation's FTP login file ("FTP.TCP",
// written by the office's operator) and the state file ("MOQUILLA.TCP", the central's side), each
// given by its path. A file the tool creates is private to its owner (it holds passwords).
//
//   quillamo-keyed estado FILE get KEY          prints the value
//   quillamo-keyed estado FILE set KEY VALUE    (the file is created when missing)
//   quillamo-keyed ftp FILE get KEY
//   quillamo-keyed ftp FILE set KEY VALUE       (missing keys of a new file stay zero records)
// Values on the command line and on output are UTF-8; the files hold Windows-1252.
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "client/shared/keyed_files.h"
#include "platform/text.h"

namespace {
int uso() {
    std::fputs("usage: quillamo-keyed estado|ftp FILE get KEY | set KEY VALUE\n"
               "  FTP.TCP keys: server username password dirtablas dirtrafico dirupgrade denominacion\n",
               stderr);
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    ::umask(077);
    if (argc < 5) return uso();
    const std::string_view tipo = argv[1], orden = argv[3];
    const std::filesystem::path archivo = argv[2];
    const std::string clave = platform::utf8_to_cp1252(argv[4]);
    const bool set = orden == "set";
    if ((!set && orden != "get") || (set && argc != 6) || (!set && argc != 5)) return uso();
    try {
        if (tipo == "estado") {
            if (set) {
                if (!keyed::grabar_estado(archivo, clave, platform::utf8_to_cp1252(argv[5]))) {
                    std::fprintf(stderr, "unknown key: %s\n", argv[4]);
                    return 1;
                }
                return 0;
            }
            std::string valor;
            if (!keyed::leer_estado(archivo, clave, valor)) {
                std::fprintf(stderr, "unknown key: %s\n", argv[4]);
                return 1;
            }
            std::printf("%s\n", platform::cp1252_to_utf8(valor).c_str());
            return 0;
        }
        if (tipo == "ftp") {
            const int k = keyed::indice_clave_ftp(clave);
            if (k < 0) {
                std::fprintf(stderr, "unknown key: %s\n", argv[4]);
                return 1;
            }
            if (set)
                keyed::grabar_ftp(archivo, k, platform::utf8_to_cp1252(argv[5]));
            else
                std::printf("%s\n", platform::cp1252_to_utf8(keyed::leer_ftp(archivo, k)).c_str());
            return 0;
        }
        return uso();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[2], e.what());
        return 1;
    }
}
