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


def environment(term="xterm-256color", colorterm=None, **extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("COLORTERM", "TERM", "NO_COLOR", "LANG", "LC_ALL", "LC_CTYPE")}
    env["TERM"] = term
    env["LANG"] = "C.UTF-8"
    if colorterm:
        env["COLORTERM"] = colorterm
    env.update(extra)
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
    tail = bytes(vt.output[-300:])
    for mode, name in ((b"\x1b[?1049l", "the alternate screen"), (b"\x1b[?1000l", "mouse reports"),
                       (b"\x1b[?2004l", "bracketed paste"), (b"\x1b[0 q", "the cursor style")):
        assert mode in tail, "%s: %s is not reset at the hand-back" % (what, name)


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
        (("xterm-256color", None), ("ffffff", "0000af", False)),  # entries 231 and 19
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


def test_resize_shows_a_window_onto_the_page(binary):
    with Directory() as d, start(binary, d) as vt:
        before = vt.display()
        vt.resize(70, 20)
        cut = [line[:70] for line in before[:20]]
        vt.wait_until(lambda: vt.display() == cut, what="the top left of the page at 70 x 20")
        vt.resize(100, 40)
        placed = [" " * 10 + line + " " * 10 for line in before] + [" " * 100] * 15
        vt.wait_until(lambda: vt.display() == placed, what="the page at the top, centred across")
        vt.wait_until(lambda: all(vt.cell(x, y).bg == "000000" for x, y in ((5, 3), (99, 39))),
                      what="black around the page")
        vt.resize(50, 8)
        vt.wait_until(lambda: "vtxlink needs a terminal of 60 x 10" in vt.display()[0],
                      what="the notice of the size needed")
        assert all(not line.strip() for line in vt.display()[1:]), "nothing but the notice"
        vt.resize(80, 25)
        vt.wait_until(lambda: vt.display() == before, what="the whole screen again at 80 x 25")
        vt.send(ESC, pause=0.5)
        assert vt.wait_exit() == 1
        check_handed_back(vt, "after a resize")


def test_small_terminal_follows_the_form(binary):
    # tmux in an 80 x 24 terminal gives 80 x 23: START's row, its help line and the session menu
    # must all be seen, each row whole, nothing drawn over another.
    with Directory() as d, start(binary, d, rows=23) as vt:
        vt.send(b"\x1b[A")  # up from the first row: the START row
        vt.wait_until(lambda: any("\u25ba ** START" in line for line in vt.display()),
                      what="the START row selected")
        assert any(line.strip().startswith("\u2191\u2193 to move cursor") for line in vt.display())
        vt.send(b"\r")
        vt.wait_for("Session Options")
        vt.settle()
        screen = vt.display()
        top = next(y for y, line in enumerate(screen) if "Session Options" in line)
        wanted = ["Initiate a call to another computer",
                  "Wait for a call from another computer (auto-answer)",
                  "Answer a call from another computer (manual answer)",
                  "Return to configuration screen"]
        for n, text in enumerate(wanted):
            assert text in screen[top + 1 + n], "row %d of the menu: %r" % (n, screen[top + 1 + n])
        assert "\u2550" * 20 in screen[top + 1 + len(wanted)], "the menu's bottom edge"
    with Directory() as d, Vt(binary, d, columns=60, rows=10, env=environment()) as vt:
        vt.wait_until(lambda: any("\u25ba ATS0=0 Q0 V1" in line and "\u25c4" in line
                                  for line in vt.display()),
                      what="the selected row with both its markers at 60 x 10")
        vt.settle()
        vt.send(DOWN)
        vt.wait_until(lambda: any("\u25ba ATDT" in line and "\u25c4" in line
                                  for line in vt.display()),
                      what="the selected row with both its markers at 60 x 10")
        vt.send(b"\x1b[A")
        vt.send(b"\x1b[A")
        vt.send(b"\r")
        vt.wait_for("Session Options")
        vt.settle()
        screen = vt.display()
        for text in wanted:
            assert any(text[:40] in line for line in screen), \
                "%r at 60 x 10: the menu shows\n%s" % (text, "\n".join(screen))


