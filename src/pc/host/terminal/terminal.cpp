#include "pc/host/terminal/terminal.h"

#include "pc/host/signals.h"
#include "pc/host/terminal/terminal_restore.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pc {

namespace {

constexpr size_t kReadChunk = 256;

// What a game may leave on, and vtxlink never uses: the alternate screen, mouse reporting in
// each of its forms. Switched off whenever vtxlink takes the terminal and when it hands it back
// (before the cursor is placed: leaving the alternate screen moves it).
constexpr const char kLeftoverModesOff[] =
    "\x1b[?1049l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l";
constexpr const char kBracketedPasteOn[] = "\x1b[?2004h";
constexpr const char kBracketedPasteOff[] = "\x1b[?2004l";

// The locale's charset, the C library's own locale left as it was. A locale name that says its
// charset (en_US.UTF-8) is taken at its word: that is what the C library would load, and
// loading it would keep the locale's tables resident for nothing (a name without the files
// installed still names its charset). Only a name without one (en_US, C) asks the C library.
std::string locale_codeset() {
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *name = std::getenv(variable);
        if (name == nullptr || *name == '\0')
            continue;
        std::string locale = name;
        size_t dot = locale.find('.');
        if (dot != std::string::npos)
            return locale.substr(dot + 1, locale.find('@', dot) - dot - 1);
        break;
    }
    std::string previous = ::setlocale(LC_CTYPE, nullptr);
    if (::setlocale(LC_CTYPE, "") == nullptr)
        return "";
    std::string codeset = ::nl_langinfo(CODESET);
    ::setlocale(LC_CTYPE, previous.c_str());
    return codeset;
}

termios raw_modes(const termios &cooked) {
    termios t = cooked;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN); // Ctrl-C is a keystroke
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

} // namespace

Terminal::Terminal(Machine &m, VideoAdapter &video, BiosKeyboard &keyboard)
    : m_(m), video_(video), keyboard_(keyboard),
      decoder_([this](uint16_t key) { keyboard_.push(key); }) {
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0 && !::isatty(fd_)) {
        ::close(fd_);
        fd_ = -1;
    }
    nowhere_ = fd_ < 0 && !::isatty(STDIN_FILENO);
    const char *term = std::getenv("TERM");
    renderer_.set_depth(colour_depth_for(term, std::getenv("COLORTERM"), std::getenv("NO_COLOR")));
    renderer_.set_charset(charset_for(locale_codeset().c_str()));
    renderer_.set_cursor_style(cursor_style_for(term));
    int columns = kPageColumns, rows = kPageRows;
    if (fd_ >= 0)
        query_size(columns, rows);
    renderer_.set_size(columns, rows);
    // A terminal big enough for a window sees the whole page; a smaller one shows its own size
    // in the data area, and the program refuses it. A monochrome adapter is 80 x 25 whatever
    // the display (the program takes it so): a small terminal shows a notice until it grows.
    bool colour = renderer_.depth() != ColourDepth::None;
    windowed_ = !colour || (columns >= kWindowMinColumns && rows >= kWindowMinRows);
    if (windowed_)
        video_.boot(kPageColumns, kPageRows, colour);
    else
        video_.boot(columns, rows, colour);
    if (!windowed_)
        m_.at_exit.push_back([this, columns, rows] {
            m_.report("vtxlink: the terminal is " + std::to_string(columns) + " x " +
                      std::to_string(rows) + "; it must be at least " +
                      std::to_string(kWindowMinColumns) + " x " + std::to_string(kWindowMinRows));
        });
    video_.on_bell = [this] { bell_ = true; };
    m_.before_wait.push_back([this] { before_wait(); });
    m_.at_exit.push_back([this] { release(); });
    if (fd_ < 0)
        return;
    on_signal(SIGWINCH, [this] { resized(); });
    // Stopped from outside: the terminal goes back to the shell meanwhile.
    on_signal(SIGTSTP, [this] {
        bool was_held = held_;
        release();
        ::raise(SIGSTOP);
        if (was_held)
            reclaim();
    });
}

Terminal::~Terminal() {
    release();
    video_.on_bell = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
}

void Terminal::query_size(int &columns, int &rows) const {
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    }
}

void Terminal::write_all(const std::string &bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the terminal is gone: nothing more to show
        done += size_t(n);
    }
}

// --- taking and handing back ---------------------------------------------------

void Terminal::take(bool scroll_history) {
    if (fd_ < 0 || held_)
        return;
    if (!saved_valid_) {
        if (::tcgetattr(fd_, &saved_) != 0)
            return;
        saved_valid_ = true;
    }
    termios raw = raw_modes(saved_);
    ::tcsetattr(fd_, TCSADRAIN, &raw);
    std::string out = kLeftoverModesOff;
    if (scroll_history) {
        // No alternate screen: what the terminal showed goes up into its history, not away.
        out += "\x1b[" + std::to_string(renderer_.rows()) + "H";
        out.append(size_t(renderer_.rows()), '\n');
        out += "\x1b[H";
    }
    out += "\x1b[?7l"; // no autowrap: the bottom right cell is written like any other
    out += kBracketedPasteOn;
    write_all(out);
    renderer_.invalidate();
    repaint_ = true;
    held_ = true;
    m_.display_held = true;
    m_.watch(fd_, POLLIN, [this](short revents) { read_input(revents); });
    watching_ = true;
    std::string restore = hand_back_bytes();
    arm_terminal_restore(fd_, saved_, restore.data(), restore.size());
}

