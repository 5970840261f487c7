// A library whose loading lasts until the test that opens it lets it end:
// its constructor, run while the dynamic loader holds its lock, tells the
// test it has started and waits (ten seconds at most) for a byte. The two
// pipe ends come in VORLIK_SLOW_LOADING as "<started>,<release>".
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
// 1 when the wait ended on the test's byte, 0 when it ran out.
__attribute__((visibility("default"))) int vorlik_released_in_time = 0;
}

namespace {

__attribute__((constructor)) void waitForTheTest() {
    const char* ends = std::getenv("VORLIK_SLOW_LOADING");
    int started = -1, release = -1;
    if (ends == nullptr || std::sscanf(ends, "%d,%d", &started, &release) != 2) return;
    const char byte = 1;
    if (write(started, &byte, 1) != 1) return;
    pollfd wait{release, POLLIN, 0};
    vorlik_released_in_time = poll(&wait, 1, 10000) == 1 ? 1 : 0;
}

}  // namespace
