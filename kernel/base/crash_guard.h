// Turning a crash inside a geometry library into an error.
//
// CGAL and the polygon engine are large outside code: on input they were
// never meant for, they can fault on memory, trap or abort instead of
// throwing. Such a fault on the calling thread while guarded work runs
// ends that work with CrashError, so the op or command reports it and the
// process lives on; a fault anywhere else still ends the process as usual.
#pragma once

#include <functional>
#include <stdexcept>

namespace gw {

struct CrashError : std::runtime_error {
    explicit CrashError(int signal);
    int signal;
};

// Runs `work`. Guards nest: the innermost one on the thread takes the fault.
// What `work` throws passes through unchanged.
void runCrashGuarded(const std::function<void()>& work);

}  // namespace gw
