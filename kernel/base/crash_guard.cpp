#include "kernel/base/crash_guard.h"

#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace gw {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct Guard {
    sigjmp_buf resume;
    Guard* outer;
};

thread_local Guard* innermost = nullptr;
thread_local volatile std::sig_atomic_t caught = 0;
std::atomic<FaultCleanup> gCleanup{nullptr};
std::atomic<FaultHandOff> gHandOff{nullptr};

std::string signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "a memory fault (SIGSEGV)";
        case SIGBUS: return "a bus error (SIGBUS)";
        case SIGFPE: return "an arithmetic trap (SIGFPE)";
        case SIGILL: return "an illegal instruction (SIGILL)";
        case SIGABRT: return "an abort (SIGABRT)";
        default: return "signal " + std::to_string(signal);
    }
}

void onCrash(int signal, siginfo_t*, void*) {
    catchFault(signal);
    // Not ours to catch: the default action, once this handler returns
    // and the signal is no longer blocked.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installAction() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int signal : kSignals) sigaction(signal, &action, nullptr);
    });
}

// In place before any thread starts guarded work, and before anything that
// runs later puts its own action in (the NURBS conversion's guard hands the
// faults it does not take to the action it found).
[[maybe_unused]] const bool kActionAtStart = (installAction(), true);

// A signal stack of its own for the calling thread, put in use; null when
// it cannot have one.
void* newAltStack() {
    constexpr std::size_t kStackBytes = 256 * 1024;
    stack_t stack{};
    stack.ss_sp = std::malloc(kStackBytes);
    stack.ss_size = kStackBytes;
    if (stack.ss_sp != nullptr && sigaltstack(&stack, nullptr) == 0) return stack.ss_sp;
    std::free(stack.ss_sp);
    return nullptr;
}

// Takes the calling thread's signal stack out of use and frees it.
void dropAltStack(void* memory) {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory);
}

struct AltStackOwner {
    void* memory = nullptr;
    ~AltStackOwner() { dropAltStack(memory); }
};

void install() {
    installAction();
    // A stack overflow faults with no stack left to run the handler on; each
    // guarded thread gets a stack of its own for it.
    // It lives as long as the thread: taken out of use and freed when the
    // thread ends. It is held under a thread key rather than by a
    // thread_local object with a destructor: registering that destructor
    // takes the dynamic loader's lock on each thread's first guarded work,
    // which would then wait out any library another thread is loading (a
    // graphics driver, beside the reading of a file). Should no key be left,
    // such an object holds it after all.
    static pthread_key_t key;
    static const bool keyed = pthread_key_create(&key, dropAltStack) == 0;
    if (keyed) {
        if (pthread_getspecific(key) != nullptr) return;
        void* memory = newAltStack();
        if (memory != nullptr && pthread_setspecific(key, memory) != 0) dropAltStack(memory);
        return;
    }
    thread_local AltStackOwner owner;
    if (owner.memory == nullptr) owner.memory = newAltStack();
}

// The fault action runs with its signal blocked, and the jump out of it
// keeps that mask: the landing unblocks the fault signals again, so the
// next fault on the thread is caught as the first was. The jump point
// itself saves no mask: reading it is a system call on every guarded
// entry, and a batch makes hundreds of thousands of them.
void unblockFaultSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals) sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

CrashError::CrashError(int signal)
    : std::runtime_error("the geometry library crashed with " + signalName(signal)), signal(signal) {}

void runCrashGuarded(const std::function<void()>& work) {
    install();
    Guard guard;
    guard.outer = innermost;
    if (sigsetjmp(guard.resume, 0) != 0) {
        innermost = guard.outer;
        unblockFaultSignals();
        throw CrashError(caught);
    }
    innermost = &guard;
    try {
        work();
    } catch (...) {
        innermost = guard.outer;
        throw;
    }
    innermost = guard.outer;
}

bool threadIsGuarded() { return innermost != nullptr; }

bool catchFault(int signal) {
    Guard* guard = innermost;
    if (const FaultHandOff handOff = gHandOff.load()) handOff(signal, guard);
    if (guard == nullptr) return false;
    if (const FaultCleanup cleanup = gCleanup.load()) cleanup(guard);
    caught = signal;
    siglongjmp(guard->resume, 1);
}

void setFaultCleanup(FaultCleanup cleanup) { gCleanup.store(cleanup); }

void setFaultHandOff(FaultHandOff handOff) { gHandOff.store(handOff); }

void prepareThreadForFaults() { install(); }

namespace {

// A write through a null pointer the compiler cannot see through, one call
// down so that it is a fault of its own and not folded into the caller.
[[gnu::noinline, gnu::no_sanitize_undefined]] void writeThroughNull() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    asm volatile("" ::: "memory");
}

}  // namespace

bool testFaultAsked(const char* road) {
    const char* asked = std::getenv("VORLIK_TEST_FAULT");
    if (asked == nullptr || asked[0] == '\0' || road == nullptr) return false;
    const std::string_view list(asked), name(road);
    for (std::size_t from = 0; from <= list.size();) {
        std::size_t to = list.find(',', from);
        if (to == std::string_view::npos) to = list.size();
        if (list.substr(from, to - from) == name) return true;
        from = to + 1;
    }
    return false;
}

void testFaultPoint(const char* road) {
    if (testFaultAsked(road)) writeThroughNull();
}

}  // namespace gw
