// The host's child programs, with real processes: the search, the status, descriptor 3, signals.
#include "pc/host/dosbox_game.h"
#include "pc/host/spawn.h"
#include "pc/line.h"
#include "pc/test/test_pc.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test a directory of its own as the current one, so programs and the files they leave
// are named by relative paths. The member dir_ is built before SetUp runs, which the mkdir calls
// there depend on.
class HostSpawn : public ::testing::Test {
  protected:
    void SetUp() override {
        mkdir("bin", 0755);
        mkdir("bin2", 0755);
        const char *path = getenv("PATH");
        saved_path_ = path ? path : "";
        // bin and bin2 come first so that their order can be tested. The system directories stay
        // because the scripts call tools such as grep, head and sleep.
        setenv("PATH", (dir_.file("bin") + ":" + dir_.file("bin2") + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }
    // A shell script that writes its name to "ran" and then runs body.
    static void script(const std::string &path, const std::string &body, mode_t mode = 0755) {
        // The stream is a temporary, closed at the end of the statement: the kernel refuses to run
        // a file that is still open for writing. Since "ran" is appended to, it shows how many
        // scripts ran as well as which.
        std::ofstream(path) << "#!/bin/sh\necho " << path << " >> ran\n" << body << "\n";
        chmod(path.c_str(), mode);
    }
    // A file that does not exist reads as an empty string, so a comparison with "" also proves
    // that it was never written. The name hides the system call within the fixture, hence ::read
    // in the tests.
    static std::string read(const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Returns what run_child makes of the child's end; -1 for live_fd means that there is no line
    // to hand over.
    static int run(int live_fd = -1) {
        const char *const argv[] = {"vtx.com", "PORTX", "3F8,4", "DUEL", nullptr};
        return pc::run_child("vtx.com", argv, live_fd);
    }
    test_support::TempDir dir_{"vtxspawn", test_support::TempDir::Enter};
    std::string saved_path_;
};

TEST_F(HostSpawn, SearchesTheCurrentDirectoryThenEachPathDirectory) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, mode_t>> files; // path, mode (0: a directory)
        const char *expected;                              // path that runs, or nullptr
    } cases[] = {
        {"current directory first", {{"vtx.com", 0755}, {"bin/vtx.com", 0755}}, "vtx.com"},
        {"then PATH in order", {{"bin/vtx.com", 0755}, {"bin2/vtx.com", 0755}}, "bin/vtx.com"},
        {"a file without execute permission is passed over",
         {{"vtx.com", 0644}, {"bin2/vtx.com", 0755}},
         "bin2/vtx.com"},
        {"a directory of that name is passed over",
         {{"bin/vtx.com", 0}, {"bin2/vtx.com", 0755}},
         "bin2/vtx.com"},
        {"nowhere", {}, nullptr},
        {"only not executable", {{"vtx.com", 0644}, {"bin/vtx.com", 0600}}, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both files and directories, for a program left by one case would be found by the
        // next, and "ran" would keep its old lines.
        system("rm -rf vtx.com bin/vtx.com bin2/vtx.com ran");
        for (auto &[path, mode] : c.files) {
            if (mode == 0)
                mkdir(path.c_str(), 0755);
            else
                script(path, "exit 0", mode);
        }
        EXPECT_EQ(run(), c.expected ? 0 : -1);
        // One line exactly: the right program ran, and no second one after it.
        EXPECT_EQ(read("ran"), c.expected ? std::string(c.expected) + "\n" : "");
    }
}

TEST_F(HostSpawn, EmptyPathEntryMeansTheCurrentDirectory) {
    // The empty entry lies between the two colons. It counts as ".", which is why the path found
    // is "./vtx.com".
    setenv("PATH", "/nonexistent::/also-not", 1);
    script("vtx.com", "exit 0");
    std::string path;
    ASSERT_TRUE(pc::find_program("vtx.com", path));
    EXPECT_EQ(path, "./vtx.com");
    unsetenv("PATH");
    EXPECT_TRUE(pc::find_program("vtx.com", path)) << "no PATH: the current directory still counts";
    // With the file gone the search must fail, which shows that the finds above came from the
    // current directory.
    unlink("vtx.com");
    EXPECT_FALSE(pc::find_program("vtx.com", path));
}

TEST_F(HostSpawn, StatusBecomesTheDosReturnValue) {
    // An exit status keeps its value from 0 to 255. Death by a signal lies above that range, 0x100
    // for SIGINT and 0x200 for the others tried here, so exit 255 cannot be mistaken for one. The
    // sleeps keep the shell from ending normally before its signal takes effect.
    struct Case {
        const char *body;
        int expected;
    } cases[] = {
        {"exit 0", 0},
        {"exit 1", 1},
        {"exit 255", 255},
        {"kill -INT $$; sleep 5", 0x100},
        {"kill -TERM $$; sleep 5", 0x200},
        {"kill -KILL $$", 0x200},
        {"kill -QUIT $$; sleep 5", 0x200},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.body);
        script("vtx.com", c.body);
        EXPECT_EQ(run(), c.expected);
    }
}

TEST_F(HostSpawn, ProgramThatCannotStartGivesMinusOne) {
    // The literal is split because a hex escape takes in every hex digit after it, and E is one.
    std::ofstream("vtx.com") << "\x7f"
                                "ELF not really";
    chmod("vtx.com", 0755);
    EXPECT_EQ(run(), -1) << "an executable file the kernel cannot run";
    // Rewriting the file keeps its 0755 mode, so the failure comes from the interpreter and not
    // from permissions.
    std::ofstream("vtx.com") << "#!/nonexistent/interpreter\n";
    EXPECT_EQ(run(), -1) << "a missing interpreter";
}

TEST_F(HostSpawn, ChildGetsArgumentsEnvironmentAndOnlyItsDescriptors) {
    setenv("VTX_SPAWN_PROBE", "from the parent", 1);
    // No close-on-exec on it, yet the child must not get it.
    int null_fd = open("/dev/null", O_RDONLY);
    // F_DUPFD picks the lowest free number from 40 up, clear of the low descriptors a shell may
    // open for itself, and the copy has no close-on-exec flag.
    int stray = fcntl(null_fd, F_DUPFD, 40);
    close(null_fd);
    ASSERT_GE(stray, 40);
    script("vtx.com", "echo \"$0|$*|$VTX_SPAWN_PROBE\" > args\n"
                      "[ -e /proc/$$/fd/" +
                          std::to_string(stray) +
                          " ] && echo leaked > fds\n"
                          "[ -e /proc/$$/fd/3 ] && echo three >> fds\n"
                          "exit 0");
    EXPECT_EQ(run(), 0);
    // For a script the kernel puts the path it was started by in $0, so this shows the path found
    // and not the argv[0] passed in.
    EXPECT_EQ(read("args"), "./vtx.com|PORTX 3F8,4 DUEL|from the parent\n");
    // The script creates "fds" only if it finds one of the two descriptors open.
    EXPECT_EQ(read("fds"), "") << "no live line: descriptor 3 closed too";
    close(stray);
    unsetenv("VTX_SPAWN_PROBE");
}

TEST_F(HostSpawn, LiveLineIsDescriptorThreeBlockingForTheChildOnly) {
    // O_NONBLOCK belongs to the open socket, which parent and child share, and not to one
    // descriptor. It has to be off while the child runs and back on afterwards, so the test looks
    // from both sides.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    // fdinfo flags are octal; 04000 is O_NONBLOCK.
    script("vtx.com", "grep flags /proc/$$/fdinfo/3 > flags\n"
                      "echo over the line >&3\n"
                      "exit 0");
    EXPECT_EQ(run(pair[0]), 0);
    std::string flags = read("flags");
    ASSERT_FALSE(flags.empty());
    // Takes the number after the label and reads it as octal: 04002 would fail, 02 would pass.
    EXPECT_EQ(std::stoul(flags.substr(flags.find_first_of("0123456789")), nullptr, 8) & 04000, 0u)
        << flags;
    EXPECT_NE(fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0) << "the parent's line is non-blocking again";
    char buffer[64] = {};
    // The 14 bytes are the text with its newline. The child has ended by now, so they are already
    // waiting.
    EXPECT_EQ(::read(pair[1], buffer, sizeof buffer), 14);
    EXPECT_STREQ(buffer, "over the line\n");
    close(pair[0]);
    close(pair[1]);
}

TEST_F(HostSpawn, ParentIgnoresInterruptAndQuitWhileTheChildRuns) {
    // Were the parent not ignoring them, these would end the test process. A signal that is
    // ignored when it is sent is discarded then and there.
    script("vtx.com", "kill -INT $PPID; kill -QUIT $PPID; exit 7");
    struct sigaction before {
    }, after{};
    // With no new action given, sigaction only reports the present one.
    sigaction(SIGINT, nullptr, &before);
    // The 7 proves that the script got past both kills and that its own status came back.
    EXPECT_EQ(run(), 7);
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler) << "the parent's own handling comes back";
}

