"""Sessions end to end: two vtxlink, each in a terminal of its own (a pty read by pyte) and a
directory of its own, call each other through their built-in modems on loopback and run the
stand-in game on the live line. Also the timeout, Esc during the wait, a missing vtx.com and a
game that ends with status 1.

Run: /usr/bin/python3 test_session.py path/to/vtxlink   (vtx_game is looked for beside it)
"""

import concurrent.futures
import os
import shutil
import socket
import sys
import tempfile
import time

from vt import (DOWN, ENTER, ESC, F10, UP, Vt, built_beside, chosen, on_a_setup_of_its_own,
                run_scenarios)

CONFIG_LABEL = "Modem initialization command"


class Computer(Vt):
    """One vtxlink in a terminal of its own, with a name for the messages."""

    def __init__(self, name, binary, directory, env):
        super().__init__(binary, directory, env=env)
        self.name, self.directory = name, directory

    def keys(self, *keys):
        for key in keys:
            self.send(key)

    def wait_row(self, y, text, timeout=30):
        self.wait_until(lambda: self.row(y).strip() == text, timeout,
                        "%s: row %d %r" % (self.name, y, text))

    def wait_anywhere(self, text, timeout=30):
        self.wait_until(lambda: any(text in r for r in self.display()), timeout,
                        "%s: %r" % (self.name, text))

    def wait_config_screen(self, timeout=30):
        self.wait_anywhere(CONFIG_LABEL, timeout)

    def alive(self):
        return self.process.poll() is None

    def quit(self):
        """Esc on the configuration screen ends vtxlink with status 1."""
        if self.alive():
            self.send(ESC)
        return self.wait_exit(timeout=10)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def read_record(directory):
    path = os.path.join(directory, "vtx_game.txt")
    expect(os.path.exists(path), "the game left no record in " + directory)
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


class Setup:
    """Temporary directories with their wiring files, game and configuration."""

    def __init__(self, binary, game):
        self.binary, self.game = binary, game
        self.root = tempfile.mkdtemp(prefix="vtxsession")
        self.running = []

    def computer(self, name, ports, config="", game="here", env=None):
        """game: "here" (vtx.com in the directory), "path" (in a directory on PATH), None."""
        directory = os.path.join(self.root, name)
        os.makedirs(os.path.join(directory, "bin"))
        with open(os.path.join(directory, "vtxlink.ports"), "w") as f:
            f.write(ports)
        if config:
            with open(os.path.join(directory, "vtxlink.cfg"), "w") as f:
                f.write(config)
        if game:
            target = os.path.join(directory, "vtx.com" if game == "here" else "bin/vtx.com")
            shutil.copy(self.game, target)
            os.chmod(target, 0o755)
        environment = {
            "PATH": os.path.join(directory, "bin") + ":/usr/bin:/bin",
            "HOME": directory,
            "TERM": "xterm-256color",
            "LANG": "C.UTF-8",
            "VTX_GAME_LINE": "line from " + name,
            "VTX_GAME_WAIT": "15",
        }
        environment.update(env or {})
        vtx = Computer(name, self.binary, directory, environment)
        self.running.append(vtx)
        return vtx

    def close(self):
        for vtx in self.running:
            vtx.close()
        shutil.rmtree(self.root, ignore_errors=True)


def start_session(a, b, answer_keys=(DOWN, ENTER)):
    """a answers (auto-answer by default), b dials the number its configuration holds."""
    a.wait_config_screen()
    b.wait_config_screen()
    a.send(F10)
    a.wait_anywhere("Session Options")
    a.keys(*answer_keys)
    a.wait_row(9, "Waiting for modem to connect...")
    b.send(F10)
    b.wait_anywhere("Session Options")
    b.send(ENTER)


