/*
 * Sends text to descriptors 1 and 2 at once, or gathers it in one string for each while
 * display_held is set, until hand_back empties both.
 */
#include "pc/host/host_output.h"

#include "pc/machine.h"

#include <unistd.h>

namespace pc {

namespace {

void write_all(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace

void HostOutput::write_stdout(const std::string &text) {
    if (m_.display_held)
        held_stdout_ += text;
    else
        write_all(1, text);
}

void HostOutput::write_stderr(const std::string &text) {
    // Queued even when the display is free, so that hand_back puts any standard output still
    // waiting ahead of it.
    held_stderr_ += text;
    if (!m_.display_held)
        hand_back();
}

void HostOutput::hand_back() {
    write_all(1, held_stdout_);
    write_all(2, held_stderr_);
    held_stdout_.clear();
    held_stderr_.clear();
}

} // namespace pc
