#!/usr/bin/python3
"""The central's FTP server for the tests: pyftpdlib on 127.0.0.1, a free port.

Prints the port on the first line of stdout, then serves until killed. Users are given as
NAME:PASSWORD:PERMS (pyftpdlib permission letters). Failed logins are answered at once.
Commands received are logged to --log when given.

Links as real centrals have them:
  --throttle N          data moves at about N bytes a second, in small steps, both ways
  --refuse-once CMD     the first CMD (e.g. "RETR", or "RETR 0042Tarifas.zip") gets a 450,
                        the connection stays
  --refuse CMD          every CMD gets "550 Permission denied." (a server that takes passive
                        connections only answers PORT so); may be given more than once
  --no-rename-over      RNTO onto an existing file is refused with a 550, as Windows servers do
  --transfer CMD        the transfer that the following options act on (e.g. "STOR",
                        "RETR 0042Tarifas.zip"); default: any upload (STOR, APPE, STOU)
  --die-after N         the server process ends once that transfer has moved N bytes
  --abort-after N       the server ends that transfer with a 426 after N bytes; the control
                        connection stays
  --abort-with TEXT     the reply of --abort-after instead of the 426 (e.g. a full disk's
                        "452 ... No space left on device")
  --stall-after N       that transfer stops moving data after N bytes; both connections stay
                        open and silent
  --pause-after N       that transfer stops moving data after N bytes for --pause-for seconds
                        (default 14), then goes on
  --hold-reply          that transfer's final reply is never sent
  --disk-full-after N   that upload keeps only its first N bytes and is answered with a 452
                        once all of it has arrived; the control connection stays
  --keep-only N         that upload keeps only its first N bytes and is answered with a 226
                        all the same
  --perm DIR=PERMS      the permissions in folder DIR (relative to the root, that folder only)
                        instead of the user's, e.g. "Trafico=ew": an upload-only folder
  --list-form FORM      the name list (NLST) in another form: "long" (lines as LIST gives
                        them), "paths" (each name with its folder in front), "endless" (lines
                        without end)
  --stall CMD           the server stops reading the control connection at CMD
  --no-data-connection CMD
                        active mode only: PORT is accepted but never connected, and CMD is
                        answered with a 150 and then a 425 (the data connection failed)
  --address A           listen on A instead of 127.0.0.1 (e.g. 127.0.0.2)
  --connect-delay S     active mode: the server waits S seconds after PORT before it connects
  --lose-reply CMD      the first CMD is carried out, then the control connection drops before
                        its reply goes out (a link lost right after the server acted)
  --oops CMD            CMD is answered "500 OOPS: child died" and the control connection is
                        closed, as a server whose session process failed does
  --reply-delay S       every reply reaches the client S seconds late (a slow link or a slow
                        password check)
  --delay-only CMD      only the reply to CMD is delayed (GREETING: the greeting)
  --refuse-greeting TEXT
                        the server greets with TEXT (e.g. "421 Too many connections.") and
                        closes the connection
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def matches(spec, cmd, arg):
    """Whether a command line (cmd, arg) is the one a spec "CMD" or "CMD NAME" names."""
    if spec is None:
        return cmd in ("STOR", "APPE", "STOU")
    want_cmd, _, want_arg = spec.partition(" ")
    if cmd != want_cmd.upper():
        return False
    return not want_arg or os.path.basename(arg or "") == want_arg


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", action="append", default=[])
    ap.add_argument("--log")
    ap.add_argument("--stall")
    ap.add_argument("--no-data-connection")
    ap.add_argument("--throttle", type=int)
    ap.add_argument("--refuse-once")
    ap.add_argument("--refuse", action="append", default=[])
    ap.add_argument("--no-rename-over", action="store_true")
    ap.add_argument("--pause-after", type=int)
    ap.add_argument("--pause-for", type=float, default=14.0)
    ap.add_argument("--transfer")
    ap.add_argument("--die-after", type=int)
    ap.add_argument("--abort-after", type=int)
    ap.add_argument("--stall-after", type=int)
    ap.add_argument("--hold-reply", action="store_true")
    ap.add_argument("--disk-full-after", type=int)
    ap.add_argument("--abort-with", default="426 Connection closed; transfer aborted.")
    ap.add_argument("--keep-only", type=int)
    ap.add_argument("--perm", action="append", default=[])
    ap.add_argument("--list-form", choices=["long", "paths", "endless"])
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--connect-delay", type=float)
    ap.add_argument("--lose-reply")
    ap.add_argument("--oops")
    ap.add_argument("--reply-delay", type=float)
    ap.add_argument("--delay-only")
    ap.add_argument("--refuse-greeting")
    args = ap.parse_args()

    auth = DummyAuthorizer()
    for spec in args.user or ["central:secreto:elradfmwMT"]:
        name, password, perms = spec.split(":", 2)
        auth.add_user(name, password, args.root, perm=perms)
        for folder_perm in args.perm:
            folder, _, fperms = folder_perm.partition("=")
            auth.override_perm(name, os.path.join(os.path.realpath(args.root), folder), fperms)

    class Handler(FTPHandler):
        pass

    Handler.authorizer = auth
    Handler.auth_failed_timeout = 0
    Handler.permit_foreign_addresses = False
    Handler.use_sendfile = False

    # Whether the transfer command last received is the one --transfer names.
    orig_pre = Handler.pre_process_command
    orig_respond = Handler.respond
    refused = []
    lost = []
    transfers = ("STOR", "APPE", "STOU", "RETR", "LIST", "NLST", "MLSD")

    def pre_process_command(self, line, cmd, arg):
        self._current_cmd = cmd
        if args.stall and cmd == args.stall.upper():
            self.log_cmd(cmd, arg, 0, "stalled")
            self.del_channel()  # stop reading; the connection stays open
            return
        if args.no_data_connection and cmd == "PORT":
            self.respond("200 Active data connection established.")
            return
        if args.no_data_connection and matches(args.no_data_connection, cmd, arg):
            self.push("150 File status okay. About to open data connection.\r\n"
                      "425 Can't open data connection.\r\n")
            return
        if any(matches(spec, cmd, arg) for spec in args.refuse):
            self.respond("550 Permission denied.")
            return
        if args.no_rename_over and cmd == "RNTO" and os.path.exists(self.fs.ftp2fs(arg or "")):
            self.respond("550 Cannot create a file when that file already exists.")
            return
        if args.refuse_once and not refused and matches(args.refuse_once, cmd, arg):
            refused.append(cmd)
            self.respond("450 Requested file action not taken (try again).")
            return
        if args.oops and matches(args.oops, cmd, arg):
            self.log_cmd(cmd, arg, 500, "OOPS")
            self.push("500 OOPS: child died\r\n")
            self.close_when_done()
            return
        if args.lose_reply and not lost and matches(args.lose_reply, cmd, arg):
            lost.append(cmd)
            self._lose_reply = True
        if cmd in transfers:
            self._selected = matches(args.transfer, cmd, arg)
        if args.connect_delay and cmd == "PORT":
            self.ioloop.call_later(args.connect_delay, orig_pre, self, line, cmd, arg,
                                   _errback=self.handle_error)
            return
        return orig_pre(self, line, cmd, arg)

    def respond(self, resp, *rest, **kw):
        if getattr(self, "_lose_reply", False):
            self._lose_reply = False
            self.log("reply lost: " + resp)
            self.close()
            return
        return orig_respond(self, resp, *rest, **kw)

    orig_nlst = Handler.ftp_NLST

    class Endless:
        """Name list lines without end."""
        def __init__(self):
            self.n = 0

        def more(self):
            self.n += 1
            return ("%08dendless.name\r\n" % self.n).encode() * 256

    def ftp_NLST(self, path):
        if not args.list_form:
            return orig_nlst(self, path)
        if args.list_form == "endless":
            self.push_dtp_data(Endless(), isproducer=True, cmd="NLST")
            return path
        try:
            names = sorted(self.run_as_current_user(self.fs.listdir, path))
        except (OSError, ValueError) as err:
            self.respond("550 %s." % err)
            return
        lines = []
        for name in names:
            if args.list_form == "paths":
                lines.append(self.fs.fs2ftp(os.path.join(path, name)))
            else:
                size = os.path.getsize(os.path.join(path, name))
                lines.append("-rw-r--r--    1 ftp      ftp      %8d Dec 13 10:00 %s" % (size, name))
        self.push_dtp_data(("".join(l + "\r\n" for l in lines)).encode("utf8"), cmd="NLST")
        return path

    Handler.ftp_NLST = ftp_NLST
    Handler.pre_process_command = pre_process_command
    Handler.respond = respond

    orig_push = Handler.push

    def push(self, data):
        current = getattr(self, "_current_cmd", None) or "GREETING"
        if not args.reply_delay or (args.delay_only and current != args.delay_only.upper()):
            return orig_push(self, data)

        def late():
            if not self._closed:
                orig_push(self, data)
        self.ioloop.call_later(args.reply_delay, late, _errback=self.handle_error)

    Handler.push = push

    if args.refuse_greeting:
        def handle(self):
            self.push(args.refuse_greeting + "\r\n")
            self.close_when_done()

        Handler.handle = handle

    step = max(1, (args.throttle or 0) // 20)  # bytes per 50 ms

    class DTP(DTPHandler):
        def __init__(self, sock, cmd_channel):
            super().__init__(sock, cmd_channel)
            self.sleeping = False
            self.stalled = False
            self.paused = False
            self.step_count = 0
            if args.throttle:
                self.ac_in_buffer_size = step
                self.ac_out_buffer_size = step

        def use_sendfile(self):
            return False

        def check(self, n):
            """After n more bytes moved: the faults of the selected transfer, then the pace."""
            if self._closed or self.stalled:
                return
            if getattr(self.cmd_channel, "_selected", False):
                total = self.get_transmitted_bytes()
                if args.die_after is not None and total >= args.die_after:
                    os._exit(3)
                if args.abort_after is not None and total >= args.abort_after:
                    self._resp = (args.abort_with, logging.info)
                    self.close()
                    return
                if args.stall_after is not None and total >= args.stall_after:
                    self.stalled = True
                    self.del_channel()
                    return
                if args.pause_after is not None and total >= args.pause_after and not self.paused:
                    self.paused = True
                    self.sleeping = True
                    self.del_channel()
                    self.ioloop.call_later(args.pause_for, self.wake, _errback=self.handle_error)
                    return
            if args.throttle and n > 0:
                self.step_count += n
                if self.step_count >= step and not self.sleeping:
                    self.step_count = 0
                    self.sleeping = True
                    self.del_channel()
                    self.ioloop.call_later(0.05, self.wake, _errback=self.handle_error)

        def wake(self):
            self.sleeping = False
            if not self._closed and not self.stalled:
                self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)

        def handle_read(self):
            before = self.tot_bytes_received
            super().handle_read()
            self.check(self.tot_bytes_received - before)

        handle_read_event = handle_read

        def initiate_send(self):
            before = self.tot_bytes_sent
            super().initiate_send()
            self.check(self.tot_bytes_sent - before)

        def handle_timeout(self):
            if not self.stalled:
                super().handle_timeout()

        def close(self):
            if getattr(self.cmd_channel, "_selected", False) and self._resp and self._resp[0].startswith("226"):
                if args.disk_full_after is not None and self.receive and self.file_obj is not None:
                    self.file_obj.flush()
                    self.file_obj.truncate(args.disk_full_after)
                    self._resp = ("452 Insufficient storage space; transfer aborted.", logging.info)
                if args.keep_only is not None and self.receive and self.file_obj is not None:
                    self.file_obj.flush()
                    self.file_obj.truncate(args.keep_only)
                if args.hold_reply:
                    self._resp = ()
            super().close()

    Handler.dtp_handler = DTP
    if args.log:
        logging.basicConfig(filename=args.log, level=logging.DEBUG,
                            format="%(message)s")
    else:
        logging.basicConfig(level=logging.CRITICAL)
    server = FTPServer((args.address, 0), Handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
