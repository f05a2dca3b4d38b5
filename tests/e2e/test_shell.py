"""The shell end to end: vtxlink in a pty read by pyte, started by a small sh that records the
terminal's modes (stty -g) before and after and vtxlink's exit status. Each case runs in a
temporary directory of its own.

- 80 x 25: the white-on-blue configuration screen; Esc writes vtxlink.cfg and leaves the
  closing screen: row 0 blank, the framed panel on rows 1 to 22 in its colours, rows 23 and 24
  blank, the cursor at the start of row 24; status 1; the modes as before.
- 50 x 8: only the video failure message on standard output, status 1, vtxlink.cfg untouched.
- SIGTERM and SIGHUP while the screen is up: the settings saved, status 1, the modes as before.

Run: /usr/bin/python3 test_shell.py path/to/vtxlink
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time
import traceback

import pyte

from vt import chosen

ESC = b"\x1b"
VIDEO_FAILURE = b"\nFailed initializing video display.\n\n"

# The VGA palette as the renderer sends it in 24-bit colour, by colour number.
VGA = [
    "000000", "0000aa", "00aa00", "00aaaa", "aa0000", "aa00aa", "aa5500", "aaaaaa",
    "555555", "5555ff", "55ff55", "55ffff", "ff5555", "ff55ff", "ffff55", "ffffff",
]
BLACK, BLUE, LIGHT_GREY, DARK_GREY, LIGHT_BLUE, LIGHT_CYAN, LIGHT_MAGENTA, WHITE = (
    0, 1, 7, 8, 9, 11, 13, 15)
BLOCKS = "\u2588\u2584\u2580"  # CP437 DBh, DCh, DFh

# Where the panel and its text area lie, in the closing image's own rows and columns.
PANEL_LEFT, PANEL_RIGHT, PANEL_BOTTOM = 6, 73, 21
TEXT_LEFT, TEXT_RIGHT = 12, 67
# Image row: the colour of its text, and whether the text is centred in the panel.
TEXT_ROWS = {
    2: (LIGHT_MAGENTA, True), 6: (LIGHT_BLUE, True), 7: (LIGHT_BLUE, True),
    9: (LIGHT_CYAN, True), 10: (LIGHT_CYAN, True), 12: (LIGHT_MAGENTA, False),
    13: (LIGHT_CYAN, False), 14: (LIGHT_CYAN, False), 15: (LIGHT_CYAN, False),
    17: (LIGHT_BLUE, True), 19: (LIGHT_MAGENTA, True),
}
ARROW_SHADES = [BLUE] * 3 + [LIGHT_BLUE] * 3 + [LIGHT_CYAN] * 3  # from the outside in


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


class Run:
    """vtxlink under sh in a pty of the given size, its output fed to a pyte screen."""

    def __init__(self, binary, directory, columns, rows, stdout_to_file=False):
        self.directory = directory
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        redirect = " > stdout.txt" if stdout_to_file else ""
        script = 'stty -g > modes.before; "%s"%s; echo $? > status; stty -g > modes.after' % (
            binary, redirect)
        env = {"PATH": "/usr/bin:/bin", "HOME": directory, "TERM": "xterm-256color",
               "COLORTERM": "truecolor", "LANG": "C.UTF-8"}
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(directory)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
                os.execve("/bin/sh", ["/bin/sh", "-c", script], env)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.status = None

    def pump(self, seconds=0.05):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the pty is closed once sh has ended
            data = b""
        if data:
            self.raw += data
            self.stream.feed(data)

    def ended(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
        return self.status is not None

    def wait(self, what, predicate, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.pump()
            if predicate():
                return
        raise AssertionError("timed out waiting for %s; the screen:\n%s" % (
            what, "\n".join(line.rstrip() for line in self.screen.display)))

    def wait_end(self, timeout=20):
        self.wait("the end of vtxlink", self.ended, timeout)
        for _ in range(20):  # what is still in the pty
            self.pump(0.01)

    def vtxlink_pid(self):
        """The sh's child: vtxlink itself."""
        path = "/proc/%d/task/%d/children" % (self.pid, self.pid)
        found = []

        def child():
            try:
                with open(path) as f:
                    found[:] = f.read().split()
            except OSError:
                pass
            return bool(found)

        self.wait("vtxlink to start", child)
        return int(found[0])

    def kill(self):
        if not self.ended():
            os.killpg(os.getpgid(self.pid), signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.status = 0
        os.close(self.fd)

    def file(self, name):
        with open(os.path.join(self.directory, name), "rb") as f:
            return f.read()

    def exit_status(self):
        return self.file("status").strip()

    def modes_kept(self):
        return self.file("modes.before") == self.file("modes.after")

    def cell(self, x, y):
        return self.screen.buffer[y][x]


def colour(number):
    return VGA[number]


def is_config_screen(run):
    """The form area mostly blue, with white text on it."""
    screen = run.screen
    cells = [screen.buffer[y][x] for y in range(2, screen.lines - 2) for x in range(screen.columns)]
    blue = sum(1 for c in cells if c.bg == colour(BLUE))
    white_text = sum(1 for c in cells
                     if c.data != " " and c.bg == colour(BLUE) and c.fg == colour(WHITE))
    return blue * 2 > len(cells) and white_text > 0


def check_closing_screen(run):
    screen = run.screen
    for y in (0, 23, 24):
        expect(screen.display[y].strip() == "", "screen row %d is not blank: %r" % (
            y, screen.display[y]))
        for x in range(80):
            expect(run.cell(x, y).bg == colour(BLACK), "row %d, column %d not on black" % (y, x))
    frame_cells = on_light_grey = 0
    for r in range(PANEL_BOTTOM + 1):
        y = r + 1
        line = screen.display[y]
        for x in list(range(PANEL_LEFT)) + list(range(PANEL_RIGHT + 1, 80)):
            expect(line[x] == " " and run.cell(x, y).bg == colour(BLACK),
                   "outside the panel at %d,%d: %r" % (x, y, line[x]))
        band = r <= 1 or r == 4 or r >= 20
        for x in range(PANEL_LEFT, PANEL_RIGHT + 1):
            c = run.cell(x, y)
            if band or x < TEXT_LEFT or x > TEXT_RIGHT:
                frame_cells += 1
                on_light_grey += c.bg == colour(LIGHT_GREY)
                expect(c.data in BLOCKS, "frame cell %d,%d is %r" % (x, y, c.data))
                expect(c.fg in (colour(LIGHT_GREY), colour(DARK_GREY), colour(WHITE)),
                       "frame cell %d,%d in %s" % (x, y, c.fg))
                continue
            expect(c.bg == colour(BLACK), "text area %d,%d not on black" % (x, y))
            if c.data != " ":
                expect(c.data.isprintable() and ord(c.data) < 127,
                       "text area %d,%d holds %r" % (x, y, c.data))
        text = line[TEXT_LEFT:TEXT_RIGHT + 1]
        if r in TEXT_ROWS:
            fg, centred = TEXT_ROWS[r]
            expect(text.strip(), "image row %d has no text" % r)
            for x in range(TEXT_LEFT, TEXT_RIGHT + 1):
                if line[x] != " ":
                    expect(run.cell(x, y).fg == colour(fg), "%d,%d in %s, want %s: %r" % (
                        x, y, run.cell(x, y).fg, colour(fg), text))
            if centred:
                left, right = len(text) - len(text.lstrip()), len(text) - len(text.rstrip())
                expect(abs(left - right) <= 1, "image row %d not centred: %r" % (r, text))
        elif r not in (0, 1, 3, 4, 20, 21):
            expect(text.strip() == "", "image row %d should be blank: %r" % (r, text))
    expect(on_light_grey * 2 > frame_cells, "the frame is not mostly on light grey")

    title_row = screen.display[4]
    left, right = title_row.index("<"), title_row.index(">")
    expect(title_row[left:left + 9] == "<" * 9 and title_row[right:right + 9] == ">" * 9,
           "arrow runs: %r" % title_row)
    for i in range(9):
        expect(run.cell(left + i, 4).fg == colour(ARROW_SHADES[i]), "left arrow %d" % i)
        expect(run.cell(right + 8 - i, 4).fg == colour(ARROW_SHADES[i]), "right arrow %d" % i)
    title = title_row[left + 9:right].strip()
    expect(title, "no title between the arrows")
    for x in range(left + 9, right):
        if title_row[x] != " ":
            expect(run.cell(x, 4).fg == colour(WHITE), "title at %d not white" % x)

    expect((screen.cursor.x, screen.cursor.y) == (0, 24),
           "cursor at %d,%d" % (screen.cursor.x, screen.cursor.y))


def config_lines(data):
    return data.count(b"\r\n")


def test_quit_paints_the_closing_screen(binary, directory):
    run = Run(binary, directory, 80, 25)
    try:
        run.wait("the white-on-blue configuration screen", lambda: is_config_screen(run))
        expect(not os.path.exists(os.path.join(directory, "vtxlink.cfg")),
               "vtxlink.cfg written before the end")
        os.write(run.fd, ESC)
        run.wait_end()
        check_closing_screen(run)
        expect(run.exit_status() == b"1", "exit status %r" % run.exit_status())
        expect(run.modes_kept(), "the terminal's modes changed")
        expect(config_lines(run.file("vtxlink.cfg")) == 26, "vtxlink.cfg is not complete")
    finally:
        run.kill()


def test_small_terminal_is_refused(binary, directory):
    old = b"modem_init=ATZ KEPT\nmission=2\n# a note\n"
    with open(os.path.join(directory, "vtxlink.cfg"), "wb") as f:
        f.write(old)
    run = Run(binary, directory, 50, 8, stdout_to_file=True)
    try:
        run.wait_end()
        expect(run.file("stdout.txt") == VIDEO_FAILURE, "standard output: %r" % run.file(
            "stdout.txt"))
        expect(run.raw == b"vtxlink: the terminal is 50 x 8; it must be at least 60 x 10\r\n",
               "the terminal got %r" % run.raw[:200])
        expect(run.exit_status() == b"1", "exit status %r" % run.exit_status())
        expect(run.file("vtxlink.cfg") == old, "vtxlink.cfg changed")
        expect(run.modes_kept(), "the terminal's modes changed")
    finally:
        run.kill()


def ended_from_outside(signo):
    def test(binary, directory):
        old = b"modem_init=ATZ FROM E2E\r\n"
        with open(os.path.join(directory, "vtxlink.cfg"), "wb") as f:
            f.write(old)
        run = Run(binary, directory, 80, 25)
        try:
            run.wait("the white-on-blue configuration screen", lambda: is_config_screen(run))
            os.kill(run.vtxlink_pid(), signo)
            run.wait_end()
            expect(run.exit_status() == b"1", "exit status %r" % run.exit_status())
            expect(run.modes_kept(), "the terminal's modes changed")
            saved = run.file("vtxlink.cfg")
            expect(config_lines(saved) == 26, "vtxlink.cfg not saved in full: %r" % saved)
            expect(b"modem_init=ATZ FROM E2E\r\n" in saved, "the setting was lost")
        finally:
            run.kill()
    test.__name__ = "test_%s_ends_cleanly" % signal.Signals(signo).name.lower()
    return test


TESTS = [
    test_quit_paints_the_closing_screen,
    test_small_terminal_is_refused,
    ended_from_outside(signal.SIGTERM),
    ended_from_outside(signal.SIGHUP),
]


def main():
    wanted = chosen([t.__name__ for t in TESTS])
    binary = os.path.abspath(sys.argv[1])
    tests = [t for t in TESTS if t.__name__ in wanted]
    failures = 0
    for test in tests:
        directory = tempfile.mkdtemp(prefix="vtxshell")
        try:
            test(binary, directory)
            print("ok   %s" % test.__name__)
        except Exception:
            failures += 1
            print("FAIL %s" % test.__name__)
            traceback.print_exc()
        finally:
            shutil.rmtree(directory, ignore_errors=True)
    print("%d of %d failed" % (failures, len(tests)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
