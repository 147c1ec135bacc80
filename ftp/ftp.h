// FTP client component (TNMFTP): one control connection to one server, kept across operations,
// over libcurl. It logs in (Connect), works in the server's folders (CurrentDir, ChangeDir),
// moves files both ways (Download, Upload, the latter optionally through a staging name), deletes
// and renames them, lists names (Nlist), sets the transfer type (Mode) and announces sizes
// (Allocate), and closes (Disconnect); data connections are active (PORT) unless Passive is set.
// In active mode the office listens on the control connection's own address and takes a data
// connection from the server it logged in to only: another host's attempt is dropped unanswered,
// and the transfer goes on waiting for the server's.
//
// Events run inside the operation that causes them, before it returns: OnConnect after the login,
// OnSuccess with the operation's code when it completes, OnPacketSent and OnPacketRecvd as a
// transfer's data moves, OnListItem per line of a name list, OnDisconnect when Disconnect, a
// lost connection or a failure closes the connection (not when the component is destroyed, nor
// when Connect replaces an open connection). An error that a handler throws while curl runs (the
// packet events, a window message run inside a wait) ends the operation, closes the connection and
// reaches the operation's caller.
//
// Every operation waits for the server while it runs the window messages (process_messages of
// platform/app.h), so timer handlers may run inside it; they may call Abort, Cancel and
// Disconnect, any other operation then fails with "Busy". A command the server refuses (reply
// class 4 or 5) with the control connection kept fires OnFailure with its code and then throws
// EFtpError whose text is the server's reply; a lost connection, and any failure not known to
// leave the connection usable, closes the component (OnDisconnect) and throws with the cause as
// its text: the server's reply with its code when a refusal ended the connection (a 421, a
// "500 OOPS" before the server hangs up), LastReply then holding it too. An option libcurl
// refuses fails the operation before anything is sent.
//
// Waits: each reply to a command within TimeOut; a file transfer runs as long as its data moves
// and fails once no byte has moved for StallTimeOut (long enough for TCP to resend after a link
// that dropped out for a few seconds); the server's confirmation at the end of a transfer (a slow
// server first drains what the link still holds) within FinalReplyTimeOut.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ftp {

// Operation codes reported to OnSuccess and OnFailure. A file transfer reports cmdUpload in either
// direction: the program's completion handler does the follow-ups of every finished transfer,
// downloads included, under that one code. cmdDownload is never reported.
enum TCmdType : int {
    cmdChangeDir = 0,
    cmdMakeDir = 1,
    cmdDelete = 2,
    cmdRemoveDir = 3,
    cmdList = 4,
    cmdRename = 5,
    cmdUpRestore = 6,
    cmdDownRestore = 7,
    cmdDownload = 8,
    cmdUpload = 9,
    cmdAppend = 10,
    cmdReInit = 11,
    cmdAllocate = 12,
    cmdNList = 13,
    cmdDoCommand = 14,
    cmdCurrentDir = 15,
};

class EFtpError : public std::runtime_error {
public:
    explicit EFtpError(const std::string& text, int reply_code = 0, std::string command = {})
        : std::runtime_error(text), reply_code_(reply_code), command_(std::move(command)) {}
    // The server's reply code when the server refused the operation, 0 for any other failure
    // (a lost connection, a time-out, a local file).
    int ReplyCode() const { return reply_code_; }
    // The command that the refusing reply answered, as sent and upper-case, without its argument:
    // "RETR" when the server refused the file itself, "PORT" or "TYPE" when it refused a step
    // that sets up the data connection. Empty with ReplyCode 0.
    const std::string& Command() const { return command_; }

private:
    int reply_code_;
    std::string command_;
};

class TNMFTP {
public:
    TNMFTP();
    ~TNMFTP();
    TNMFTP(const TNMFTP&) = delete;
    TNMFTP& operator=(const TNMFTP&) = delete;

    // Properties. Host may be "name", "name:port", "[IPv6 address]" or "[IPv6 address]:port"; a port
    // there overrides Port.
    std::string Host;
    int Port = 21;
    std::string UserID;
    std::string Password;
    static constexpr int kDefaultTimeOut = 5000;
    int TimeOut = kDefaultTimeOut;  // ms: connection set-up and each wait for a reply
    int StallTimeOut = 30000;       // ms: a file transfer's data standing still
    int FinalReplyTimeOut = 60000;  // ms: the wait for the reply that confirms a file transfer
    bool Passive = false; // false: active data connections (PORT)

