"""The host terminal end to end: vtxlink in a pseudo-terminal read by pyte. Taking the terminal
(what it showed goes to its history) and handing it back exactly (modes, cursor, attributes) at
the end, on SIGTERM and SIGHUP and on fatal signals; the colours for each kind of terminal; keys;
resize; Ctrl-Break from outside; no terminal at all.

Run: /usr/bin/python3 test_terminal.py path/to/vtxlink
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vt import DOWN, ESC, CTRL_C, Vt, chosen  # noqa: E402

LABEL = "Modem initialization command"
SELECTED = "\u25ba"  # the mark left of the selected field


def environment(term="xterm-256color", colorterm=None):
    env = {k: v for k, v in os.environ.items() if k not in ("COLORTERM", "TERM")}
    env["TERM"] = term
    if colorterm:
        env["COLORTERM"] = colorterm
    return env


class Directory:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="vtxterm")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def start(binary, directory, **kw):
    vt = Vt(binary, directory, env=kw.pop("env", environment()), **kw)
    vt.wait_for(LABEL)
    vt.settle()
    return vt


def mark_row(vt):
    return next((y for y, line in enumerate(vt.display()) if SELECTED in line), None)


def check_handed_back(vt, what):
    assert vt.termios_now() == vt.termios_before, what + ": the terminal's modes are not as before"
    x, y, hidden = vt.cursor()
    assert not hidden, what + ": the cursor is hidden"
    assert pyte.modes.DECAWM in vt.screen.mode, what + ": autowrap is off"
    with vt.lock:
        attrs = vt.screen.cursor.attrs
    assert (attrs.fg, attrs.bg, attrs.bold, attrs.reverse) == ("default", "default", False, False), \
        what + ": attributes were left set"


# --- the tests ----------------------------------------------------------------------------------

def test_taken_and_handed_back_at_the_end(binary):
    with Directory() as d:
        vt = start(binary, d, before=b"$ echo earlier\r\nearlier\r\n$ ./vtxlink\r\n")
        with vt:
            history = vt.history_text()
            assert any("earlier" in line for line in history), \
                "what the terminal showed went into its history: %r" % history[-5:]
            vt.send(ESC, pause=0.5)
            status = vt.wait_exit()
            assert status == 1, "exit status %r" % status
            check_handed_back(vt, "at the end")
            x, y, _ = vt.cursor()
            assert (x, y) == (0, 24), "the cursor is left where the program put it, not (%d, %d)" \
                % (x, y)
            assert any(line.strip() for line in vt.display()[1:23]), \
                "the closing notice stays on the terminal"
            assert os.path.exists(os.path.join(d, "vtxlink.cfg"))


def test_colours_for_each_kind_of_terminal(binary):
    # (TERM, COLORTERM) -> how pyte reads the white-on-blue form: foreground, background, bold.
    cases = [
        (("xterm-256color", "truecolor"), ("ffffff", "0000aa", False)),
        (("xterm", None), ("white", "blue", True)),  # pyte reads bright (97) as bold white
        (("linux", None), ("white", "blue", True)),  # 8 colours: bold for bright
        (("vt100", None), ("default", "default", True)),  # no colour: a monochrome adapter
    ]
    for (term, colorterm), (fg, bg, bold) in cases:
        with Directory() as d, start(binary, d, env=environment(term, colorterm)) as vt:
            y = next(y for y, line in enumerate(vt.display()) if LABEL in line)
            x = vt.row(y).index(LABEL)
            cell = vt.cell(x, y)
            got = (cell.fg, cell.bg, cell.bold)
            assert got == (fg, bg, bold), "%s %s: the form's text reads %r" % (term, colorterm, got)


def test_keys_reach_the_program(binary):
    with Directory() as d, start(binary, d) as vt:
        first = mark_row(vt)
        assert first is not None, "no selection mark on the screen"
        vt.send(DOWN)
        vt.wait_until(lambda: mark_row(vt) not in (None, first), what="the mark to move down")
        bells = vt.bells()
        vt.send(CTRL_C)
        vt.wait_until(lambda: vt.bells() > bells, what="a beep for Ctrl-C, a key nobody takes")
        assert vt.process.poll() is None, "Ctrl-C as a key does not end the program"
        vt.send(ESC, pause=0.5)
        assert vt.wait_exit() == 1


def test_resize_repaints_cut_at_the_edge(binary):
    with Directory() as d, start(binary, d) as vt:
        before = vt.display()
        vt.resize(70, 20)
        cut = [line[:70] for line in before[:20]]
        vt.wait_until(lambda: vt.display() == cut, what="the screen cut at 70 x 20")
        vt.resize(80, 25)
        vt.wait_until(lambda: vt.display() == before, what="the whole screen again at 80 x 25")
        vt.send(ESC, pause=0.5)
        assert vt.wait_exit() == 1
        check_handed_back(vt, "after a resize")


def test_terminating_signals_end_cleanly(binary):
    for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        with Directory() as d, start(binary, d) as vt:
            vt.signal(signo)
            status = vt.wait_exit()
            assert status == 1, "%s: exit status %r" % (signal.Signals(signo).name, status)
            check_handed_back(vt, signal.Signals(signo).name)
            assert os.path.exists(os.path.join(d, "vtxlink.cfg")), "the configuration is saved"


def test_fatal_signals_hand_the_terminal_back(binary):
    for signo in (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGILL):
        with Directory() as d, start(binary, d) as vt:
            vt.signal(signo)
            status = vt.wait_exit()
            # A sanitizer build reports the signal and exits with 1 instead of dying by it.
            sanitized = b"Sanitizer" in vt.output
            assert status == -signo or (sanitized and status != 0), \
                "%s: ended with %r" % (signal.Signals(signo).name, status)
            assert vt.termios_now() == vt.termios_before, \
                signal.Signals(signo).name + ": the terminal's modes are not as before"
            assert not vt.cursor()[2], signal.Signals(signo).name + ": the cursor is hidden"


def test_ctrl_break_from_outside_is_ignored_by_the_program(binary):
    with Directory() as d, start(binary, d) as vt:
        vt.signal(signal.SIGINT)
        time.sleep(0.5)
        assert vt.process.poll() is None, "SIGINT is Ctrl-Break, which the program ignores"
        vt.send(ESC, pause=0.5)
        assert vt.wait_exit() == 1


def test_no_terminal_boots_drawn_nowhere(binary):
    with Directory() as d:
        process = subprocess.Popen([binary], cwd=d, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True, env=environment())
        time.sleep(1.0)
        assert process.poll() is None, "vtxlink boots without a terminal and waits for a key"
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=10)
        assert process.returncode == 1, "exit status %r" % process.returncode
        assert out == b"", "nothing of the screen reaches standard output: %r" % out[:80]


def main():
    tests = [(name, f) for name, f in globals().items() if name.startswith("test_")]
    wanted = chosen([name for name, _ in tests])
    binary = os.path.abspath(sys.argv[1])
    failed = 0
    for name, test in tests:
        if name not in wanted:
            continue
        try:
            test(binary)
            print("ok  ", name)
        except Exception:
            failed += 1
            print("FAIL", name)
            traceback.print_exc()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
