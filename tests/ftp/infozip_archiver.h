// A test archiver for the FTP script over Info-ZIP's zip and unzip, used where the session is
// tested apart from the program's own archiver.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/ftp_session.h"
#include "platform/paths.h"

namespace ftptest {

// Single-quotes a text for the shell, each embedded quote written as '\''.
inline std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Abrir fixes the archive and base folder; the other calls run Info-ZIP commands on them through
// the shell, throwing when the exit code is not among those allowed.
class InfoZipArchiver final : public ArchivadorFtp {
public:
    void Abrir(std::string_view archivo, int modo, std::string_view base) override {
        archivo_ = std::filesystem::absolute(platform::host_path(archivo));
        // An empty base means the current directory at the time of Abrir.
        base_ = base.empty() ? std::filesystem::current_path() : std::filesystem::absolute(platform::host_path(base));
        // Mode -1 deletes any old archive so that Agregar starts a new one; any other mode needs
        // the archive to exist.
        if (modo != -1 && !std::filesystem::exists(archivo_)) throw std::runtime_error("archive missing");
        if (modo == -1) std::filesystem::remove(archivo_);
    }
    std::vector<std::string> Nombres() override {
        // zipinfo -1 prints one name per line; capture ignores the exit status, so a failing
        // zipinfo gives no names.
        const std::string out = capture("zipinfo -1 " + sh_quote(archivo_.string()));
        std::vector<std::string> nombres;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) nombres.push_back(l);
        return nombres;
    }
    void Probar(std::string_view) override { run("unzip -tqq " + sh_quote(archivo_.string()), {0}); }
    void Extraer(std::string_view mascara) override {
        // -j drops stored folders so every match lands directly in base_, and -C matches the mask
        // in any case; exit code 11 (nothing matched) is allowed.
        run("unzip -o -C -j -qq " + sh_quote(archivo_.string()) + " " + sh_quote(std::string(mascara)) + " -d " +
                sh_quote(base_.string()),
            {0, 11});
    }
    void Agregar(std::string_view mascara) override {
        // zip runs inside base_ so the mask is resolved there.
        run("cd " + sh_quote(base_.string()) + " && zip -q -j " + sh_quote(archivo_.string()) + " " +
                sh_quote(std::string(mascara)),
            {0});
    }
    void Actualizar(std::string_view mascara) override { Agregar(mascara); }
    void Cerrar() override {}

private:
    static void run(const std::string& cmd, std::vector<int> ok) {
        // Output is discarded; a command ended by a signal maps to -1, which no allowed list
        // holds.
        const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
        const int code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        for (int c : ok)
            if (c == code) return;
        throw std::runtime_error("archive command failed: " + cmd);
    }
    static std::string capture(const std::string& cmd) {
        std::string out;
        // If popen fails, the result is empty.
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
            pclose(p);
        }
        return out;
    }
    std::filesystem::path archivo_, base_;
};

}  // namespace ftptest
