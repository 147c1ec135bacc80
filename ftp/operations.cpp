// TNMFTP's operations as the program calls them: folders, file transfers, deletion and renaming,
// name lists; each sends its commands through the control connection (connection.cpp) and reports
// its success.
#include "ftp/ftp.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "ftp/session.h"
#include "platform/fileattr.h"
#include "platform/paths.h"

namespace ftp {

using detail::FilePtr;
using detail::type_command;

namespace {

// The reply to PWD ("created" in the protocol's words), the folder between double quotes.
constexpr int kReplyPathName = 257;
// The reply to SIZE: the size in decimal after the code.
constexpr int kReplyFileStatus = 213;
// Digits of the largest size taken from a reply (below 2^63).
constexpr std::size_t kMaxSizeDigits = 18;

}  // namespace

// Sends one command of the program and waits for its reply; a refusal raises (after OnFailure
// with code, when report_failure).
void TNMFTP::send_command(TCmdType code, std::string command, bool report_failure) {
    Request r;
    r.code = code;
    r.commands = {std::move(command)};
    r.report_failure = report_failure;
    perform(r);
}

std::string TNMFTP::CurrentDir() {
    send_command(cmdCurrentDir, "PWD");
    std::string dir;
    for (auto it = session_->replies.rbegin(); it != session_->replies.rend(); ++it) {
        if (it->code != kReplyPathName) continue;
        const auto a = it->text.find('"');
        const auto b = a == std::string::npos ? a : it->text.find('"', a + 1);
        if (b != std::string::npos) dir = it->text.substr(a + 1, b - a - 1);
        break;
    }
    if (OnSuccess) OnSuccess(cmdCurrentDir);
    return dir;
}

void TNMFTP::ChangeDir(std::string_view dir) {
    send_command(cmdChangeDir, "CWD " + std::string(dir));
    if (OnSuccess) OnSuccess(cmdChangeDir);
}

void TNMFTP::Mode(int mode) {
    const int type = mode == kTypeAscii || mode == kTypeLocal8 ? mode : kTypeImage;
    send_command(cmdDoCommand, type_command(type));
    type_ = type;
    if (OnSuccess) OnSuccess(cmdDoCommand);
}

void TNMFTP::Allocate(std::int64_t size) {
    send_command(cmdDoCommand, "ALLO " + std::to_string(size));
    if (OnSuccess) OnSuccess(cmdDoCommand);
}

void TNMFTP::Delete(std::string_view name) {
    send_command(cmdDelete, "DELE " + std::string(name));
    if (OnSuccess) OnSuccess(cmdDelete);
}

void TNMFTP::Rename(std::string_view from, std::string_view to) {
    send_command(cmdRename, "RNFR " + std::string(from));
    send_command(cmdRename, "RNTO " + std::string(to));
    if (OnSuccess) OnSuccess(cmdRename);
}

void TNMFTP::Download(std::string_view remote, std::string_view local) {
    if (!session_) throw EFtpError("Not connected");
    const auto path = platform::host_path(local);
    // What arrives is the office's (the tariff package carries its state file): its owner's alone,
    // in a file made new for it, so that whoever had a file of that name open reads none of it.
    std::error_code old;
    std::filesystem::remove(path, old);
    FilePtr f(platform::fopen_private(path, "wbx"));
    if (!f) throw EFtpError("Cannot create file " + std::string(local));
    session_->file = std::move(f);
    Request r;
    r.op = Op::Download;
    r.code = kFileTransfer;
    r.remote = std::string(remote);
    const auto discard = [&] {
        std::error_code ec;
        std::filesystem::remove(path, ec);  // no partial file under the final name
    };
    try {
        perform(r);
    } catch (...) {
        if (session_) session_->file.reset();
        discard();
        throw;
    }
    // The data is stored once the file closes without an error (a full disk may show only here).
    FilePtr written = session_ ? std::move(session_->file) : nullptr;
    if (!written || std::fclose(written.release()) != 0) {
        discard();
        throw EFtpError("Cannot write file " + std::string(local));
    }
    if (OnSuccess) OnSuccess(kFileTransfer);
}

void TNMFTP::Upload(std::string_view local, std::string_view remote, std::string_view staging) {
    if (!session_) throw EFtpError("Not connected");
    const auto path = platform::host_path(local);
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) throw EFtpError("Cannot open file " + std::string(local));
    std::error_code ec;
    bytes_total_ = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    bytes_sent_ = 0;
    session_->file = std::move(f);
    const std::string target = remote.empty() ? platform::extract_file_name(local) : std::string(remote);
    Request r;
    r.op = Op::Upload;
    r.code = kFileTransfer;
    r.remote = staging.empty() ? target : std::string(staging);
    bool keep_staging = false;
    try {
        perform(r);
        session_->file.reset();
        check_stored(r.remote, session_->body_bytes, staging.empty());
        if (!staging.empty()) {
            keep_staging = true;  // whole at the server: a refused rename leaves it there
            store_staged(r.remote, target);
        }
    } catch (const EFtpError& e) {
        if (session_) session_->file.reset();
        const bool rename_refused = keep_staging && e.ReplyCode() != 0 && Connected();
        if (!staging.empty() && !rename_refused) remove_quietly(r.remote);
        throw;
    } catch (...) {
        if (session_) session_->file.reset();
        if (!staging.empty()) remove_quietly(r.remote);
        throw;
    }
    if (OnSuccess) OnSuccess(kFileTransfer);
}

