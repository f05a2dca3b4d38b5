"""A real serial device end to end: a kernel pty pair made by socat, one end wired to vtxlink as
`COM1=serial /dev/pts/N`, the other end played by this script as the modem and the far game.
At 9600 and 115200 bit/s: the commands arrive on the device at the speed set, a second vtxlink
cannot take the locked device and says so when it ends, the game gets the device as its
descriptor 3, and the device is free again once the session has hung up.

Run: /usr/bin/python3 test_serial_device.py path/to/vtxlink   (vtx_game is looked for beside it)
"""

import fcntl
import os
import select
import subprocess
import sys
import termios
import time
import traceback
import tty

from test_session import Setup, check_returned, expect, read_record
from vt import DOWN, ENTER, ESC, F10, built_beside, chosen


class PtyPair:
    """Two ptys joined by socat; socat names them on its standard error."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"],
            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.names = []
        deadline = time.monotonic() + 10
        text = b""
        while len(self.names) < 2 and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stderr], [], [], 0.2)
            if not ready:
                continue
            chunk = os.read(self.process.stderr.fileno(), 4096)
            if not chunk:
                break
            text += chunk
            complete = text[:text.rfind(b"\n") + 1]
            self.names = [line.split(b"PTY is ")[1].strip().decode()
                          for line in complete.split(b"\n") if b"PTY is " in line][:2]
        expect(len(self.names) == 2, "socat named no pty pair: %r" % text)

    def close(self):
        self.process.terminate()
        self.process.wait()


class FarEnd:
    """The other end of the cable, raw."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.got = b""

    def read_until(self, wanted, timeout=20):
        deadline = time.monotonic() + timeout
        while wanted not in self.got and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                self.got += os.read(self.fd, 4096)
        expect(wanted in self.got, "the device never got %r, only %r" % (wanted, self.got))

    def write(self, data):
        os.write(self.fd, data)

    def close(self):
        os.close(self.fd)


def device_speed(path):
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return termios.tcgetattr(fd)[5]
    finally:
        os.close(fd)


def device_free(path):
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def scenario(setup, speed, code):
    pair = PtyPair()
    far = None
    try:
        device = pair.names[0]
        far = FarEnd(pair.names[1])
        ports = "COM1=serial %s\n" % device
        config = "com_speed=%d\r\n" % speed
        a = setup.computer("first-%d" % speed, ports, config=config,
                           env={"VTX_GAME_LINE": "line from first"})
        b = setup.computer("second-%d" % speed, ports, config=config)
        a.wait_config_screen()
        b.wait_config_screen()

        a.send(F10)
        a.wait_anywhere("Session Options")
        a.keys(DOWN, ENTER)  # wait for a call (auto-answer)
        far.read_until(b"ATS0=0 Q0 V1\rATS0=1\r")
        expect(device_speed(device) == code,
               "%d: the device runs at %r" % (speed, device_speed(device)))
        expect(not device_free(device), "%d: the device is not locked" % speed)

        b.send(F10)
        b.wait_anywhere("Session Options")
        b.keys(DOWN, ENTER)
        b.wait_row(9, "Waiting for modem to connect...")
        b.send(ESC)
        b.wait_row(10, "Connection aborted by user", timeout=5)
        b.wait_config_screen(timeout=10)
        expect(b.quit() == 1, "second: exit status")
        told = "vtxlink: COM1: %s is in use by another program" % device
        expect(told in b.output.decode(errors="replace"), "second: not told %r" % told)
        expect(b"ATS0=1\rATS0" not in far.got, "second: its commands reached the device")

        far.write(b"\r\nCONNECT %d\r\n" % speed)
        far.read_until(b"LINE line from first\n", timeout=40)  # the game, on descriptor 3
        far.write(b"LINE line from far\nGOT\n")
        check_returned(a)
        record = read_record(a.directory)
        expect(record.get("outcome") == "ok" and record.get("received") == "line from far",
               "first: the game's exchange %r" % record)
        expect(device_free(device), "%d: the device is still held after the hang-up" % speed)
        expect(a.quit() == 1, "first: exit status")
    finally:
        if far:
            far.close()
        pair.close()


SPEEDS = {"at_9600": (9600, termios.B9600), "at_115200": (115200, termios.B115200)}


def main():
    wanted = chosen(SPEEDS)
    binary = os.path.abspath(sys.argv[1])
    game = built_beside(binary, "vtx_game")
    if game is None:
        return 1
    failures = 0
    for speed, code in (SPEEDS[name] for name in wanted):
        setup = Setup(binary, game)
        try:
            scenario(setup, speed, code)
            print("ok   serial device at %d" % speed)
        except Exception:
            print("FAIL serial device at %d\n%s" % (speed, traceback.format_exc()))
            failures += 1
        finally:
            setup.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
