// A stand-in session so the shell runs before the session exists: it returns at once. The
// session replaces this file: delete it when the real run_session is defined in src/session.
#include "session/session.h"

int16_t run_session() {
    return 0;
}