TEST_F(HostSpawn, FirstBytesTellAHostProgramFromADosOne) {
    // The kind decides which permission matters: a host program needs its execute bit, while a DOS
    // file only has to be readable, whatever its execute bit says.
    struct Case {
        const char *name;
        std::string bytes;
        mode_t mode;
        bool found;
        pc::ProgramKind kind;
    } cases[] = {
        {"an ELF image",
         "\x7f"
         "ELF\x02\x01",
         0755, true, pc::ProgramKind::Host},
        {"a script", "#!/bin/sh\n", 0755, true, pc::ProgramKind::Host},
        {"a script without its execute bit", "#!/bin/sh\n", 0644, false, pc::ProgramKind::Host},
        {"an MZ executable", "MZ\x90\x00", 0644, true, pc::ProgramKind::Dos},
        {"an MZ executable with an execute bit", "MZ\x90\x00", 0755, true, pc::ProgramKind::Dos},
        {"a .COM, which has no header", "\xfc\xbf\x00\x02", 0644, true, pc::ProgramKind::Dos},
        {"a file of one byte", "\xc3", 0644, true, pc::ProgramKind::Dos},
        {"a DOS file nobody may read", "MZ", 0200, false, pc::ProgramKind::Dos},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink("vtx.com");
        std::ofstream("vtx.com") << c.bytes;
        chmod("vtx.com", c.mode);
        std::string path;
        // Starts as Host, so a DOS file passes only if find_program really sets the kind.
        pc::ProgramKind kind = pc::ProgramKind::Host;
        bool found = pc::find_program("vtx.com", path, &kind);
        if (getuid() == 0 && c.mode == 0200)
            continue; // root reads anything
        EXPECT_EQ(found, c.found);
        if (found) {
            EXPECT_EQ(kind, c.kind);
        }
    }
}

