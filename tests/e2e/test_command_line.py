"""The command line: --help and --version answer on standard output with status 0 and leave the
terminal alone (no byte written to it, its modes as before); any other argument gives one line of
error and the usage on standard error, status 2. vtxlink runs in a pty of its own, so a program
that took the terminal would show in what the pty read and in its modes.

Run: /usr/bin/python3 test_command_line.py path/to/vtxlink
"""

import fcntl
import os
import select
import subprocess
import sys
import termios

from vt import chosen

USAGE_START = b"Usage: vtxlink [--help | --version]\n"

# Arguments, the exit status, and what standard output and standard error start with.
CASES = [
    (["--help"], 0, USAGE_START, b""),
    (["--version"], 0, b"vtxlink ", b""),
    (["-h"], 2, b"", b"vtxlink: unexpected argument '-h'\n" + USAGE_START),
    (["--help", "extra"], 2, b"", b"vtxlink: unexpected argument 'extra'\n" + USAGE_START),
    (["play"], 2, b"", b"vtxlink: unexpected argument 'play'\n" + USAGE_START),
]


def run(binary, arguments):
    master, slave = os.openpty()
    before = termios.tcgetattr(slave)
    try:
        process = subprocess.run(
            [binary, *arguments], stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True, timeout=10,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        after = termios.tcgetattr(slave)
        ready, _, _ = select.select([master], [], [], 0.2)
        on_terminal = os.read(master, 4096) if ready else b""
    finally:
        os.close(master)
        os.close(slave)
    return process, on_terminal, before == after


def main():
    chosen(["arguments"])
    binary = os.path.abspath(sys.argv[1])
    failures = []
    for arguments, status, out, err in CASES:
        process, on_terminal, modes_kept = run(binary, arguments)
        problems = []
        if process.returncode != status:
            problems.append("status %d, not %d" % (process.returncode, status))
        if not process.stdout.startswith(out) or (not out and process.stdout):
            problems.append("stdout %r" % process.stdout[:80])
        if not process.stderr.startswith(err) or (not err and process.stderr):
            problems.append("stderr %r" % process.stderr[:120])
        if on_terminal:
            problems.append("wrote to the terminal: %r" % on_terminal[:80])
        if not modes_kept:
            problems.append("changed the terminal's modes")
        if problems:
            failures.append("%s: %s" % (" ".join(arguments), "; ".join(problems)))
        else:
            print("ok   %s" % " ".join(arguments))
    version = run(binary, ["--version"])[0].stdout
    if not version.rstrip(b"\n")[len(b"vtxlink "):] or version.count(b"\n") != 1:
        failures.append("--version: not one line with a version: %r" % version)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
