// Turning a crash inside a geometry library into an error.
//
// CGAL and the polygon engine are large outside code: on input they were
// never meant for, they can fault on memory, trap or abort instead of
// throwing. Such a fault on a thread while guarded work runs on it ends
// that work with CrashError, so the op or command reports it and the
// process lives on; a fault anywhere else still ends the process as usual.
//
// Guards are armed per thread: each thread keeps its own chain of jump
// points and a fault jumps only on the thread it happened on. So guarded
// work may run on any thread, a pool's worker included, and work that
// guarded work hands to other threads is covered where it runs under a
// guard of its own (guardedBody). Outside libraries that would spread
// their own work over a pool are kept on the guarded thread instead
// (threadIsGuarded tells them), since their workers run no guard of ours.
#pragma once

#include <functional>
#include <stdexcept>
#include <utility>

namespace gw {

struct CrashError : std::runtime_error {
    explicit CrashError(int signal);
    int signal;
};

// Runs `work`. Guards nest: the innermost one on the thread takes the fault.
// What `work` throws passes through unchanged.
void runCrashGuarded(const std::function<void()>& work);

// Whether guarded work is running on the calling thread.
bool threadIsGuarded();

// `body` wrapped so that each call runs guarded on the thread that makes
// it: the body of a parallel loop started by guarded work, whose pieces run
// on worker threads. A fault in one piece leaves that piece as CrashError,
// which the loop hands back to the thread that started it.
template <class Body>
auto guardedBody(Body body) {
    return [body = std::move(body)](auto&&... args) {
        runCrashGuarded([&] { body(std::forward<decltype(args)>(args)...); });
    };
}

}  // namespace gw
