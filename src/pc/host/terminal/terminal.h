// The PC's display and keyboard on the host's terminal (/dev/tty). The terminal is taken at the
// first frame (raw mode, what it showed scrolled into its history) and handed back exactly as it
// was: at the program's end, for a child program, and on a fatal signal.
#pragma once

#include "pc/bios_keyboard.h"
#include "pc/host/terminal/key_decoder.h"
#include "pc/host/terminal/terminal_renderer.h"
#include "pc/machine.h"
#include "pc/video_adapter.h"

#include <string>
#include <termios.h>

namespace pc {

class Terminal {
  public:
    // Boots the adapter for the terminal's size and colours: 80 x 25 on any terminal of at
    // least 60 x 10, its own size on a smaller one. With no controlling terminal but a terminal
    // as standard input the display is drawn nowhere; with no terminal at all vtxlink ends at
    // the first frame, with status 1.
    Terminal(Machine &m, VideoAdapter &video, BiosKeyboard &keyboard);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool present() const { return fd_ >= 0; }
    bool held() const { return held_; }
    // Hand the terminal back (the last frame drawn first): its modes as they were, attributes
    // reset, the cursor shown where the program put it, held output written out.
    void release();
    // Take it again after a child: raw mode, everything repainted, input the child left dropped.
    void reclaim();

  private:
    static constexpr uint64_t kFrameIntervalUs = 1000000 / 60;
    // The page the program lays its screens out on, whatever the terminal's size.
    static constexpr int kPageColumns = 80, kPageRows = 25;

    void take(bool scroll_history);
    void before_wait();
    bool dirty() const;
    void frame();
    void read_input(short revents);
    void resized();
    void hung_up();
    void query_size(int &columns, int &rows) const;
    void write_all(const std::string &bytes);
    std::string hand_back_bytes() const;

    Machine &m_;
    VideoAdapter &video_;
    BiosKeyboard &keyboard_;
    TerminalRenderer renderer_;
    KeyDecoder decoder_;
    int fd_ = -1;
    bool held_ = false, saved_valid_ = false, watching_ = false;
    bool windowed_ = true; // big enough at start to show the page through a window
    bool nowhere_ = false; // no terminal at all, not even standard input
    termios saved_{};
    uint64_t drawn_generation_ = UINT64_MAX;
    VideoAdapter::Cursor drawn_cursor_{-1, -1, false};
    bool repaint_ = true, bell_ = false;
    uint64_t last_frame_us_ = 0;
    bool framed_once_ = false;
    EventId frame_event_ = 0, escape_event_ = 0;
};

} // namespace pc
