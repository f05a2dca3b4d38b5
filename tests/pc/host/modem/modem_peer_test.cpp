// Real far ends that no one here wrote: socat listening on loopback, and a telnet server.
#include "pc/host/modem/modem_test_rig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pc::modem_test {
namespace {

// A process of the test's, ended (by its own id) when the test is done.
struct Process {
    pid_t pid = -1;
    int err = -1; // its standard error
    ~Process() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (err >= 0)
            close(err);
    }
    // Runs argv with stdin and stdout on io (if given) and stderr on a pipe.
    void start(std::vector<std::string> argv, int io = -1) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (io >= 0) {
                dup2(io, 0);
                dup2(io, 1);
            }
            dup2(pipe_fds[1], 2);
            std::vector<char *> args;
            for (auto &a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(pipe_fds[1]);
        err = pipe_fds[0];
    }
    // Reads standard error until a line holds text; that line, or "" after ten seconds.
    std::string line_with(const std::string &text) {
        std::string got;
        for (int waited = 0; waited < 100; ++waited) {
            pollfd p{err, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            ssize_t n = read(err, buffer, sizeof buffer);
            if (n <= 0)
                return "";
            got.append(buffer, size_t(n));
            size_t at = got.find(text);
            if (at != std::string::npos && got.find('\n', at) != std::string::npos)
                return got.substr(at, got.find('\n', at) - at);
        }
        return "";
    }
};

bool installed(const char *path) {
    return access(path, X_OK) == 0;
}

TEST(ModemPeer, DiallingASocatListenerCarriesBytesBothWays) {
    if (!installed("/usr/bin/socat"))
        GTEST_SKIP() << "socat is not installed (apt-get install -y socat)";
    Process socat;
    socat.start({"/usr/bin/socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1", "EXEC:/bin/cat"});
    std::string line = socat.line_with("listening on");
    ASSERT_NE(line.find("127.0.0.1:"), std::string::npos) << line;
    std::string port = line.substr(line.rfind(':') + 1);

    ModemRig rig;
    rig.real_peer = true;
    rig.add_modem(1);
    rig.command(1, "ATE0");
    rig.type(1, "ATDT127.0.0.1:" + port + "\r");
    ASSERT_TRUE(rig.wait_for(1, "CONNECT 9600\r\n", 10 * kSecond)) << rig.seen(1);
    rig.take(1);
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    rig.type(1, bytes); // cat sends every one back
    ASSERT_TRUE(rig.run_until([&] { return rig.unread(1) >= bytes.size(); }, 10 * kSecond));
    EXPECT_TRUE(rig.take(1) == bytes);

    kill(socat.pid, SIGTERM); // the far end hangs up
    EXPECT_TRUE(rig.wait_for(1, "NO CARRIER\r\n", 10 * kSecond));
    EXPECT_EQ(rig.modem(1).phase(), Modem::Phase::Idle);
}

// busybox's telnetd (from busybox-static, which enables no service), started only for the test.
bool have_telnetd() {
    return installed("/bin/busybox") &&
           system("/bin/busybox telnetd --help >/dev/null 2>&1") == 0; // not every build has it
}

TEST(ModemPeer, DiallingATelnetServer) {
    if (!have_telnetd())
        GTEST_SKIP() << "no telnet server (apt-get install -y busybox-static)";
    RawListener far;
    ModemRig rig;
    rig.real_peer = true;
    ModemWiring telnet;
    telnet.telnet = true;
    rig.add_modem(1, telnet);
    rig.command(1, "ATE0");
    rig.type(1, "ATD127000000001" + std::to_string(far.port) + "\r");
    ASSERT_TRUE(rig.wait_for(1, "CONNECT 9600\r\n", 10 * kSecond));
    rig.take(1);
    // The server runs as inetd would run it, on the accepted call, with cat for a login on
    // its pseudo-terminal, and no banner.
    int call = far.accept_one();
    Process server;
    server.start({"/bin/busybox", "telnetd", "-i", "-f", "/dev/null", "-l", "/bin/cat"}, call);
    close(call);
    rig.run_for(kSecond);
    rig.type(1, "hello modem\r");
    ASSERT_TRUE(rig.wait_for(1, "hello modem", 20 * kSecond)) << rig.seen(1);
    rig.run_for(kSecond);
    EXPECT_EQ(rig.take(1).find('\xff'), std::string::npos) << "no telnet framing reaches the UART";
}

} // namespace
} // namespace pc::modem_test