TEST_F(HostSpawn, StoppedChildStopsTheParentUntilItIsContinued) {
    script("vtx.com", "kill -STOP $$; echo continued > cont; exit 5");
    // A process of its own makes the call, because run stops its caller along with the child and
    // would otherwise stop the test program.
    pid_t supervisor = fork();
    // _exit leaves the forked copy without running the test program's exit handlers or flushing
    // its buffers a second time.
    if (supervisor == 0)
        _exit(run());
    int status = 0;
    // WUNTRACED makes waitpid return for a stop; without it the call would wait for an end that
    // cannot come before SIGCONT.
    ASSERT_EQ(waitpid(supervisor, &status, WUNTRACED), supervisor);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the parent stops with its child";
    EXPECT_EQ(read("cont"), "");
    // Only the supervisor is continued here. The file "cont" later shows that the child was set
    // going again as well.
    kill(supervisor, SIGCONT);
    ASSERT_EQ(waitpid(supervisor, &status, 0), supervisor);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5) << "the child ran on to its end";
    EXPECT_EQ(read("cont"), "continued\n");
}

TEST_F(HostSpawn, TerminateAndHangUpArePassedOnThenTheChildIsKilled) {
    // An ignored signal stays ignored across exec, so in the last case neither HUP nor TERM can
    // end the sleep and the child has to be killed. The return is 0x200 in each case, and
    // ending_signal tells which signal the parent received.
    struct Case {
        const char *body;
        int signo;
    } cases[] = {
        // exec: no orphan of the shell's keeps the test's output open
        {"kill -TERM $PPID; exec sleep 30", SIGTERM},
        {"kill -HUP $PPID; exec sleep 30", SIGHUP},
        {"trap '' HUP TERM; kill -HUP $PPID; exec sleep 30", SIGHUP},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.body);
        script("vtx.com", c.body);
        pc::ChildRun run;
        const char *const argv[] = {"vtx.com", "PORTX", "3F8,4", "DUEL", nullptr};
        EXPECT_EQ(pc::run_child("vtx.com", argv, run), 0x200);
        EXPECT_EQ(run.ending_signal, c.signo);
    }
}

