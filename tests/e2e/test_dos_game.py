"""The real game's way end to end: vtx.com a DOS program (the DOS stand-in, vtx_dos_game.com),
run by vtxlink in DOSBox, headless, its COM port relayed to the live line. Also a game that
stops (Ctrl-Z) and a game that never exits, with the host stand-in.

Run: /usr/bin/python3 test_dos_game.py path/to/vtxlink [scenario...]
(vtx_game and vtx_dos_game.com are looked for beside it; DOSBox along PATH)
"""

import os
import re
import shutil
import signal
import socket
import sys
import threading
import time

from vt import ENTER, F10, built_beside, chosen, on_a_setup_of_its_own, run_scenarios
from test_session import (Computer, Setup, at_once, check_returned, expect, free_port,
                          read_record, start_session)

# Headless and silent: the player's own dosbox.conf beside vtx.com is where this goes.
DOSBOX_CONF = """[sdl]
output=surface
[mixer]
nosound=true
[midi]
mpu401=none
[speaker]
pcspeaker=false
"""


class DosSetup(Setup):
    """Computers whose vtx.com is the DOS stand-in (dos=True) or the host one."""

    def __init__(self, binary, game, dos_game):
        super().__init__(binary, game)
        self.dos_game = dos_game

    def computer(self, name, ports, config="", dos=True, game_config=b"", env=None,
                 host_game=None):
        directory = os.path.join(self.root, name)
        os.makedirs(os.path.join(directory, "bin"))
        with open(os.path.join(directory, "vtxlink.ports"), "w") as f:
            f.write(ports)
        if config:
            with open(os.path.join(directory, "vtxlink.cfg"), "w") as f:
                f.write(config)
        target = os.path.join(directory, "vtx.com")
        if dos:
            shutil.copy(self.dos_game, target)
            with open(os.path.join(directory, "dosbox.conf"), "w") as f:
                f.write(DOSBOX_CONF)
            with open(os.path.join(directory, "VTXGAME.CFG"), "wb") as f:
                f.write(b"L=line from " + name.encode() + b"\r\nW=20\r\n" + game_config)
        elif host_game:
            with open(target, "w") as f:
                f.write(host_game)
            os.chmod(target, 0o755)
        else:
            shutil.copy(self.game, target)
            os.chmod(target, 0o755)
        environment = {
            "PATH": os.path.join(directory, "bin") + ":/usr/bin:/bin",
            "HOME": directory,
            "TERM": "xterm-256color",
            "LANG": "C.UTF-8",
            "SDL_VIDEODRIVER": "dummy",
            "VTX_GAME_LINE": "line from " + name,
            "VTX_GAME_WAIT": "20",
        }
        environment.update(env or {})
        for key in [k for k, v in environment.items() if v is None]:
            del environment[key]
        vtx = Computer(name, self.binary, directory, environment)
        self.running.append(vtx)
        return vtx


def dos_record(directory):
    """The DOS stand-in's record, as bytes values (a line may hold any byte)."""
    for name in os.listdir(directory):
        if name.upper() == "VTXGAME.TXT":
            with open(os.path.join(directory, name), "rb") as f:
                return dict(line.split(b"=", 1) for line in f.read().split(b"\n") if b"=" in line)
    raise AssertionError("the DOS game left no record in " + directory)


def stderr_lines(vtx):
    """vtxlink's own lines on standard error (the same terminal), told after the display."""
    with vtx.lock:
        text = bytes(vtx.output).decode("utf-8", "replace")
    return re.findall(r"vtxlink: [^\r\n]*", text)


def two_computers(setup, telnet=False, a_args=None, b_args=None):
    port_a, port_b = free_port(), free_port()
    extra = "COM1.telnet=1\n" if telnet else ""
    a = setup.computer("first", "COM1=modem\nCOM1.listen=127.0.0.1:%d\n%s" % (port_a, extra),
                       **(a_args or {}))
    b = setup.computer(
        "second",
        "COM1=modem\nCOM1.listen=127.0.0.1:%d\ndial.5550001=127.0.0.1:%d\n%s"
        % (port_b, port_a, extra),
        config="phone_number=5550001\r\n", **(b_args or {}))
    start_session(a, b)
    return a, b


