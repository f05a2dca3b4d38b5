"""Pictures of vtxlink's screens for the README, drawn from what the real binary writes: vtxlink
runs in a pty read by pyte, and each screen's cells become an SVG whose text stays text.

    screens.py --write path/to/vtxlink doc    redraws doc/screen-*.svg
    screens.py --check path/to/vtxlink doc    fails when a picture differs from what vtxlink draws

The screens: the configuration form; the session menu; a session's status lines, dialled to a
loopback listener of this script's own, with a vtx.com that waits until the picture is taken.
"""

import difflib
import os
import shutil
import socket
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from vt import ENTER, ESC, F10, Vt  # noqa: E402

COLUMNS, ROWS = 80, 25
CELL_WIDTH, CELL_HEIGHT, FONT_SIZE = 9, 18, 15
FONT = "DejaVu Sans Mono, Menlo, Consolas, Liberation Mono, monospace"

# pyte names the 16 ANSI colours; the renderer mostly sends 24-bit VGA colours as hex.
NAMED = {
    "black": "000000", "blue": "0000aa", "green": "00aa00", "cyan": "00aaaa", "red": "aa0000",
    "magenta": "aa00aa", "brown": "aa5500", "white": "aaaaaa", "brightblack": "555555",
    "brightblue": "5555ff", "brightgreen": "55ff55", "brightcyan": "55ffff",
    "brightred": "ff5555", "brightmagenta": "ff55ff", "brightyellow": "ffff55",
    "brightwhite": "ffffff", "yellow": "aa5500",
}

# A vtx.com that stays until the picture is taken (a file appears), at most a minute.
WAITING_GAME = "#!/bin/sh\ni=0\nwhile [ ! -e picture.taken ] && [ $i -lt 600 ]; do\n" \
               "  sleep 0.1; i=$((i + 1))\ndone\n"


def colour(value, fallback):
    if value == "default":
        return fallback
    return NAMED.get(value, value if len(value) == 6 else fallback)


def cells(screen):
    """Rows of (character, foreground, background) for every cell."""
    rows = []
    for y in range(screen.lines):
        row = []
        for x in range(screen.columns):
            cell = screen.buffer[y][x]
            fg, bg = colour(cell.fg, "aaaaaa"), colour(cell.bg, "000000")
            if cell.reverse:
                fg, bg = bg, fg
            row.append((cell.data or " ", fg, bg))
        rows.append(row)
    return rows


def runs(row, key):
    """Runs of neighbouring cells that share key(cell): (start, end, cells)."""
    start = 0
    for x in range(1, len(row) + 1):
        if x == len(row) or key(row[x]) != key(row[start]):
            yield start, x, row[start:x]
            start = x


def texts(row):
    """Runs of text in one colour: (start, text, foreground). Blanks join the run they stand in
    and are cut from its end, so words stay together and nothing is drawn for empty cells."""
    found = []
    for x, (character, fg, _) in enumerate(row):
        if character == " ":
            if found:
                found[-1][1].append(character)
        elif found and found[-1][2] == fg:
            found[-1][1].append(character)
        else:
            found.append((x, [character], fg))
    result = []
    for start, characters, fg in found:
        text = "".join(characters).rstrip(" ")
        if text:
            result.append((start, text, fg))
    return result


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def svg(rows, title):
    width, height = len(rows[0]) * CELL_WIDTH, len(rows) * CELL_HEIGHT
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="%s" font-size="%d">' % (width, height, width, height, FONT, FONT_SIZE),
           "<title>%s</title>" % escape(title),
           '<rect width="%d" height="%d" fill="#000000"/>' % (width, height)]
    for y, row in enumerate(rows):
        for start, end, _ in runs(row, lambda c: c[2]):
            if row[start][2] != "000000":
                out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="#%s"/>' % (
                    start * CELL_WIDTH, y * CELL_HEIGHT, (end - start) * CELL_WIDTH, CELL_HEIGHT,
                    row[start][2]))
        baseline = y * CELL_HEIGHT + CELL_HEIGHT - 5
        for start, text, fg in texts(row):
            out.append('<text x="%d" y="%d" fill="#%s" textLength="%d" '
                       'lengthAdjust="spacingAndGlyphs" xml:space="preserve">%s</text>' % (
                           start * CELL_WIDTH, baseline, fg, len(text) * CELL_WIDTH, escape(text)))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def listener():
    """A loopback port that takes one call and holds it: the far end of the dialled session."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    held = []

    def take():
        server.settimeout(60)
        try:
            held.append(server.accept()[0])
        except OSError:
            pass

    threading.Thread(target=take, daemon=True).start()
    return server, held


def environment(directory):
    return {"PATH": "/usr/bin:/bin", "HOME": directory, "TERM": "xterm-256color",
            "COLORTERM": "truecolor", "LANG": "C.UTF-8"}


def snapshot(vt):
    vt.settle()
    with vt.lock:
        return cells(vt.screen)


def draw(binary):
    """The pictures: {file name: SVG text}."""
    pictures = {}
    root = tempfile.mkdtemp(prefix="vtxscreens")
    server, held = listener()
    try:
        with open(os.path.join(root, "vtxlink.ports"), "w") as f:
            f.write("COM1=modem\ndial.5550001=127.0.0.1:%d\n" % server.getsockname()[1])
        with open(os.path.join(root, "vtxlink.cfg"), "w") as f:
            f.write("phone_name_1=Player two\r\nphone_number_1=5550001\r\nphone_number=5550001\r\n")
        game = os.path.join(root, "vtx.com")
        with open(game, "w") as f:
            f.write(WAITING_GAME)
        os.chmod(game, 0o755)

        with Vt(binary, root, COLUMNS, ROWS, env=environment(root)) as vt:
            vt.wait_for("Modem initialization command")
            pictures["screen-form.svg"] = svg(snapshot(vt), "vtxlink: the configuration form")
            vt.send(F10)
            vt.wait_for("Session Options")
            pictures["screen-session-menu.svg"] = svg(snapshot(vt), "vtxlink: the session menu")
            vt.send(ENTER)
            vt.wait_for("Spawning Zarvonthelix...", timeout=30)
            pictures["screen-session.svg"] = svg(snapshot(vt), "vtxlink: a session connects")
            open(os.path.join(root, "picture.taken"), "w").close()
            vt.wait_for("Modem initialization command", timeout=30)
            vt.send(ESC)
            vt.wait_exit()
    finally:
        server.close()
        for connection in held:
            connection.close()
        shutil.rmtree(root, ignore_errors=True)
    return pictures


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("--write", "--check"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, binary, directory = sys.argv[1:]
    pictures = draw(binary)
    differ = []
    for name, text in sorted(pictures.items()):
        path = os.path.join(directory, name)
        if mode == "--write":
            with open(path, "w") as f:
                f.write(text)
            print("wrote " + path)
            continue
        old = open(path).read() if os.path.exists(path) else ""
        if old != text:
            differ.append(name)
            sys.stdout.writelines(difflib.unified_diff(
                old.splitlines(True), text.splitlines(True), path, "what vtxlink draws now", n=1))
    if differ:
        print("\n%s no longer match the screens: run 'make screens' and commit doc/" %
              ", ".join(differ))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