// A stand-in for DOSBox: it keeps its arguments, the configuration it was given and the mode
// of the private directory, says something on its output, and writes the result the autoexec
// would have written.
class FakeDosbox : public HostSpawn {
  protected:
    void SetUp() override {
        HostSpawn::SetUp();
        // The script writes to absolute paths, so it does not matter where it is started. Its loop
        // leaves the last argument in $last: the generated configuration, whose directory is the
        // private one. The space after the result matches what the batch file's ECHO line writes.
        std::ofstream("bin/fakebox")
            << "#!/bin/sh\n"
               "echo \"$*\" > "
            << dir_.path()
            << "/box_args\n"
               "for last; do :; done\n"
               "cp \"$last\" "
            << dir_.path()
            << "/box_conf\n"
               "private=$(dirname \"$last\")\n"
               "stat -c %a \"$private\" > "
            << dir_.path()
            << "/box_mode\n"
               "[ -e \"$private/player.conf\" ] && cp \"$private/player.conf\" "
            << dir_.path()
            << "/box_player\n"
               "echo $private > "
            << dir_.path()
            << "/box_private\n"
               "echo DOSBox talks on its output\n"
               "[ -n \"$FAKE_RESULT\" ] && echo \"$FAKE_RESULT \" > \"$private/RESULT.TXT\"\n"
               "exit 0\n";
        chmod("bin/fakebox", 0755);
        setenv("VTX_DOSBOX", "fakebox", 1);
        // With no display set, this driver is what lets the run go ahead; a later test takes it
        // away.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // It has neither an ELF nor a script header, so it is taken for a DOS program and goes to
        // the fake DOSBox.
        std::ofstream("vtx.com") << "\xfc\xb4\x4c\xcd\x21";
    }
    void TearDown() override {
        unsetenv("VTX_DOSBOX");
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("FAKE_RESULT");
        HostSpawn::TearDown();
    }
    int run_dos(pc::ChildRun &run, const char *channel = "3F8,4") {
        const char *const argv[] = {"vtx.com", "PORTX", channel, "DUEL", nullptr};
        return pc::run_child("vtx.com", argv, run);
    }
};

TEST_F(FakeDosbox, ConfigurationAfterThePlayersAndTheResultBack) {
    // The autoexec section stands between two others, so the test sees that only it is cut out and
    // that what follows it survives.
    std::ofstream("dosbox.conf") << "[cpu]\ncycles=max\n[autoexec]\nmount c /games\nc:\ngame\n"
                                    "[dos]\nems=false\n";
    setenv("FAKE_RESULT", "0", 1);
    pc::ChildRun run;
    EXPECT_EQ(run_dos(run, "2F8,3"), 0);
    EXPECT_EQ(run.problem, "");
    std::string args = read("box_args"), conf = read("box_conf");
    std::string private_dir = read("box_private");
    // Drops the newline that echo wrote, as the name is used in paths below.
    private_dir.pop_back();
    std::string own = "-conf " + private_dir + "/player.conf -conf ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The generated file comes after the player's, where its settings take precedence.
    EXPECT_EQ(args.rfind(own, 0), 0u) << "the player's configuration first: " << args;
    EXPECT_EQ(read("box_player"), "[cpu]\ncycles=max\n[dos]\nems=false\n")
        << "the player's settings without the player's autoexec";
    // Port 2F8 becomes serial2 and the 3 after the comma its irq. The TCP port differs between
    // runs, so the check stops before its number.
    EXPECT_NE(conf.find("serial2=nullmodem server:127.0.0.1 port:"), std::string::npos) << conf;
    EXPECT_NE(conf.find(" transparent:1 irq:3 usedtr:1"), std::string::npos) << conf;
    EXPECT_NE(conf.find("mount c \"" + dir_.path() + "\""), std::string::npos) << conf;
    EXPECT_EQ(read("box_mode"), "700\n");
    struct stat st;
    EXPECT_NE(stat(private_dir.c_str(), &st), 0) << "the private directory is removed";
    EXPECT_NE(stat("vtxlink-dosbox.log", &st), 0) << "a good game keeps no log";
}

