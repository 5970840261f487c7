// Turning a memory fault or an OpenCASCADE failure inside one step of the
// conversion back to NURBS into an error, so the process goes on.
//
// The fault action is installed for the whole process while a guarded step
// runs, but only the guarded thread has an armed handler to jump to. A
// fault on any other thread is handed to the action that was in force
// before the guard: the process-wide guard's, which jumps on that thread
// when guarded work of its own runs there, or else the default that ends
// the process. The step itself runs under that process-wide guard too, so
// its action is in place before this one goes in and OpenCASCADE's own
// parallel work stays on the step's thread (threadIsGuarded).
#define OCC_CONVERT_SIGNALS
#include <OSD_SIGBUS.hxx>
#include <OSD_SIGSEGV.hxx>
#include <Standard_ErrorHandler.hxx>

#include <pthread.h>

#include <csignal>
#include <mutex>

#include "kernel/base/crash_guard.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

std::mutex& guardMutex() {
    static std::mutex mutex;
    return mutex;
}

thread_local int tArmed = 0;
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

struct Armed {
    Armed() { ++tArmed; }
    ~Armed() { --tArmed; }
};

}  // namespace

void crashToFailure(int signal, siginfo_t* info, void* context) {
    if (tArmed == 0) {
        passOn(signal, info, context);
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (signal == SIGBUS) OSD_SIGBUS::NewInstance("bus error")->Jump();
    OSD_SIGSEGV::NewInstance("segmentation violation")->Jump();
}

namespace {

// One guarded step; the lock keeps the process-wide action and the record
// of the previous one to a single step at a time.
void guardedStep(const char* what, const std::function<void()>& step) {
    std::lock_guard<std::mutex> lock(guardMutex());
    struct sigaction action {};
    action.sa_sigaction = crashToFailure;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    Restore restore;
    sigaction(SIGSEGV, &action, &gPrevious[0]);
    sigaction(SIGBUS, &action, &gPrevious[1]);
    restore.installed = true;
    try {
        Armed armed;
        OCC_CATCH_SIGNALS
        step();
    } catch (const Standard_Failure& failure) {
        const char* text = failure.GetMessageString();
        const bool said = text != nullptr && text[0] != '\0';
        throw Error(std::string(what) + " failed inside the geometry kernel (" + (said ? failureText(failure) : "") +
                    ")");
    }
}

}  // namespace

void crashGuard(const char* what, const std::function<void()>& step) {
    runCrashGuarded([&] { guardedStep(what, step); });
}

}  // namespace gw::kernel
