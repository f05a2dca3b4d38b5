"""End-to-end helpers: vtxlink in a pseudo-terminal whose output a VT emulator (pyte) reads, so a
test sees the screen cell by cell as a user would.

    with Vt(binary, directory) as vt:
        vt.wait_for("Modem initialization command")
        vt.send(vt.ESC)
        status = vt.wait_exit()
"""

import concurrent.futures
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
import traceback

import pyte

UP, DOWN, RIGHT, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"
ESC, ENTER, TAB, BACKSPACE, CTRL_C = b"\x1b", b"\r", b"\t", b"\x7f", b"\x03"
F1, F10, DEL = b"\x1bOP", b"\x1b[21~", b"\x1b[3~"


class Screen(pyte.HistoryScreen):
    """A pyte screen that keeps what scrolled off the top and counts bells."""

    def __init__(self, columns, rows):
        super().__init__(columns, rows, history=1000)
        self.bells = 0

    def bell(self, *args):
        self.bells += 1


class Vt:
    """vtxlink (or any program) on the slave side of a pty of its own, the session leader with
    the pty as its controlling terminal, so /dev/tty is that pty."""

    ESC, ENTER, UP, DOWN, LEFT, RIGHT, F10 = ESC, ENTER, UP, DOWN, LEFT, RIGHT, F10

    def __init__(self, binary, directory, columns=80, rows=25, env=None, before=b""):
        self.width, self.height = columns, rows
        self.screen = Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.lock = threading.Lock()
        self.output = bytearray()
        self.status = None
        # What the terminal showed before the program started (a shell's output).
        self.stream.feed(before)
        self.master, self.slave = os.openpty()
        self.resize(columns, rows, signal_child=False)
        self.termios_before = termios.tcgetattr(self.slave)
        environment = dict(os.environ if env is None else env)
        self.process = subprocess.Popen(
            [os.path.abspath(binary)], cwd=directory, env=environment, stdin=self.slave, stdout=self.slave,
            stderr=self.slave, start_new_session=True, preexec_fn=self._take_terminal,
            close_fds=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _take_terminal(self):
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    def _read(self):
        while True:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.2)
                if not ready:
                    if self.process.poll() is not None and not self._pending():
                        return
                    continue
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.output += data
                self.stream.feed(data)

    def _pending(self):
        ready, _, _ = select.select([self.master], [], [], 0)
        return bool(ready)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=2)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    # --- input -------------------------------------------------------------------------------

    def send(self, data, pause=0.15):
        """Writes bytes as typed keys, then gives the program a moment."""
        os.write(self.master, data)
        time.sleep(pause)

    def resize(self, columns, rows, signal_child=True):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        with self.lock:
            self.width, self.height = columns, rows
            self.screen.resize(rows, columns)
        if signal_child and self.process.poll() is None:
            self.process.send_signal(signal.SIGWINCH)  # the kernel sends it too; once is enough

    def signal(self, signo):
        self.process.send_signal(signo)

    # --- the screen --------------------------------------------------------------------------

    def display(self):
        with self.lock:
            return list(self.screen.display)

    rows = display

    def row(self, y):
        return self.display()[y]

    def cell(self, x, y):
        with self.lock:
            return self.screen.buffer[y][x]

    def cursor(self):
        with self.lock:
            return self.screen.cursor.x, self.screen.cursor.y, self.screen.cursor.hidden

    def history_text(self):
        with self.lock:
            return ["".join(line[x].data for x in sorted(line)) for line in self.screen.history.top]

    def bells(self):
        with self.lock:
            return self.screen.bells

    def wait_until(self, predicate, timeout=10.0, what="the condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        status = self.process.poll()
        state = "still runs" if status is None else "has ended with status %d" % status
        raise AssertionError("timed out waiting for %s; vtxlink %s; the screen shows:\n%s"
                             % (what, state, "\n".join(self.display())))

    def wait_for(self, text, timeout=10.0):
        self.wait_until(lambda: any(text in line for line in self.display()), timeout,
                        repr(text))

    def settle(self, quiet=0.3, timeout=10.0):
        """Waits until the program has written nothing for a while."""
        deadline = time.monotonic() + timeout
        last = -1
        while time.monotonic() < deadline:
            with self.lock:
                size = len(self.output)
            if size == last:
                return
            last = size
            time.sleep(quiet)

    # --- the end -------------------------------------------------------------------------------

    def wait_exit(self, timeout=10.0):
        """The exit status, or -signal for a program ended by a signal."""
        self.status = self.process.wait(timeout=timeout)
        self.reader.join(timeout=2)
        return self.status

    def termios_now(self):
        return termios.tcgetattr(self.slave)


def chosen(names):
    """The scenarios a script is to run: the names after the binary, or all of them. With
    --list in place of the binary it prints the names, one a line (the build registers one test
    for each), and exits."""
    if len(sys.argv) > 1 and sys.argv[1] == "--list":
        print("\n".join(names))
        sys.exit(0)
    unknown = [n for n in sys.argv[2:] if n not in names]
    if unknown:
        print("no such scenario: %s" % " ".join(unknown))
        sys.exit(2)
    return sys.argv[2:] or list(names)


def built_beside(binary, name):
    """The path of a build output beside vtxlink, or None after saying which target to build."""
    path = os.path.join(os.path.dirname(binary), name)
    if not os.path.exists(path):
        print("%s not found beside vtxlink: build the %s target" % (name, name.split(".")[0]))
        return None
    return path


def run_scenarios(scenarios, attempt, *args):
    """Runs the scenarios side by side, each as attempt(scenario, *args), which fails by
    raising; prints a line for each and gives the script's exit status."""
    def failure(scenario):
        try:
            attempt(scenario, *args)
            return None
        except Exception:
            return traceback.format_exc()

    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(scenarios)) as pool:
        results = {s.__name__: pool.submit(failure, s) for s in scenarios}
        for name, future in results.items():
            error = future.result()
            print(("FAIL " if error else "ok   ") + name)
            if error:
                failures += 1
                print(error)
    return 1 if failures else 0


def on_a_setup_of_its_own(make_setup):
    """An attempt for run_scenarios: each scenario gets make_setup(*args), closed after it."""
    def attempt(scenario, *args):
        setup = make_setup(*args)
        try:
            scenario(setup)
        finally:
            setup.close()
    return attempt