def answering_and_calling(setup, answer_keys, answer_command, answerer_env=None):
    """The first computer waits for or answers a call, the second dials it from the directory."""
    port_a, port_b = free_port(), free_port()
    a = setup.computer(
        "first", "COM1=modem\nCOM1.listen=127.0.0.1:%d\n" % port_a, env=answerer_env
    )
    b = setup.computer(
        "second",
        "COM1=modem\nCOM1.listen=127.0.0.1:%d\ndial.5550001=127.0.0.1:%d\n" % (port_b, port_a),
        config="phone_name_1=Player one\r\nphone_number_1=5550001\r\n",
        game="path",
    )
    a.wait_config_screen()
    b.wait_config_screen()

    # The number picked from the directory: Up twice reaches the telephone row, Enter opens the
    # directory on the first entry with an empty number, Up selects the first entry.
    b.keys(UP, UP, ENTER)
    b.wait_row(3, "Telephone Directory")
    b.keys(UP, F10)
    b.wait_config_screen()
    expect("5550001" in b.row(17), "second: the number is not on the form: " + b.row(17))

    start_session(a, b, answer_keys)
    return a, b, answer_command


def check_status_lines(vtx, call_line):
    vtx.wait_row(11, "Spawning Zarvonthelix...", timeout=40)
    rows = [r.strip() for r in vtx.display()[5:12]]
    expected = [
        "Channel configuration:  COM1 speed=9600 port=3F8 IRQ=4",
        'Sending modem initialization command "ATS0=0 Q0 V1"',
        call_line,
        "Press ESC to abort connection",
        "Waiting for modem to connect...",
        "Connection successful",
        "Spawning Zarvonthelix...",
    ]
    expect(rows == expected, "%s: status lines %r" % (vtx.name, rows))
    expect(vtx.row(5).startswith("  Channel"), vtx.name + ": status lines start at column 2")


def check_returned(vtx):
    vtx.wait_until(lambda: vtx.row(0) == " " * 25 + "Returning from Zarvonthelix..." + " " * 25,
                   60, vtx.name + ": the returning notice")
    vtx.wait_config_screen(timeout=10)