TEST_F(FakeDosbox, GameValuesAndAGameThatGaveNone) {
    struct Case {
        const char *result; // nullptr: no result written
        int expected;
        const char *told;
    } cases[] = {
        {"3", 3, "vtxlink: the game in DOSBox returned 3; the game never opened COM1"},
        {"255", 255, "vtxlink: the game in DOSBox returned 255"},
        {nullptr, 0x200, "vtxlink: the game in DOSBox gave no result (DOSBox closed)"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.expected);
        // Removes the last case's log, so the one read below was written by this run.
        unlink("vtxlink-dosbox.log");
        if (c.result)
            setenv("FAKE_RESULT", c.result, 1);
        else
            unsetenv("FAKE_RESULT");
        pc::ChildRun run;
        EXPECT_EQ(run_dos(run), c.expected);
        // Only the start is compared, since the message goes on to name the log. A game without a
        // result gets 0x200, the value used for a killed child.
        EXPECT_EQ(run.problem.rfind(c.told, 0), 0u) << run.problem;
        EXPECT_NE(run.problem.find("DOSBox's log is in " + dir_.path() + "/vtxlink-dosbox.log"),
                  std::string::npos)
            << run.problem;
        EXPECT_EQ(read("vtxlink-dosbox.log"), "DOSBox talks on its output\n");
    }
}

TEST_F(FakeDosbox, NoDosboxOrNoDisplayIsMinusOneWithWhatToDo) {
    // told has two uses: the text to look for, and, when null, the sign that the run must succeed.
    // The last case shows that DISPLAY alone is enough without the SDL driver.
    struct Case {
        const char *dosbox, *video, *display, *told;
    } cases[] = {
        {"nosuchbox", "dummy", nullptr,
         "(DOSBox) was not found: install it with 'apt-get install dosbox'"},
        {"fakebox", nullptr, nullptr, "run vtxlink in a graphical session"},
        {"fakebox", nullptr, ":0", nullptr},
    };
    setenv("FAKE_RESULT", "0", 1);
    for (auto &c : cases) {
        SCOPED_TRACE(c.dosbox);
        setenv("VTX_DOSBOX", c.dosbox, 1);
        c.video ? setenv("SDL_VIDEODRIVER", c.video, 1) : unsetenv("SDL_VIDEODRIVER");
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        pc::ChildRun run;
        EXPECT_EQ(run_dos(run), c.told ? -1 : 0);
        if (c.told) {
            EXPECT_NE(run.problem.find(c.told), std::string::npos) << run.problem;
        } else {
            EXPECT_EQ(run.problem, "");
        }
    }
    // TearDown does not clear DISPLAY, and the last case has set it.
    unsetenv("DISPLAY");
}

TEST(DosRunBatch, ResultsAreWrittenWithNoRedirectionInsideAnIf) {
    const char *const argv[] = {"vtx.com", "PORTX", "3F8,4", "WING", nullptr};
    std::string batch = pc::dos_run_batch(argv);
    EXPECT_NE(batch.find("\r\nVTX.COM PORTX 3F8,4 WING\r\n"), std::string::npos);
    std::istringstream lines(batch);
    // A shell that handles the redirection before it tests the IF would create or empty the file
    // even when the condition is false. So the IF lines only choose, and plain ECHO lines do the
    // writing.
    int ifs = 0, writes = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("IF ", 0) == 0) {
            ++ifs;
            EXPECT_EQ(line.find('>'), std::string::npos) << line;
        }
        writes += line.find(">D:\\RESULT.TXT") != std::string::npos;
    }
    // One IF fewer than there are writes: 256 results from 0 to 255, one of them reached with no
    // IF of its own.
    EXPECT_EQ(ifs, 255);
    EXPECT_EQ(writes, 256);
    EXPECT_NE(batch.find(":R3\r\nECHO 3 >D:\\RESULT.TXT\r\nGOTO DONE\r\n"), std::string::npos);
    EXPECT_NE(batch.find(":DONE\r\nD:\\VTXWAIT.COM\r\nEXIT\r\n"), std::string::npos);
}

