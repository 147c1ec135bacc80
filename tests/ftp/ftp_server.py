#!/usr/bin/python3
"""The central's FTP server for the tests: pyftpdlib on 127.0.0.1, a free port.

Prints the port on the first line of stdout, then serves until killed. Users are given as
NAME:PASSWORD:PERMS (pyftpdlib permission letters). Failed logins are answered at once.
Commands received are logged to --log when given.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", action="append", default=[])
    ap.add_argument("--log")
    ap.add_argument("--stall", help="command (e.g. STOR) after which the server stops answering")
    ap.add_argument("--die-after", type=int,
                    help="the server process ends once an upload has brought this many bytes")
    args = ap.parse_args()

    auth = DummyAuthorizer()
    for spec in args.user or ["central:secreto:elradfmwMT"]:
        name, password, perms = spec.split(":", 2)
        auth.add_user(name, password, args.root, perm=perms)

    class Handler(FTPHandler):
        pass

    Handler.authorizer = auth
    if args.die_after:
        limit = args.die_after

        class DTP(DTPHandler):
            def handle_read(self):
                super().handle_read()
                if self.tot_bytes_received >= limit:
                    os._exit(3)

            handle_read_event = handle_read

        Handler.dtp_handler = DTP
    Handler.auth_failed_timeout = 0
    Handler.permit_foreign_addresses = False
    if args.stall:
        stall = args.stall.upper()
        orig = Handler.pre_process_command

        def pre_process_command(self, line, cmd, arg):
            if cmd == stall:
                self.log_cmd(cmd, arg, 0, "stalled")
                self.del_channel()  # stop reading; the connection stays open
                return
            return orig(self, line, cmd, arg)

        Handler.pre_process_command = pre_process_command
    if args.log:
        logging.basicConfig(filename=args.log, level=logging.DEBUG,
                            format="%(message)s")
    else:
        logging.basicConfig(level=logging.CRITICAL)
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
