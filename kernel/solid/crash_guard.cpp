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
// OpenCASCADE's own parallel work (where it is let spread its work, see
// runOpenCascadeParallel) runs on its own pool, each piece of it under an
// error handler of its own: a fault on a thread of that pool, or on the
// thread that started the work while it runs a piece, is handed to that
// handler as OpenCASCADE's own signal handling would hand it, and the work
// as a whole ends with CrashError once it is back.
//
// The steps of the conversion back to NURBS run, besides, one at a time
// under a lock of their own, with a fault action of their own for SIGSEGV
// and SIGBUS in place while a step runs: a fault on the step's thread ends
// the step; one on any other thread is handed to the action that was in
// force before the step.
#define OCC_CONVERT_SIGNALS
#include <Standard_ErrorHandler.hxx>

#include <OSD_Parallel.hxx>
#include <OSD_ThreadPool.hxx>
#include <Standard_ProgramError.hxx>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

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

// The thread's innermost armed OpenCASCADE handler, or null.
Standard_ErrorHandler* innermostHandler() {
    Probe probe;
    probe.RegisterCallback();
    Standard_ErrorHandler* handler = probe.handler();
    probe.UnregisterCallback();
    return handler;
}

// OpenCASCADE's parallel loops on its own pool rather than on the task
// pool ours share: its pool runs each piece of work under its handler.
[[maybe_unused]] const bool kOwnPoolAtStart = (OSD_Parallel::SetUseOcctThreads(true), true);

// Parallel work open in the process, and on this thread.
std::atomic<int> gParallelWork{0};
thread_local int tParallelWork = 0;
// Faults handed to OpenCASCADE's handlers, and the last one's signal.
std::atomic<unsigned> gHandedOff{0};
std::atomic<int> gHandedOffSignal{0};
// What a handed fault is raised as: made once, before any is handed, and
// with no text (a failure's text is shared by its copies without a lock).
std::atomic<Standard_Failure*> gHandedFailure{nullptr};

// While parallel work is open: a fault on a thread running no guarded work
// of ours (a thread of OpenCASCADE's pool), or on a thread that opened the
// work where an OpenCASCADE handler stands nearer the fault than its
// guard, goes to that handler. Elsewhere the guard takes it as always.
// Which open work the fault belongs to is not known: every work open when
// it is handed ends as a crash, so that the one hit never goes on as whole.
void handToOpenCascade(int signal, const void* guardFrame) {
    if (gParallelWork.load() == 0) return;
    if (guardFrame != nullptr && tParallelWork == 0) return;
    Standard_Failure* failure = gHandedFailure.load();
    if (failure == nullptr) return;
    Standard_ErrorHandler* handler = innermostHandler();
    if (handler == nullptr) return;
    if (guardFrame != nullptr && static_cast<const void*>(handler) >= guardFrame) return;
    gHandedOffSignal.store(signal);
    gHandedOff.fetch_add(1);
    // The jump leaves the fault action without restoring the signal mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    failure->Jump();
}

[[maybe_unused]] const bool kHandOffAtStart = (setFaultHandOff(handToOpenCascade), true);

// Each thread of OpenCASCADE's pool made ready for the fault action (a
// signal stack of its own), once: one piece of a loop over the pool for
// each, each piece held until every thread has one (for a while at most,
// should some thread be busy elsewhere).
void preparePool() {
    static std::once_flag once;
    std::call_once(once, [] {
        gHandedFailure.store(new Standard_ProgramError());
        OSD_ThreadPool::Launcher launcher(*OSD_ThreadPool::DefaultPool());
        const int threads = launcher.NbThreads();
        std::atomic<int> ready{0};
        launcher.Perform(0, threads, [&](int, int) {
            prepareThreadForFaults();
            ready.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (ready.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        });
    });
}

// The test seam of a road run by OpenCASCADE's pool: a real memory fault on
// a thread of the pool (on this thread, inside a piece of the loop, when
// the pool has none free) when VORLIK_TEST_FAULT names `road`.
void testFaultOnPool(const char* road) {
    if (!testFaultAsked(road)) return;
    OSD_ThreadPool::Launcher launcher(*OSD_ThreadPool::DefaultPool());
    const int self = launcher.UpperThreadIndex();
    const bool pooled = launcher.HasThreads();
    std::atomic<bool> reached{false};
    launcher.Perform(0, 64, [&](int thread, int) {
        if (pooled && thread == self) {
            // The pieces are left to the pool's threads.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!reached.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            return;
        }
        reached = true;
        testFaultPoint(road);
    });
}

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

void runOpenCascadeParallel(const char* road, const std::function<void()>& work) {
    preparePool();
    const unsigned before = gHandedOff.load();
    ++gParallelWork;
    ++tParallelWork;
    struct Close {
        ~Close() {
            --tParallelWork;
            --gParallelWork;
        }
    } close;
    // A fault handed to OpenCASCADE while the work ran ends it as a crash,
    // whatever the work itself came back with.
    const auto endIfHandedOff = [before] {
        if (gHandedOff.load() != before) throw CrashError(gHandedOffSignal.load());
    };
    // A guard of its own, so that a fault it takes leaves through here.
    try {
        runCrashGuarded([&] {
            testFaultOnPool(road);
            work();
        });
    } catch (...) {
        endIfHandedOff();
        throw;
    }
    endIfHandedOff();
}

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
