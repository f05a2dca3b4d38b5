"""vtxlink's files end to end, in a pseudo-terminal read by pyte, with standard error kept in a
file of its own: a vtxlink.cfg that cannot be read is never replaced; a full disk (a small
tmpfs) or a directory the user cannot write is saved by rewriting in place, or said on standard
error; a link is saved through;
leftover temporary files go; a FIFO or a link to /dev/zero neither hangs nor spins, and a signal
at start-up ends vtxlink; an edit still open at SIGTERM is not saved; control bytes quoted from
vtxlink.ports reach standard error escaped.

Run: /usr/bin/python3 test_files.py path/to/vtxlink [test names]
"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vt import ENTER, ESC, Vt, chosen  # noqa: E402

LABEL = "Modem initialization command"
LOST = b"; your changes are lost\n"
NOBODY = 65534


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


class Run:
    """vtxlink in directory, through a small sh that sends its standard error to a file beside
    the directory (a full disk in it must not lose the message) and then becomes vtxlink itself
    (so signals reach it); as user nobody when asked."""

    def __init__(self, binary, directory, as_nobody=False):
        self.directory = directory
        wrapper = os.path.join(directory, "..", os.path.basename(directory) + ".sh")
        self.wrapper = os.path.abspath(wrapper)
        self.stderr_path = self.wrapper + ".err"
        prefix = ""
        if as_nobody:
            prefix = "setpriv --reuid=%d --regid=%d --clear-groups " % (NOBODY, NOBODY)
        with open(self.wrapper, "w") as f:
            f.write('#!/bin/sh\nexec %s"%s" 2>"%s"\n' % (prefix, binary, self.stderr_path))
        os.chmod(self.wrapper, 0o755)
        env = {"PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8",
               "HOME": directory}
        self.vt = Vt(self.wrapper, directory, env=env)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.vt.close()
        os.unlink(self.wrapper)
        os.unlink(self.stderr_path)

    def wait_for_form(self, timeout=10.0):
        self.vt.wait_for(LABEL, timeout)

    def quit(self):
        self.vt.send(ESC)
        return self.vt.wait_exit(timeout=10)

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def catches(self, signo):
        """Whether vtxlink has its handler for signo in place (/proc's SigCgt)."""
        try:
            with open("/proc/%d/status" % self.vt.process.pid) as f:
                for line in f:
                    if line.startswith("SigCgt:"):
                        return bool(int(line.split()[1], 16) >> (signo - 1) & 1)
        except OSError:
            pass
        return False


def path(directory, name):
    return os.path.join(directory, name)


def write(directory, name, data):
    with open(path(directory, name), "wb") as f:
        f.write(data)


def read(directory, name):
    with open(path(directory, name), "rb") as f:
        return f.read()


def test_unreadable_file_is_kept(binary, directory):
    old = b"modem_init=ATZ MINE\r\n"
    write(directory, "vtxlink.cfg", old)
    os.chmod(path(directory, "vtxlink.cfg"), 0o200)
    as_nobody = os.geteuid() == 0  # root reads any file: the user must be someone else
    if as_nobody:
        os.chmod(directory, 0o777)
        os.chown(path(directory, "vtxlink.cfg"), NOBODY, NOBODY)
    with Run(binary, directory, as_nobody) as run:
        run.wait_for_form()
        expect(run.quit() == 1, "exit status")
        st = os.stat(path(directory, "vtxlink.cfg"))
        expect(stat.S_IMODE(st.st_mode) == 0o200, "mode now %o" % st.st_mode)
        expect(read(directory, "vtxlink.cfg") == old, "vtxlink.cfg replaced")
        expect(run.stderr() == b"vtxlink.cfg not saved: it could not be read at start-up "
               b"(Permission denied)" + LOST, "standard error: %r" % run.stderr())


class SmallDisk:
    """A tmpfs of a few pages mounted on directory, filled up after the given files."""

    def __init__(self, directory, files):
        self.directory = directory
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k,mode=0755", "tmpfs",
                               directory], capture_output=True, text=True)
        if done.returncode != 0:
            raise Skip("cannot mount a small tmpfs (%s)" % done.stderr.strip())
        for name, data in files.items():
            write(directory, name, data)
        fd = os.open(path(directory, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"\0" * 512) > 0:
                pass
        except OSError:
            pass
        os.close(fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", self.directory], check=False)


class Skip(Exception):
    pass


def test_full_disk_rewrites_in_place(binary, directory):
    # Room for the old file's page and nothing more: no temporary file can be filled.
    old = b"modem_init=ATZ FULL DISK\r\n"
    with SmallDisk(directory, {"vtxlink.cfg": old}):
        with Run(binary, directory) as run:
            run.wait_for_form()
            expect(run.quit() == 1, "exit status")
            saved = read(directory, "vtxlink.cfg")
            expect(saved.count(b"\r\n") == 26 and b"modem_init=ATZ FULL DISK\r\n" in saved,
                   "vtxlink.cfg not saved in place: %r" % saved)
            expect(sorted(os.listdir(directory)) == ["filler", "vtxlink.cfg"],
                   "left in the directory: %r" % os.listdir(directory))
            expect(run.stderr() == b"", "standard error: %r" % run.stderr())


def test_full_disk_says_so(binary, directory):
    with SmallDisk(directory, {}):
        with Run(binary, directory) as run:
            run.wait_for_form()
            expect(run.quit() == 1, "exit status")
            expect(not os.path.exists(path(directory, "vtxlink.cfg")), "a vtxlink.cfg is left")
            expect(run.stderr() == b"vtxlink.cfg not saved: No space left on device" + LOST,
                   "standard error: %r" % run.stderr())
            expect(b"not saved" not in bytes(run.vt.output), "the message reached the screen")


def test_unwritable_directory_rewrites_in_place(binary, directory):
    old = b"modem_init=ATZ NO TEMP\r\n"
    write(directory, "vtxlink.cfg", old)
    os.chmod(path(directory, "vtxlink.cfg"), 0o666)
    as_nobody = os.geteuid() == 0  # root may write any directory: the user must be someone else
    os.chmod(directory, 0o555)
    try:
        with Run(binary, directory, as_nobody) as run:
            run.wait_for_form()
            expect(run.quit() == 1, "exit status")
            saved = read(directory, "vtxlink.cfg")
            expect(saved.count(b"\r\n") == 26 and old in saved, "not saved in place: %r" % saved)
            expect(run.stderr() == b"", "standard error: %r" % run.stderr())
    finally:
        os.chmod(directory, 0o755)


def test_link_is_saved_through(binary, directory):
    os.mkdir(path(directory, "elsewhere"))
    write(directory, "elsewhere/settings", b"modem_init=ATZ LINKED\r\n")
    os.symlink("elsewhere/settings", path(directory, "vtxlink.cfg"))
    with Run(binary, directory) as run:
        run.wait_for_form()
        expect(run.quit() == 1, "exit status")
    expect(os.readlink(path(directory, "vtxlink.cfg")) == "elsewhere/settings", "link replaced")
    saved = read(directory, "elsewhere/settings")
    expect(saved.count(b"\r\n") == 26 and b"modem_init=ATZ LINKED\r\n" in saved,
           "target not saved: %r" % saved)
    expect(os.listdir(path(directory, "elsewhere")) == ["settings"], "temporary file left")


def test_leftover_temporary_files_go(binary, directory):
    write(directory, ".vtxlink.cfg.k1LLed", b"half a save")
    with Run(binary, directory) as run:
        run.wait_for_form()
        expect(run.quit() == 1, "exit status")
    expect(os.listdir(directory) == ["vtxlink.cfg"],
           "in the directory: %r" % os.listdir(directory))


def test_fifos_neither_hang_nor_are_replaced(binary, directory):
    os.mkfifo(path(directory, "vtxlink.cfg"))
    os.mkfifo(path(directory, "vtxlink.ports"))
    with Run(binary, directory) as run:
        run.wait_for_form()
        expect(run.quit() == 1, "exit status")
        for name in ("vtxlink.cfg", "vtxlink.ports"):
            expect(stat.S_ISFIFO(os.lstat(path(directory, name)).st_mode), name + " replaced")
        expect(run.stderr() == b"vtxlink.cfg not saved: it could not be read at start-up "
               b"(not a regular file)" + LOST +
               b"vtxlink: vtxlink.ports: not a regular file, not read\n",
               "standard error: %r" % run.stderr())


def test_dev_zero_neither_spins_nor_ignores_signals(binary, directory):
    os.symlink("/dev/zero", path(directory, "vtxlink.cfg"))
    with Run(binary, directory) as run:
        run.wait_for_form()
        run.vt.signal(signal.SIGTERM)
        expect(run.vt.wait_exit(timeout=10) == 1, "exit status")
        expect(os.readlink(path(directory, "vtxlink.cfg")) == "/dev/zero", "link replaced")
        expect(b"(not a regular file)" + LOST in run.stderr(), "standard error: %r" % run.stderr())


def test_signal_at_start_up_ends_vtxlink(binary, directory):
    os.mkfifo(path(directory, "vtxlink.cfg"))  # start-up would wait here for a writer
    with Run(binary, directory) as run:
        run.vt.wait_until(lambda: run.catches(signal.SIGTERM), what="vtxlink's SIGTERM handler")
        run.vt.signal(signal.SIGTERM)
        expect(run.vt.wait_exit(timeout=10) == 1, "exit status")
        expect(stat.S_ISFIFO(os.lstat(path(directory, "vtxlink.cfg")).st_mode), "FIFO replaced")


def test_edit_open_at_sigterm_is_not_saved(binary, directory):
    write(directory, "vtxlink.cfg", b"modem_init=ATZ CONFIRMED\r\n")
    with Run(binary, directory) as run:
        run.wait_for_form()
        run.vt.send(ENTER)
        run.vt.wait_for("press ENTER when done")
        run.vt.send(b"HALF TYPED")
        run.vt.wait_for("HALF TYPED")
        run.vt.signal(signal.SIGTERM)
        expect(run.vt.wait_exit(timeout=10) == 1, "exit status")
    saved = read(directory, "vtxlink.cfg")
    expect(saved.count(b"\r\n") == 26, "not saved in full: %r" % saved)
    expect(b"modem_init=ATZ CONFIRMED\r\n" in saved, "the open edit was saved: %r" % saved)


def test_control_bytes_from_files_are_escaped(binary, directory):
    write(directory, "vtxlink.ports", b"COM1=\x1b]0;owned\x07\n")
    with Run(binary, directory) as run:
        run.wait_for_form()
        expect(run.quit() == 1, "exit status")
        err = run.stderr()
        expect(b"\x1b" not in err and b"\x07" not in err, "raw control bytes: %r" % err)
        expect(b"\\x1b]0;owned\\x07" in err, "standard error: %r" % err)


def main():
    tests = [(name, f) for name, f in globals().items() if name.startswith("test_")]
    wanted = chosen([name for name, _ in tests])
    binary = os.path.abspath(sys.argv[1])
    failed = skipped = 0
    for name, test in tests:
        if name not in wanted:
            continue
        directory = tempfile.mkdtemp(prefix="vtxfiles")
        try:
            test(binary, directory)
            print("ok  ", name)
        except Skip as why:
            skipped += 1
            print("skip", name, "-", why)
        except Exception:
            failed += 1
            print("FAIL", name)
            traceback.print_exc()
        finally:
            subprocess.run(["umount", "-l", directory], capture_output=True, check=False)
            shutil.rmtree(directory, ignore_errors=True)
    print("%d failed" % failed)
    if failed:
        return 1
    return 77 if skipped == len(wanted) else 0  # 77: CTest shows a skip


if __name__ == "__main__":
    sys.exit(main())
