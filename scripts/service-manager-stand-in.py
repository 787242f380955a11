#!/usr/bin/python3
"""systemd's side of $NOTIFY_SOCKET for the root program run by hand, as the end-to-end tests
have it: binds the datagram socket SOCKET and writes each READY= and STATUS= line it is sent
to OUT, one a line. It keeps none of the descriptors handed to it (they are closed at once),
as systemd does for a unit with FileDescriptorStoreMax=0: nothing of the program outlives it.

    service-manager-stand-in.py SOCKET OUT

Used by real-tools-check.sh and screen-tour.sh."""
import array
import os
import socket
import sys

path, out = sys.argv[1:3]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
with open(out, "a", buffering=1, encoding="utf-8") as f:
    while True:
        data, ancillary, _, _ = s.recvmsg(65536, socket.CMSG_SPACE(64 * array.array("i").itemsize))
        for level, kind, fds in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                passed = array.array("i")
                passed.frombytes(fds[:len(fds) - len(fds) % passed.itemsize])
                for fd in passed:
                    os.close(fd)
        for line in data.decode("utf-8", "replace").splitlines():
            if line.startswith(("READY=", "STATUS=")):
                f.write(line + "\n")
