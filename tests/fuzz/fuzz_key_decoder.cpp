// Any bytes from a terminal's keyboard, in reads of any size with the lone-Esc wait running out
// between any two: every key the decoder gives is a real keystroke, never more keys than bytes,
// and a timeout always leaves it in step.
//
// The input is a run of reads: a length byte (its low 6 bits; bit 6 set: the wait runs out
// after the read), then that many bytes.
#include "pc/host/terminal/key_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t keys = 0, bytes = 0;
    pc::KeyDecoder decoder([&keys](uint16_t key) {
        if (key == 0)
            abort(); // no keystroke at all
        ++keys;
    });
    for (size_t at = 0; at < size;) {
        uint8_t header = data[at++];
        size_t length = header & 0x3F;
        if (length > size - at)
            length = size - at;
        decoder.feed(data + at, length);
        at += length;
        bytes += length;
        if (header & 0x40) {
            decoder.timeout();
            if (decoder.waiting())
                abort(); // a timeout settles whatever waited
        }
        if (keys > bytes)
            abort(); // keys out of nothing
    }
    decoder.timeout();
    decoder.reset();
    size_t before = keys;
    static const uint8_t kA = 'a';
    decoder.feed(&kA, 1);
    if (keys != before + 1 || decoder.waiting())
        abort(); // after a reset a plain key is a plain key again
    return 0;
}