class FarEnd:
    """A far end on loopback that vtxlink dials: it answers the stand-ins' exchange with its own
    line, then holds the call, or hangs up at once when hang_up is set."""

    def __init__(self, hang_up=False, exchange=True):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.hang_up, self.exchange = hang_up, exchange
        self.done = threading.Event()
        self.received = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.listener.settimeout(60)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(0.25)
            pending, have_got = b"", False
            deadline = time.monotonic() + 40
            while self.exchange and time.monotonic() < deadline and not (
                    have_got and self.received is not None):
                if not have_got:
                    conn.sendall(b"LINE line from far end\n")
                try:
                    data = conn.recv(4096)
                except socket.timeout:
                    continue
                if not data:
                    break
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if line.startswith(b"LINE "):
                        self.received = line[5:]
                        conn.sendall(b"GOT\n")
                    elif line == b"GOT":
                        have_got = True
            self.done.set()
            if not self.hang_up:
                conn.settimeout(1)
                while not self.closing:
                    try:
                        if not conn.recv(4096):
                            break
                    except socket.timeout:
                        pass
                    except OSError:
                        break

    closing = False

    def close(self):
        self.closing = True
        self.listener.close()


def calling(setup, far, **args):
    vtx = setup.computer("caller", "COM1=modem\nCOM1.listen=127.0.0.1:%d\ndial.5550001=127.0.0.1:%d\n"
                         % (free_port(), far.port), config="phone_number=5550001\r\n", **args)
    vtx.wait_config_screen()
    vtx.send(F10)
    vtx.wait_anywhere("Session Options")
    vtx.send(ENTER)
    return vtx


def check_heard(vtx, other_line):
    record = dos_record(vtx.directory)
    expect(record.get(b"args") == b"PORTX 3F8,4 DUEL", "%s: args %r" % (vtx.name, record))
    expect(record.get(b"outcome") == b"ok", "%s: exchange %r" % (vtx.name, record))
    expect(record.get(b"received") == other_line, "%s: received %r" % (vtx.name, record))
    return record


def quit_all(*computers):
    for vtx in computers:
        expect(vtx.quit() == 1, vtx.name + ": exit status")


def scenario_both_dos(setup):
    a, b = two_computers(setup)
    at_once(lambda: check_returned(a), lambda: check_returned(b))
    for vtx, other in ((a, b), (b, a)):
        check_heard(vtx, b"line from " + other.name.encode())
    quit_all(a, b)
    for vtx in (a, b):
        expect(not [n for n in os.listdir(vtx.directory) if n.startswith("vtxlink-dosbox")],
               vtx.name + ": a good game keeps no DOSBox log")


def scenario_dos_and_host(setup):
    a, b = two_computers(setup, b_args={"dos": False})
    at_once(lambda: check_returned(a), lambda: check_returned(b))
    check_heard(a, b"line from second")
    record = read_record(b.directory)
    expect(record.get("received") == "line from first", "second: received %r" % record)
    quit_all(a, b)


def scenario_dos_game_returns_3(setup):
    a, b = two_computers(setup, a_args={"game_config": b"E=3\r\n"}, b_args={"dos": False})
    at_once(lambda: a.wait_anywhere("Failed spawning Zarvonthelix", timeout=60),
            lambda: check_returned(b))
    check_heard(a, b"line from second")
    a.send(ENTER)
    a.wait_config_screen(timeout=10)
    quit_all(a, b)
    lines = stderr_lines(a)
    expect(len(lines) == 1 and "the game in DOSBox returned 3" in lines[0],
           "first: stderr %r" % lines)
    expect(os.path.exists(os.path.join(a.directory, "vtxlink-dosbox.log")),
           "first: DOSBox's log was not kept")


def scenario_far_end_hangs_up(setup):
    far = FarEnd(hang_up=True)
    try:
        vtx = calling(setup, far, game_config=b"H=30\r\n")
        started = time.monotonic()
        check_returned(vtx)
        # The game would stay 30 s watching the line; the hang-up ends it early.
        expect(time.monotonic() - started < 25, "caller: the game never saw the line drop")
        record = check_heard(vtx, b"line from far end")
        # DOSBox's null modem shows a closed link as DSR and CTS low; DCD stays as it was.
        expect(record.get(b"dsr_dropped") == b"1", "caller: DSR did not drop: %r" % record)
        expect(far.received == b"line from caller", "far end heard %r" % far.received)
        quit_all(vtx)
    finally:
        far.close()


def scenario_no_dosbox_no_display(setup):
    cases = [
        ("nodosbox", {"PATH": "/nonexistent"}, "(DOSBox) was not found: install it with "
         "'apt-get install dosbox'"),
        ("nodisplay", {"SDL_VIDEODRIVER": None, "DISPLAY": None, "WAYLAND_DISPLAY": None},
         "DOSBox needs a graphical display"),
    ]
    fars = [FarEnd(exchange=False) for _ in cases]
    try:
        computers = []
        for (name, env, _), far in zip(cases, fars):
            vtx = setup.computer(name, "COM1=modem\nCOM1.listen=127.0.0.1:%d\n"
                                 "dial.5550001=127.0.0.1:%d\n" % (free_port(), far.port),
                                 config="phone_number=5550001\r\n", env=env)
            computers.append(vtx)
        for vtx in computers:
            vtx.wait_config_screen()
            vtx.send(F10)
            vtx.wait_anywhere("Session Options")
            vtx.send(ENTER)
        for vtx, (_, _, why) in zip(computers, cases):
            vtx.wait_anywhere("Failed spawning Zarvonthelix", timeout=60)
            vtx.send(ENTER)
            vtx.wait_config_screen(timeout=10)
            expect(vtx.quit() == 1, vtx.name + ": exit status")
            lines = stderr_lines(vtx)
            expect(len(lines) == 1 and why in lines[0], "%s: stderr %r" % (vtx.name, lines))
    finally:
        for far in fars:
            far.close()