def test_locale_without_utf8_gets_ascii_and_no_c1_byte(binary):
    with Directory() as d:
        vt = Vt(binary, d, env=environment(LANG="C"))
        with vt:
            vt.wait_for("Modem initialization command")
            vt.settle()
            assert any("> ATS0=0 Q0 V1" in line for line in vt.display()), \
                "the marker as >: %r" % vt.display()[3]
            vt.send(ESC, pause=0.5)
            assert vt.wait_exit() == 1
            assert any("+" in line or "=" in line or "-" in line for line in vt.display()), \
                "the closing screen's lines in ASCII"
            bad = [b for b in bytes(vt.output) if 0x80 <= b]
            assert not bad, "%d bytes from 80h up under LANG=C, e.g. %r" % (len(bad), bad[:8])


def test_no_color_is_monochrome(binary):
    with Directory() as d, start(binary, d, env=environment("xterm-256color", "truecolor",
                                                            NO_COLOR="1")) as vt:
        y = next(y for y, line in enumerate(vt.display()) if LABEL in line)
        cell = vt.cell(vt.row(y).index(LABEL), y)
        assert (cell.fg, cell.bg) == ("default", "default"), "NO_COLOR: %r" % ((cell.fg, cell.bg),)
        assert b"38;2;" not in vt.output and b"38;5;" not in vt.output, "no colour sequence"


def test_alt_and_a_letter_is_an_alt_key(binary):
    with Directory() as d, start(binary, d) as vt:
        bells = vt.bells()
        vt.send(b"\x1bx")  # Alt+X as VTE sends it: a key the form answers with a beep
        vt.wait_until(lambda: vt.bells() > bells, what="a beep for Alt+X")
        assert vt.process.poll() is None and any(LABEL in line for line in vt.display()), \
            "Alt+X is not Esc and x: the form stays"
        vt.send(ESC, pause=0.5)
        assert vt.wait_exit() == 1


def test_refused_size_says_what_it_needs(binary):
    for columns, rows in ((59, 25), (80, 9)):
        with Directory() as d:
            vt = Vt(binary, d, columns=columns, rows=rows, env=environment())
            with vt:
                vt.wait_exit()
                text = bytes(vt.output).decode("utf-8", "replace")
                program = text.find("Failed initializing video display.")
                ours = text.find("the terminal is %d x %d; it must be at least 60 x 10"
                                 % (columns, rows))
                assert 0 <= program < ours, "%d x %d: %r" % (columns, rows, text)


def test_terminal_that_hangs_up_without_sighup(binary):
    # The controlling process (a shell that outlives the hang-up) gets the SIGHUP; vtxlink
    # only sees its terminal end.
    with Directory() as d:
        script = os.path.join(d, "run.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\ntrap ':' HUP\n'%s'\necho $? > status\n" % binary)
        os.chmod(script, 0o755)
        vt = Vt(script, d, env=environment())
        with vt:
            vt.wait_for(LABEL)
            vt.settle()
            os.close(vt.master)
            status = os.path.join(d, "status")
            deadline = time.monotonic() + 10
            while not os.path.exists(status) and time.monotonic() < deadline:
                time.sleep(0.1)
            assert os.path.exists(status), "vtxlink idles on after its terminal hung up"
            time.sleep(0.2)
            with open(status) as f:
                assert f.read().strip() == "1", "ended as on SIGHUP, with status 1"
            assert os.path.exists(os.path.join(d, "vtxlink.cfg")), "saved as on SIGHUP"
            vt.master = os.open("/dev/null", os.O_RDONLY)  # for close() to close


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


def test_no_terminal_at_all_ends_at_once(binary):
    with Directory() as d:
        process = subprocess.Popen([binary], cwd=d, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True, env=environment())
        try:
            out, err = process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            raise AssertionError("vtxlink without a terminal waits instead of ending")
        assert process.returncode == 1, "exit status %r" % process.returncode
        assert b"needs a terminal" in err, "standard error says why: %r" % err
        assert out == b"", "nothing of the screen reaches standard output: %r" % out[:80]
        assert not os.path.exists(os.path.join(d, "vtxlink.cfg")), "no vtxlink.cfg written"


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