def at_once(*checks):
    """Runs the checks at the same time: what one computer shows may pass while another's is
    watched."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(checks)) as pool:
        for future in [pool.submit(check) for check in checks]:
            future.result()


def scenario_call(setup, answer_keys, answer_command):
    a, b, _ = answering_and_calling(setup, answer_keys, answer_command)
    at_once(lambda: check_status_lines(a, 'Sending modem %s command "%s"' % answer_command),
            lambda: check_status_lines(b, 'Sending modem dial command "ATDT5550001"'))
    at_once(lambda: check_returned(a), lambda: check_returned(b))
    for vtx, other in ((a, b), (b, a)):
        record = read_record(vtx.directory)
        expect(record.get("args") == "PORTX 3F8,4 DUEL", "%s: args %r" % (vtx.name, record))
        expect(record.get("argv0") == "vtx.com", "%s: argv0 %r" % (vtx.name, record))
        expect(record.get("terminal") == "cooked", "%s: terminal %r" % (vtx.name, record))
        expect(record.get("outcome") == "ok", "%s: exchange %r" % (vtx.name, record))
        expect(record.get("received") == "line from " + other.name,
               "%s: received %r" % (vtx.name, record))
    for vtx in (a, b):
        expect(vtx.quit() == 1, vtx.name + ": exit status")


def scenario_auto_answer(setup):
    scenario_call(setup, [DOWN, ENTER], ("auto-answer", "ATS0=1"))


def scenario_manual_answer(setup):
    scenario_call(setup, [DOWN, DOWN, ENTER], ("manual answer", "ATA"))


def scenario_keys_typed_during_the_game(setup):
    """What the user types while the game runs stays with the game: an Esc reaching the form
    would end vtxlink."""
    a, b, _ = answering_and_calling(setup, [DOWN, ENTER], ("auto-answer", "ATS0=1"),
                                    answerer_env={"VTX_GAME_LINGER": "3"})
    a.wait_anywhere("Zarvonthelix test game: ok", timeout=40)
    a.keys(ESC, b"x", ESC)
    at_once(lambda: check_returned(a), lambda: check_returned(b))
    time.sleep(1.0)
    expect(a.alive(), "first: the keys typed during the game reached the form")
    a.wait_config_screen(timeout=2)
    for vtx in (a, b):
        expect(vtx.quit() == 1, vtx.name + ": exit status")


def scenario_game_ends_with_status_1(setup):
    a, b, _ = answering_and_calling(setup, [DOWN, ENTER], ("auto-answer", "ATS0=1"),
                                    answerer_env={"VTX_GAME_EXIT": "1"})
    bells = a.bells()
    at_once(lambda: a.wait_anywhere("Failed spawning Zarvonthelix", timeout=60),
            lambda: check_returned(b))
    expect(a.bells() == bells + 1, "first: one beep before the box")
    a.send(ENTER)
    a.wait_config_screen(timeout=10)
    for vtx in (a, b):
        expect(vtx.quit() == 1, vtx.name + ": exit status")


def scenario_no_game(setup):
    port = free_port()
    a = setup.computer("alone", "COM1=modem\nCOM1.listen=127.0.0.1:%d\n" % port, game=None)
    b = setup.computer(
        "caller",
        "COM1=modem\nCOM1.listen=127.0.0.1:%d\ndial.5550001=127.0.0.1:%d\n" % (free_port(), port),
        config="phone_number=5550001\r\n",
        env={"VTX_GAME_WAIT": "3"},
    )
    start_session(a, b)
    a.wait_row(11, "Spawning Zarvonthelix...", timeout=40)
    bells = a.bells()
    a.wait_anywhere("Failed spawning Zarvonthelix", timeout=20)
    expect(a.bells() == bells + 1, "alone: one beep before the box")
    a.send(ENTER)
    a.wait_config_screen(timeout=10)
    b.wait_anywhere("Failed spawning Zarvonthelix", timeout=40)  # its game lost the other side
    b.send(ENTER)
    b.wait_config_screen(timeout=10)
    for vtx in (a, b):
        expect(vtx.quit() == 1, vtx.name + ": exit status")


def waiting_alone(setup, name, config=""):
    vtx = setup.computer(name, "COM1=modem\nCOM1.listen=127.0.0.1:%d\n" % free_port(),
                         config=config)
    vtx.wait_config_screen()
    vtx.send(F10)
    vtx.wait_anywhere("Session Options")
    vtx.keys(DOWN, ENTER)
    vtx.wait_row(9, "Waiting for modem to connect...")
    return vtx


def scenario_timeout(setup):
    vtx = waiting_alone(setup, "timeout", config="modem_timeout=15\r\n")
    started = time.monotonic()
    vtx.wait_anywhere("Timed out waiting for modem to connect", timeout=30)
    elapsed = time.monotonic() - started
    # 15 seconds of 18 ticks: 270 ticks, about 14.8 s. Only the early side is checked: a busy
    # computer can make the box late, never early.
    expect(elapsed > 13.5, "timeout: the box came after %.1f s" % elapsed)
    vtx.send(ENTER)
    vtx.wait_config_screen(timeout=10)
    expect(vtx.quit() == 1, "timeout: exit status")


def scenario_esc_during_the_wait(setup):
    vtx = waiting_alone(setup, "esc")
    vtx.send(ESC)
    vtx.wait_row(10, "Connection aborted by user", timeout=5)
    expect(not any("ERROR" in r for r in vtx.display()), "esc: no error box")
    vtx.wait_config_screen(timeout=10)
    expect(vtx.quit() == 1, "esc: exit status")


SCENARIOS = [
    scenario_auto_answer,
    scenario_manual_answer,
    scenario_keys_typed_during_the_game,
    scenario_game_ends_with_status_1,
    scenario_no_game,
    scenario_timeout,
    scenario_esc_during_the_wait,
]


def main():
    wanted = chosen([s.__name__ for s in SCENARIOS])
    binary = os.path.abspath(sys.argv[1])
    game = built_beside(binary, "vtx_game")
    if game is None:
        return 1
    scenarios = [s for s in SCENARIOS if s.__name__ in wanted]
    return run_scenarios(scenarios, on_a_setup_of_its_own(Setup), binary, game)


if __name__ == "__main__":
    sys.exit(main())