    // Events.
    std::function<void(TNMFTP&)> OnConnect;
    std::function<void(TNMFTP&)> OnDisconnect;
    std::function<void(TCmdType)> OnSuccess;
    std::function<void(bool& handled, TCmdType)> OnFailure;
    std::function<void(TNMFTP&)> OnPacketSent;   // data of an upload went out
    std::function<void(TNMFTP&)> OnPacketRecvd;  // data of a download came in
    std::function<void(std::string_view)> OnListItem;

    // Operations. Local file names are program paths (Windows form, Windows-1252); remote names
    // are sent as they are.
    void Connect();     // login, then OnConnect inside this call
    void Disconnect();  // QUIT and close; OnDisconnect
    std::string CurrentDir();            // PWD: the text between the first two double quotes
    void ChangeDir(std::string_view dir);
    // Transfer types of Mode; any other number is taken as kTypeImage.
    static constexpr int kTypeAscii = 1;   // "TYPE A"
    static constexpr int kTypeImage = 2;   // "TYPE I", the type until Mode is called
    static constexpr int kTypeLocal8 = 3;  // "TYPE L 8"
    void Mode(int mode);
    void Allocate(std::int64_t size);    // "ALLO n"
    void Download(std::string_view remote, std::string_view local);
    // Once the server has confirmed the data, the size it gives for the stored file (SIZE) must be
    // the bytes sent, or the upload fails (a short file under remote is removed); a server that
    // gives no size is taken at its confirmation, and a text (ASCII) upload is not measured.
    // With a staging name the file goes to that name, and once the server has confirmed it whole,
    // is renamed to remote (a file already there is replaced) before OnSuccess: nobody on the server
    // sees a part of it under remote. An upload that fails removes the staging file while the
    // connection allows it, except when the server refused the rename: the staging file, whole,
    // then stays and the refusal (its Command "RNFR" or "RNTO") is raised.
    void Upload(std::string_view local, std::string_view remote, std::string_view staging = {});
    void Delete(std::string_view name);
    void Rename(std::string_view from, std::string_view to);
    // NLST: OnListItem per line once the whole list has come. A list longer than 4 MiB or 50000
    // lines is given up as soon as it passes that bound: EFtpError, and the connection closes
    // (its data connection was dropped mid-way).
    void Nlist();
    // SIZE (in binary mode): the size in bytes the server gives for a remote file. A refusal (no
    // such file, a server without the command) raises EFtpError with the reply, without
    // OnFailure: the caller asks to find out, not to change anything.
    std::int64_t Size(std::string_view name);
    void Abort();                        // stops a running data transfer
    void Cancel();                       // ends a wait for the server

    bool Connected() const;
    std::int64_t BytesTotal() const { return bytes_total_; }
    std::int64_t BytesSent() const { return bytes_sent_; }
    std::int64_t BytesRecvd() const { return bytes_recvd_; }
    // The server's last reply (every line of it, without line ends).
    const std::string& LastReply() const { return last_reply_; }

private:
    struct Session;
    using CURLcode_t = int;  // libcurl's CURLcode, kept out of this header
    enum class Op { Command, Download, Upload, List };

    struct Request {
        Op op = Op::Command;
        TCmdType code = cmdDoCommand;
        std::vector<std::string> commands;  // for Op::Command
        std::string remote;
        std::string local;
        bool report_failure = true;
    };

    // The code both directions of a file transfer report (see TCmdType).
    static constexpr TCmdType kFileTransfer = cmdUpload;

    void perform(Request& req);
    void send_command(TCmdType code, std::string command, bool report_failure = true);
    void prepare(const Request& req);
    CURLcode_t wait_for_end();
    void conclude(const Request& req, CURLcode_t result, bool connection_kept);
    void check_multi(int code);
    void raise_callback_error();
    bool pump_inside_curl(Session& s);
    void close_connection(bool fire_event);
    void refuse(const Request& req, const std::string& text, int code, const std::string& command);
    void store_staged(const std::string& staging, const std::string& remote);
    void check_stored(const std::string& name, std::int64_t sent, bool final);
    std::int64_t remote_size(std::string_view name);
    void remove_quietly(const std::string& name);
    void begin_wait();

    std::unique_ptr<Session> session_;
    bool busy_ = false;
    bool in_curl_ = false;
    bool abort_requested_ = false;
    bool cancel_requested_ = false;
    bool close_requested_ = false;
    unsigned generation_ = 0;
    int type_ = kTypeImage;
    std::int64_t bytes_total_ = 0;
    std::int64_t bytes_sent_ = 0;
    std::int64_t bytes_recvd_ = 0;
    std::string last_reply_;

    friend struct FtpCallbacks;
};

}  // namespace ftp