TEST_F(HostSpawn, TelnetFramedCallReachesTheGameAsDataOnly) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    // Seven bytes: a, a doubled 255, the refusal 255 254 1, and b. The literal is split so that b
    // is not read as part of the hex escape, and sizeof less one leaves out the closing NUL.
    const char far[] = "a\xff\xff\xff\xfe\x01"
                       "b";
    // Written before the child exists, so the bytes wait in the socket until it reads.
    ASSERT_EQ(::write(pair[1], far, sizeof far - 1), ssize_t(sizeof far - 1));
    script("vtx.com", "head -c 3 <&3 > got\nprintf 'x\\377y' >&3\nexit 0");
    pc::ChildRun run;
    run.live_fd = pair[0];
    run.telnet = true;
    const char *const argv[] = {"vtx.com", "PORTX", "3F8,4", "DUEL", nullptr};
    EXPECT_EQ(pc::run_child("vtx.com", argv, run), 0);
    EXPECT_EQ(read("got"), "a\xff"
                           "b")
        << "255 undoubled, the refusal taken off";
    char buffer[64] = {};
    ssize_t n = ::read(pair[1], buffer, sizeof buffer);
    // The 255 that the script writes as octal 377 comes out doubled, and nothing else is there:
    // refusing an option that is already off gets no reply. A failed read counts as an empty
    // string.
    EXPECT_EQ(std::string(buffer, size_t(n > 0 ? n : 0)), "x\xff\xffy");
    close(pair[0]);
    close(pair[1]);
}

// Writes to the same log as the host's callbacks, so the order between line and terminal can be
// checked. log has to be set before the first reapply.
struct FakeLine : pc::NoLine {
    int fd = -1;
    std::vector<std::string> *log;
    int live_descriptor() override { return fd; }
    void reapply_settings() override { log->push_back("reapply"); }
};

TEST_F(HostSpawn, SpawnerHandsOverTheTerminalAndRestoresTheLine) {
    pc::TestPc pc;
    std::vector<std::string> log;
    FakeLine line;
    line.log = &log;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    line.fd = pair[0];
    // The callbacks hold references to log and line, which must outlive every spawn made through
    // this machine.
    pc::install_spawner(pc.machine(),
                        pc::ChildHost{[&] { log.push_back("release"); },
                                      [&] { log.push_back("reclaim"); },
                                      [&]() -> pc::Line * { return &line; }, nullptr});
    const char *const argv[] = {"vtx.com", "PORTX", "2F8,3", "WING", nullptr};

    // No vtx.com has been written yet. The search has to fail before release is called, or the
    // display would be given up for nothing.
    EXPECT_EQ(dos_spawn("vtx.com", argv), -1);
    EXPECT_TRUE(log.empty()) << "nothing to run: the display and the line stay as they are";

    script("vtx.com", "echo \"$*\" >&3; exit 2");
    EXPECT_EQ(dos_spawn("vtx.com", argv), 2);
    // The line gets its settings back after the child has ended and before the terminal is
    // reclaimed.
    EXPECT_EQ(log, (std::vector<std::string>{"release", "reapply", "reclaim"}));
    char buffer[64] = {};
    EXPECT_GT(::read(pair[1], buffer, sizeof buffer), 0);
    // The buffer starts as zeros, so what was read is already a terminated string.
    EXPECT_STREQ(buffer, "PORTX 2F8,3 WING\n");
    close(pair[0]);
    close(pair[1]);
}

} // namespace