def scenario_telnet_255(setup):
    line = b"caf\xff\xff \xfe\xfd\xfb end \xff"
    args = {"game_config": b"L=" + line + b"\r\n"}
    a, b = two_computers(setup, telnet=True, a_args=args, b_args=args)
    at_once(lambda: check_returned(a), lambda: check_returned(b))
    for vtx in (a, b):
        check_heard(vtx, line)
    quit_all(a, b)


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(p) for p in f.read().split()]


def state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if condition():
                return
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def scenario_game_stopped_and_continued(setup):
    """A game stopped (as by Ctrl-Z) stops vtxlink too; continuing vtxlink continues the game."""
    far = FarEnd(exchange=False)
    try:
        vtx = calling(setup, far, dos=False, env={"VTX_GAME_SWAP": "0", "VTX_GAME_LINGER": "4"})
        pid = vtx.process.pid
        wait_for(lambda: children(pid), 60, "the game")
        game = children(pid)[0]
        # SIGSTOP: vtxlink leads a session of its own here, and the kernel drops SIGTSTP in an
        # orphaned process group; under a shell Ctrl-Z stops the game the same way.
        os.kill(game, signal.SIGSTOP)
        wait_for(lambda: state(pid) == "T", 10, "vtxlink to stop with its game")
        expect(state(game) == "T", "the game is not stopped")
        os.kill(pid, signal.SIGCONT)
        wait_for(lambda: state(game) != "T", 10, "the game to continue")
        check_returned(vtx)
        quit_all(vtx)
    finally:
        far.close()


def scenario_game_never_exits(setup):
    """SIGHUP with a game that ignores it: the game is killed after a few seconds and vtxlink
    ends with status 1."""
    far = FarEnd(exchange=False)
    try:
        vtx = calling(setup, far, dos=False,
                      host_game="#!/bin/sh\ntrap '' HUP TERM\nwhile :; do sleep 1; done\n")
        pid = vtx.process.pid
        wait_for(lambda: children(pid), 60, "the game")
        game = children(pid)[0]
        os.kill(pid, signal.SIGHUP)
        expect(vtx.wait_exit(timeout=15) == 1, "vtxlink did not end with status 1")
        wait_for(lambda: not os.path.exists("/proc/%d" % game) or state(game) == "Z", 5,
                 "the game to be gone")
    finally:
        far.close()


def scenario_dos_game_ended_by_sigterm(setup):
    """SIGTERM while DOSBox runs: DOSBox is ended too (killed if need be) and vtxlink ends with
    status 1."""
    far = FarEnd()
    try:
        vtx = calling(setup, far, game_config=b"H=60\r\n")
        pid = vtx.process.pid
        expect(far.done.wait(60), "the games never swapped their lines")
        box = children(pid)
        expect(box, "no DOSBox running")
        vtx.signal(signal.SIGTERM)
        expect(vtx.wait_exit(timeout=15) == 1, "vtxlink did not end with status 1")
        wait_for(lambda: not os.path.exists("/proc/%d" % box[0]) or state(box[0]) == "Z", 5,
                 "DOSBox to be gone")
    finally:
        far.close()


SCENARIOS = [
    scenario_both_dos,
    scenario_dos_and_host,
    scenario_dos_game_returns_3,
    scenario_far_end_hangs_up,
    scenario_no_dosbox_no_display,
    scenario_telnet_255,
    scenario_game_stopped_and_continued,
    scenario_game_never_exits,
    scenario_dos_game_ended_by_sigterm,
]


def main():
    wanted = chosen([s.__name__ for s in SCENARIOS])
    binary = os.path.abspath(sys.argv[1])
    game, dos_game = built_beside(binary, "vtx_game"), built_beside(binary, "vtx_dos_game.com")
    if game is None or dos_game is None:
        return 1
    if not shutil.which("dosbox"):
        print("dosbox not found: tools/install_deps.sh test installs it")
        return 1
    scenarios = [s for s in SCENARIOS if s.__name__ in wanted]
    return run_scenarios(scenarios, on_a_setup_of_its_own(DosSetup), binary, game, dos_game)


if __name__ == "__main__":
    sys.exit(main())