// The cursor goes back where the program put it; at the page's left edge it goes to the
// terminal's, where the shell starts its line.
std::string Terminal::hand_back_bytes() const {
    VideoAdapter::Cursor c = video_.cursor();
    int x = c.x <= 0 ? 0 : renderer_.terminal_x(c.x), y = renderer_.terminal_y(c.y);
    x = std::clamp(x, 0, renderer_.columns() - 1);
    y = std::clamp(y, 0, renderer_.rows() - 1);
    std::string out = kLeftoverModesOff;
    out += kBracketedPasteOff;
    if (renderer_.cursor_style())
        out += TerminalRenderer::kCursorStyleDefault;
    out +=
        "\x1b[0m\x1b[?7h\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H\x1b[?25h";
    return out;
}

void Terminal::release() {
    if (!held_)
        return;
    if (dirty())
        frame(); // the program's last picture stays on the terminal
    disarm_terminal_restore();
    write_all(hand_back_bytes());
    ::tcsetattr(fd_, TCSADRAIN, &saved_);
    renderer_.forget_pen();
    held_ = false;
    if (watching_)
        m_.unwatch(fd_);
    watching_ = false;
    for (EventId *e : {&frame_event_, &escape_event_})
        if (*e != 0) {
            m_.cancel(*e);
            *e = 0;
        }
    decoder_.reset();
    m_.display_held = false;
    m_.hand_back_output();
}

void Terminal::reclaim() {
    if (fd_ < 0 || held_)
        return;
    ::tcflush(fd_, TCIFLUSH); // what was typed at the child is not the program's
    decoder_.reset();
    int columns = renderer_.columns(), rows = renderer_.rows();
    query_size(columns, rows);
    renderer_.set_size(columns, rows);
    if (windowed_)
        video_.resize(kPageColumns, kPageRows);
    else
        video_.resize(columns, rows);
    video_.adopt_display_size();
    take(false);
}

// --- frames --------------------------------------------------------------------

bool Terminal::dirty() const {
    VideoAdapter::Cursor c = video_.cursor();
    return repaint_ || bell_ || video_.generation() != drawn_generation_ ||
           c.x != drawn_cursor_.x || c.y != drawn_cursor_.y || c.shown != drawn_cursor_.shown;
}

void Terminal::frame() {
    drawn_generation_ = video_.generation();
    drawn_cursor_ = video_.cursor();
    last_frame_us_ = m_.now_us();
    framed_once_ = true;
    if (nowhere_) {
        // The program wants its screen seen and keys typed, with no terminal for either: it
        // would wait for ever. It ends before anything is saved.
        static const char kNeeded[] = "vtxlink: it needs a terminal, and there is none (standard "
                                      "input is not one and there is no controlling terminal)\n";
        ssize_t ignored = ::write(STDERR_FILENO, kNeeded, sizeof kNeeded - 1);
        (void)ignored;
        std::_Exit(1);
    }
    if (fd_ < 0) {
        repaint_ = bell_ = false;
        return;
    }
    if (!held_)
        take(!saved_valid_);
    if (!held_)
        return;
    std::string out;
    if (bell_)
        out += '\a';
    renderer_.frame(video_, out);
    repaint_ = bell_ = false;
    write_all(out); // one write a frame
    std::string restore = hand_back_bytes();
    arm_terminal_restore(fd_, saved_, restore.data(), restore.size());
}

// At most 60 frames a second, and never a wait with the picture behind: a frame due later is
// an event, which also ends the wait.
void Terminal::before_wait() {
    if (held_ && watching_)
        m_.set_watch_events(fd_, keyboard_.room() > 0 ? POLLIN : 0, false);
    if (frame_event_ != 0 || !dirty())
        return;
    uint64_t now = m_.now_us();
    if (!framed_once_ || now >= last_frame_us_ + kFrameIntervalUs) {
        frame();
        return;
    }
    frame_event_ = m_.schedule(last_frame_us_ + kFrameIntervalUs, [this] {
        frame_event_ = 0;
        if (dirty())
            frame();
    });
}

// --- keys and size ------------------------------------------------------------------

void Terminal::read_input(short revents) {
    if ((revents & POLLIN) == 0) {
        if (revents & (POLLHUP | POLLERR | POLLNVAL))
            hung_up();
        return;
    }
    // Never more bytes than the buffer has room for keys: the rest waits in the terminal.
    size_t room = std::min(keyboard_.room(), kReadChunk);
    if (room == 0)
        return;
    uint8_t buffer[kReadChunk];
    ssize_t n = ::read(fd_, buffer, room);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            hung_up();
        return;
    }
    decoder_.feed(buffer, size_t(n));
    if (escape_event_ != 0) {
        m_.cancel(escape_event_);
        escape_event_ = 0;
    }
    if (decoder_.waiting())
        escape_event_ = m_.schedule(m_.now_us() + KeyDecoder::kEscapeWaitUs, [this] {
            escape_event_ = 0;
            decoder_.timeout();
        });
}

// A terminal that went away without a SIGHUP (its reads end or fail) has hung up all the same.
void Terminal::hung_up() {
    m_.unwatch(fd_);
    watching_ = false;
    ::raise(SIGHUP);
}

// The page stays as the program laid it out; the window onto it is drawn anew at once.
void Terminal::resized() {
    int columns = renderer_.columns(), rows = renderer_.rows();
    query_size(columns, rows);
    if (columns == renderer_.columns() && rows == renderer_.rows())
        return;
    renderer_.set_size(columns, rows);
    if (!windowed_)
        video_.resize(columns, rows);
    repaint_ = true;
    m_.changed();
}

} // namespace pc
