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
// (threadIsGuarded tells them), since their workers run no guard of ours,
// unless the library catches faults on its workers itself and a hand-off
// (setFaultHandOff) gives them to it.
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

// Ends the calling thread's innermost guarded work with CrashError for the
// signal, as the guard's own fault action does, and does not return; false
// when no guarded work runs on the thread. For a fault action put in over
// the guard's for a while, to hand it the faults it does not take itself.
bool catchFault(int signal);

// Tidies what a library leaves behind on the faulting thread when its
// guarded work is ended by a fault: called there before the guarded work
// is left, with the address of the guard's frame (frames below it are
// abandoned). One at most, set once at start-up.
using FaultCleanup = void (*)(const void* guardFrame);
void setFaultCleanup(FaultCleanup cleanup);

// Offered each fault first, in the fault action on the faulting thread,
// with the frame of the thread's innermost guard (null when no guarded work
// runs there): a library that catches faults of its own where its work
// stands nearer the fault than any guard of ours may end the fault its own
// way and not return; returning leaves the fault to the guard. One at
// most, set once at start-up.
using FaultHandOff = void (*)(int signal, const void* guardFrame);
void setFaultHandOff(FaultHandOff handOff);

// Gives the calling thread what the fault action needs to run on it even
// when the thread's stack has overflowed (a signal stack of its own, kept
// for the thread's life), as guarded work does for its thread. For threads
// of an outside library's pool, whose faults a hand-off takes.
void prepareThreadForFaults();

// A test seam: a real memory fault here when the environment variable
// VORLIK_TEST_FAULT names `road` (one name, or several separated by
// commas); nothing otherwise. Each road that calls a geometry library
// passes one such point where its guard covers it, so a test can prove
// that a fault on that road comes back as the road's failure.
void testFaultPoint(const char* road);
// Whether VORLIK_TEST_FAULT names `road`: for a seam whose fault is to
// happen elsewhere than where it is asked for.
bool testFaultAsked(const char* road);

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