// After the server confirmed an upload: the size it gives for the stored file must be the bytes
// sent, or the server (or something between) kept less than it confirmed. A server that gives no
// size is trusted on its confirmation; a text transfer changes its line ends, so is not measured.
// A short file under its final name (`final`) is removed, as far as the server allows.
void TNMFTP::check_stored(const std::string& name, std::int64_t sent, bool final) {
    if (type_ == kTypeAscii) return;
    std::int64_t stored = 0;
    try {
        stored = remote_size(name);
    } catch (const EFtpError&) {
        if (!Connected()) throw;
        return;
    }
    if (stored == sent) return;
    if (final) remove_quietly(name);
    throw EFtpError("The server stored " + std::to_string(stored) + " of the " + std::to_string(sent) + " bytes of " +
                    name + " and confirmed it");
}

// Moves a confirmed staging file to its final name. Servers that rename over an existing file do
// it at once; others (Windows servers) refuse the RNTO, and the old file is deleted first, as a
// plain upload would have replaced it. A refusal of anything else is the upload's failure; the
// staging file then stays for the caller.
void TNMFTP::store_staged(const std::string& staging, const std::string& remote) {
    send_command(kFileTransfer, "RNFR " + staging);
    try {
        send_command(kFileTransfer, "RNTO " + remote, false);
        return;
    } catch (const EFtpError& e) {
        if (e.ReplyCode() == 0 || !Connected()) throw;
    }
    remove_quietly(remote);
    send_command(kFileTransfer, "RNFR " + staging);
    send_command(kFileTransfer, "RNTO " + remote);
}

// Deletes a remote file when the connection stands and no operation runs, without events; its
// failure is ignored (the caller reports its own).
void TNMFTP::remove_quietly(const std::string& name) {
    if (!Connected() || busy_) return;
    try {
        send_command(cmdDelete, "DELE " + name, false);
    } catch (const std::exception&) {
    }
}

std::int64_t TNMFTP::Size(std::string_view name) {
    const std::int64_t size = remote_size(name);
    if (OnSuccess) OnSuccess(cmdDoCommand);
    return size;
}

std::int64_t TNMFTP::remote_size(std::string_view name) {
    // Sizes in bytes are given in binary mode only (servers refuse SIZE in ASCII mode); every
    // transfer sets its own type again, so the server's type may change here.
    Request r;
    r.code = cmdDoCommand;
    r.commands = {type_command(kTypeImage), "SIZE " + std::string(name)};
    r.report_failure = false;
    perform(r);
    const auto& replies = session_->replies;
    const auto it = std::find_if(replies.rbegin(), replies.rend(), [](const Session::Reply& reply) { return reply.code == kReplyFileStatus; });
    // "213 <digits>": anything else is no size this client can rely on.
    std::string_view text = it == replies.rend() ? std::string_view() : std::string_view(it->text);
    text = text.substr(std::min<std::size_t>(text.size(), 4));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty() || text.size() > kMaxSizeDigits || text.find_first_not_of("0123456789") != std::string_view::npos)
        throw EFtpError("Unreadable size in the reply to SIZE: " + last_reply_);
    std::int64_t size = 0;
    for (const char c : text) size = size * 10 + (c - '0');
    return size;
}

void TNMFTP::Nlist() {
    Request r;
    r.op = Op::List;
    r.code = cmdNList;
    r.report_failure = false;
    perform(r);
    const std::string data = std::move(session_->listing);
    std::size_t start = 0;
    while (start < data.size()) {
        auto end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        std::string_view line(data.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (OnListItem) OnListItem(line);
        start = end + 1;
    }
    if (OnSuccess) OnSuccess(cmdNList);
}

}  // namespace ftp
