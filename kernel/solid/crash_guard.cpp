// Turning a memory fault or an OpenCASCADE failure inside the solid kernel
// into an error, so the process goes on.
//
// Every operation of the kernel runs under the process-wide crash guard
// (kernel/base/crash_guard.h): a fault on its thread ends it there, and
// OpenCASCADE's parallel work stays on that thread (threadIsGuarded). What
// a fault leaves behind of OpenCASCADE's own is tidied before the jump:
// the error handlers its algorithms arm on the stack are kept in one list
// for the whole process, and a handler of an abandoned frame left there
// would be read again (and its memory long reused) by every later handler
// of any thread; the mutexes they guard are unlocked with them.
//
// The steps of the conversion back to NURBS run, besides, one at a time
// under a lock of their own, with a fault action of their own for SIGSEGV
// and SIGBUS in place while a step runs: a fault on the step's thread ends
// the step; one on any other thread is handed to the action that was in
// force before the step.
#define OCC_CONVERT_SIGNALS
#include <Standard_ErrorHandler.hxx>

#include <pthread.h>

#include <csignal>
#include <cstring>
#include <mutex>

#include "kernel/base/crash_guard.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

// Finds the innermost armed OpenCASCADE handler of the calling thread: a
// callback registers with it, and the callback's record names it.
struct Probe : Standard_ErrorHandler::Callback {
    void DestroyCallback() override {}
    Standard_ErrorHandler* handler() const {
        // The callback's record: its table, then the handler, the previous
        // and the next callback.
        static_assert(sizeof(Standard_ErrorHandler::Callback) == 4 * sizeof(void*));
        void* found = nullptr;
        std::memcpy(&found, reinterpret_cast<const char*>(this) + sizeof(void*), sizeof found);
        return static_cast<Standard_ErrorHandler*>(found);
    }
};

// Unlinks the thread's OpenCASCADE handlers that live below the guard's
// frame (the stack grows down), innermost first; their callbacks run as
// they would on OpenCASCADE's own jump, unlocking what they hold. Runs in
// the fault action, before the jump, while those frames are still whole.
void forgetAbandonedHandlers(const void* guardFrame) {
    for (int bound = 0; bound < 100000; ++bound) {
        Standard_ErrorHandler* handler = nullptr;
        {
            Probe probe;
            probe.RegisterCallback();
            handler = probe.handler();
            probe.UnregisterCallback();
        }
        if (handler == nullptr || static_cast<const void*>(handler) >= guardFrame) return;
        handler->Unlink();
    }
}

[[maybe_unused]] const bool kCleanupAtStart = (setFaultCleanup(forgetAbandonedHandlers), true);

std::mutex& guardMutex() {
    static std::mutex mutex;
    return mutex;
}

// The actions in force before the current guarded step (SIGSEGV, SIGBUS);
// written under the guard mutex before the fault action goes in.
struct sigaction gPrevious[2];

void passOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = gPrevious[signal == SIGBUS ? 1 : 0];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action; an ignored memory fault would only fault again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

struct Restore {
    bool installed = false;
    ~Restore() {
        if (!installed) return;
        sigaction(SIGSEGV, &gPrevious[0], nullptr);
        sigaction(SIGBUS, &gPrevious[1], nullptr);
    }
};

std::string faultText(const CrashError& crash) {
    if (crash.signal == SIGSEGV) return "segmentation violation";
    if (crash.signal == SIGBUS) return "bus error";
    return crash.what();
}

}  // namespace

void runGuardedRoad(const char* road, const std::function<void()>& work) {
    runCrashGuarded([&] {
        testFaultPoint(road);
        work();
    });
}

void crashToFailure(int signal, siginfo_t* info, void* context) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (!catchFault(signal)) passOn(signal, info, context);
}

void crashGuard(const char* what, const std::function<void()>& step) {
    std::lock_guard<std::mutex> lock(guardMutex());
    struct sigaction action {};
    action.sa_sigaction = crashToFailure;
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    Restore restore;
    sigaction(SIGSEGV, &action, &gPrevious[0]);
    sigaction(SIGBUS, &action, &gPrevious[1]);
    restore.installed = true;
    // The jump point lies inside the lock and the restore: a fault leaves
    // both to their destructors.
    try {
        runCrashGuarded([&] {
            testFaultPoint(what);
            step();
        });
    } catch (const CrashError& crash) {
        throw Error(std::string(what) + " failed inside the geometry kernel (" + faultText(crash) + ")");
    } catch (const Standard_Failure& failure) {
        const char* text = failure.GetMessageString();
        const bool said = text != nullptr && text[0] != '\0';
        throw Error(std::string(what) + " failed inside the geometry kernel (" + (said ? failureText(failure) : "") +
                    ")");
    }
}

}  // namespace gw::kernel
