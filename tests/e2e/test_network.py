"""A call across a link that fails: two vtxlink, each in a network namespace of its own joined by
a veth pair, call each other and run the stand-in game, which keeps sending as a game in play
does. Then nftables drops everything between the two:
- for good: both games see an error and both vtxlink are back on the form within 90 s;
- for 20 s, then the link heals: the call goes on and both games end well.

Needs root (namespaces, nftables); skipped, with the reason, where they cannot be made.

Run: /usr/bin/python3 test_network.py path/to/vtxlink   (vtx_game is looked for beside it)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from test_session import Computer, at_once, check_returned, expect, read_record, start_session
from vt import ENTER, built_beside, chosen, run_scenarios

SKIPPED = 77
IP, NFT = "/usr/sbin/ip", "/usr/sbin/nft"
ANSWERER, CALLER = "10.99.0.1", "10.99.0.2"
# Input dropped on both sides: what is sent is lost on the way, as on a broken link.
DROP_RULES = """table inet vtxdrop {
  chain input { type filter hook input priority 0; policy accept; iifname != "lo" drop; }
}
"""


def run(*command, stdin=None):
    subprocess.run(command, input=stdin, check=True, capture_output=True, text=True)


def why_not_possible():
    """None when namespaces and nftables rules can be made here, else the reason."""
    if os.geteuid() != 0:
        return "not root: network namespaces and nftables rules need root"
    for tool, package in ((IP, "iproute2"), (NFT, "nftables")):
        if not os.access(tool, os.X_OK):
            return "%s missing (apt-get install -y %s)" % (tool, package)
    probe = "vtxprobe%d" % os.getpid()
    try:
        run(IP, "netns", "add", probe)
        run(IP, "netns", "exec", probe, NFT, "-f", "-", stdin=DROP_RULES)
    except subprocess.CalledProcessError as e:
        return "cannot make a namespace with rules: " + (e.stderr or "").strip()
    finally:
        subprocess.run([IP, "netns", "del", probe], capture_output=True)
    return None


class Link:
    """Two namespaces joined by a veth pair, each end addressed; the link can be cut and healed."""

    def __init__(self, tag):
        self.sides = ["vtx%s%da" % (tag, os.getpid()), "vtx%s%db" % (tag, os.getpid())]
        for ns in self.sides:
            run(IP, "netns", "add", ns)
        a, b = self.sides
        run(IP, "link", "add", "vx%s%d" % (tag, os.getpid()), "netns", a, "type", "veth",
            "peer", "name", "vy%s%d" % (tag, os.getpid()), "netns", b)
        for ns, dev, address in ((a, "vx", ANSWERER), (b, "vy", CALLER)):
            dev = "%s%s%d" % (dev, tag, os.getpid())
            run(IP, "-n", ns, "address", "add", address + "/24", "dev", dev)
            run(IP, "-n", ns, "link", "set", dev, "up")
            run(IP, "-n", ns, "link", "set", "lo", "up")

    def cut(self):
        for ns in self.sides:
            run(IP, "netns", "exec", ns, NFT, "-f", "-", stdin=DROP_RULES)

    def heal(self):
        for ns in self.sides:
            run(IP, "netns", "exec", ns, NFT, "delete", "table", "inet", "vtxdrop")

    def close(self):
        for ns in self.sides:
            subprocess.run([IP, "netns", "del", ns], capture_output=True)


class Call:
    """The answering and the calling vtxlink, each in its namespace and directory."""

    def __init__(self, binary, game, link, stream_seconds):
        self.root = tempfile.mkdtemp(prefix="vtxnetwork")
        self.running = []
        env = {"VTX_GAME_STREAM": str(stream_seconds)}
        self.a = self.computer("answerer", binary, game, link.sides[0],
                               "COM1=modem\nCOM1.listen=%s:2323\n" % ANSWERER, "", env)
        self.b = self.computer("caller", binary, game, link.sides[1],
                               "COM1=modem\ndial.5550001=%s:2323\n" % ANSWERER,
                               "phone_number=5550001\r\n", env)

    def computer(self, name, binary, game, ns, ports, config, env):
        directory = os.path.join(self.root, name)
        os.makedirs(directory)
        for file, text in (("vtxlink.ports", ports), ("vtxlink.cfg", config)):
            if text:
                with open(os.path.join(directory, file), "w") as f:
                    f.write(text)
        shutil.copy(game, os.path.join(directory, "vtx.com"))
        # vtxlink started inside its namespace, on the pty the test reads.
        wrapper = os.path.join(directory, "in-namespace")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec %s netns exec %s %s\n" % (IP, ns, os.path.abspath(binary)))
        os.chmod(wrapper, 0o755)
        environment = {"PATH": "/usr/bin:/bin", "HOME": directory, "TERM": "xterm-256color",
                       "LANG": "C.UTF-8", "VTX_GAME_LINE": "line from " + name,
                       "VTX_GAME_WAIT": "30"}
        environment.update(env)
        vtx = Computer(name, wrapper, directory, environment)
        self.running.append(vtx)
        return vtx

    def start_playing(self):
        """The answerer waits for the call, the caller dials; both games are sending."""
        a, b = self.a, self.b
        start_session(a, b)
        at_once(lambda: a.wait_anywhere("Zarvonthelix test game: streaming", timeout=60),
                lambda: b.wait_anywhere("Zarvonthelix test game: streaming", timeout=60))

    def close(self):
        for vtx in self.running:
            vtx.close()
        shutil.rmtree(self.root, ignore_errors=True)


def back_on_form_after_error(vtx, cut_at):
    vtx.wait_anywhere("Failed spawning Zarvonthelix", timeout=90)
    vtx.send(ENTER)
    vtx.wait_config_screen(timeout=10)
    return time.monotonic() - cut_at


def scenario_permanent_drop(binary, game):
    link = Link("p")
    call = Call(binary, game, link, stream_seconds=300)
    try:
        call.start_playing()
        link.cut()
        cut_at = time.monotonic()
        times = {}
        at_once(*[lambda vtx=vtx: times.__setitem__(vtx.name, back_on_form_after_error(vtx, cut_at))
                  for vtx in (call.a, call.b)])
        for vtx in (call.a, call.b):
            outcome = read_record(vtx.directory).get("outcome", "")
            print("permanent drop: %s back on the form after %.1f s (game: %s)"
                  % (vtx.name, times[vtx.name], outcome))
            expect(outcome.startswith("stream: ") and outcome != "stream: eof",
                   "%s: the game saw no error: %r" % (vtx.name, outcome))
            expect(times[vtx.name] < 90, "%s: %.1f s to the form" % (vtx.name, times[vtx.name]))
            expect(vtx.quit() == 1, vtx.name + ": exit status")
    finally:
        call.close()
        link.close()


def scenario_drop_that_heals(binary, game):
    link = Link("h")
    call = Call(binary, game, link, stream_seconds=45)
    try:
        call.start_playing()
        link.cut()
        time.sleep(20)
        link.heal()
        at_once(lambda: check_returned(call.a), lambda: check_returned(call.b))
        for vtx in (call.a, call.b):
            record = read_record(vtx.directory)
            expect(record.get("outcome") == "ok", "%s: the call did not survive: %r"
                   % (vtx.name, record))
            expect(vtx.quit() == 1, vtx.name + ": exit status")
    finally:
        call.close()
        link.close()


SCENARIOS = [scenario_permanent_drop, scenario_drop_that_heals]


def attempt(scenario, binary, game):
    scenario(binary, game)


def main():
    wanted = chosen([s.__name__ for s in SCENARIOS])
    binary = os.path.abspath(sys.argv[1])
    game = built_beside(binary, "vtx_game")
    if game is None:
        return 1
    reason = why_not_possible()
    if reason:
        print("SKIPPED: " + reason)
        return SKIPPED
    scenarios = [s for s in SCENARIOS if s.__name__ in wanted]
    return run_scenarios(scenarios, attempt, binary, game)


if __name__ == "__main__":
    sys.exit(main())
