#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <GProp_GProps.hxx>
#include <OSD_Parallel.hxx>
#include <OSD_ThreadPool.hxx>
#include <Standard_DomainError.hxx>

#include <BRep_Tool.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <future>
#include <thread>

#include "kernel/base/crash_guard.h"

#include "kernel/solid/occ.h"

namespace gw::kernel {
namespace {

std::string guardMessage(const std::function<void()>& step) {
    try {
        crashGuard("converting the result to NURBS", step);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// A real memory fault, which the undefined-behaviour sanitizer would
// otherwise stop at before the guard sees it.
[[gnu::noinline, gnu::no_sanitize_undefined]] void writeThroughNull() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// The fault one call down: the leak check's quick unwinder picks up a
// faulting thread's stack at the caller of the faulting function, so this
// name is on the stack of what a caught fault leaves behind, where the
// sanitizer's suppressions find it.
[[gnu::noinline]] void deliberateMemoryFault() {
    writeThroughNull();
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
}

thread_local sigjmp_buf tEscape;
std::atomic<int> gPassedOn{0};

void testAction(int, siginfo_t*, void*) {
    ++gPassedOn;
    siglongjmp(tEscape, 1);
}

struct sigaction current(int signal) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now;
}

TEST(KernelCrashGuard, FaultBecomesErrorAndActionsComeBack) {
    struct sigaction mine {};
    mine.sa_sigaction = testAction;
    mine.sa_flags = SA_SIGINFO;
    sigemptyset(&mine.sa_mask);
    struct sigaction oldSegv {}, oldBus {};
    sigaction(SIGSEGV, &mine, &oldSegv);
    sigaction(SIGBUS, &mine, &oldBus);

    EXPECT_EQ(guardMessage(deliberateMemoryFault),
              "converting the result to NURBS failed inside the geometry kernel (segmentation violation)");
    EXPECT_EQ(current(SIGSEGV).sa_sigaction, testAction);
    EXPECT_EQ(current(SIGBUS).sa_sigaction, testAction);
    // The process goes on, and the guard works again.
    EXPECT_EQ(guardMessage(deliberateMemoryFault),
              "converting the result to NURBS failed inside the geometry kernel (segmentation violation)");
    EXPECT_EQ(guardMessage([] {}), "no error");

    sigaction(SIGSEGV, &oldSegv, nullptr);
    sigaction(SIGBUS, &oldBus, nullptr);
}

TEST(KernelCrashGuard, FailuresAndOtherExceptions) {
    EXPECT_EQ(guardMessage([] { throw Standard_DomainError(""); }),
              "converting the result to NURBS failed inside the geometry kernel ()");
    EXPECT_EQ(guardMessage([] { throw Standard_DomainError("no pole"); }),
              "converting the result to NURBS failed inside the geometry kernel (no pole)");
    EXPECT_THROW(crashGuard("x", [] { throw std::logic_error("mine"); }), std::logic_error);
    EXPECT_EQ(crashGuarded("x", [] { return 7; }), 7);
}

TEST(KernelCrashGuard, FaultOnAnotherThreadGoesToThePreviousAction) {
    struct sigaction mine {};
    mine.sa_sigaction = testAction;
    mine.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&mine.sa_mask);
    struct sigaction old {};
    sigaction(SIGSEGV, &mine, &old);
    gPassedOn = 0;
    EXPECT_EQ(guardMessage([] {
                  std::thread other([] {
                      if (sigsetjmp(tEscape, 1) == 0) deliberateMemoryFault();
                  });
                  other.join();
              }),
              "no error");
    EXPECT_EQ(gPassedOn.load(), 1);
    sigaction(SIGSEGV, &old, nullptr);
}

TEST(KernelCrashGuard, StepOnAPoolWorkerTurnsItsFaultIntoAnError) {
    // An enqueued task runs on one of the arena's workers, never here.
    tbb::task_arena arena(2);
    std::promise<std::pair<std::string, bool>> outcome;
    arena.enqueue([&] {
        bool guarded = false;
        const std::string message = guardMessage([&] {
            guarded = threadIsGuarded();
            deliberateMemoryFault();
        });
        outcome.set_value({message, guarded});
    });
    const auto [message, guarded] = outcome.get_future().get();
    EXPECT_EQ(message, "converting the result to NURBS failed inside the geometry kernel (segmentation violation)");
    // OpenCASCADE's own parallel work asks this, and stays on the step's thread.
    EXPECT_TRUE(guarded);
    EXPECT_FALSE(threadIsGuarded());
}

// Holds until `flag` is raised, for a few seconds at most.
void waitFor(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!flag.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// A cut of a box by a sphere with OpenCASCADE's parallel build, as the
// solid kernel's booleans run it; its volume.
double parallelCutVolume() {
    double volume = 0;
    runCrashGuarded([&] {
        runOpenCascadeParallel("none", [&] {
            BRepAlgoAPI_Cut cut;
            TopTools_ListOfShape arguments, tools;
            arguments.Append(BRepPrimAPI_MakeBox(4, 4, 4).Shape());
            tools.Append(BRepPrimAPI_MakeSphere(gp_Pnt(4, 4, 4), 2.5).Shape());
            cut.SetArguments(arguments);
            cut.SetTools(tools);
            cut.SetRunParallel(true);
            cut.Build();
            GProp_GProps props;
            BRepGProp::VolumeProperties(cut.Shape(), props);
            volume = props.Mass();
        });
    });
    return volume;
}

// A memory fault in work that OpenCASCADE spreads over its own pool, on a
// thread of the pool or inside a piece of the work on the thread that
// started it, ends the work with CrashError once every other piece is done;
// one on the starting thread outside the pieces goes to its guard as
// always. The pool is whole afterwards: its threads take work again.
TEST(KernelCrashGuard, AFaultInOpenCascadesParallelWorkEndsTheWorkAsACrash) {
    if (OSD_ThreadPool::DefaultPool()->NbThreads() < 2) GTEST_SKIP() << "OpenCASCADE's pool has no threads here";
    const double expected = 64 - M_PI * 2.5 * 2.5 * 2.5 / 6;
    ASSERT_NEAR(parallelCutVolume(), expected, 1e-6);
    enum class Where { PoolThread, StartingThreadsPiece, StartingThreadOutside };
    constexpr int kPieces = 64;
    for (Where where : {Where::PoolThread, Where::StartingThreadsPiece, Where::StartingThreadOutside}) {
        SCOPED_TRACE(int(where));
        std::atomic<int> done{0};
        std::atomic<bool> faulting{false};
        bool spread = false;
        int signal = 0;
        try {
            runCrashGuarded([&] {
                runOpenCascadeParallel("none", [&] {
                    if (where == Where::StartingThreadOutside) deliberateMemoryFault();
                    OSD_ThreadPool::Launcher launcher(*OSD_ThreadPool::DefaultPool());
                    spread = launcher.HasThreads();
                    const int self = launcher.UpperThreadIndex();
                    launcher.Perform(0, kPieces, [&](int thread, int) {
                        const bool here = thread == self;
                        if (here == (where == Where::StartingThreadsPiece) && !faulting.exchange(true))
                            deliberateMemoryFault();
                        // The other pieces wait for the fault, so that it
                        // meets pieces still under way.
                        waitFor(faulting);
                        ++done;
                    });
                });
            });
        } catch (const CrashError& crash) {
            signal = crash.signal;
        }
        EXPECT_EQ(signal, SIGSEGV);
        if (where != Where::StartingThreadOutside) {
            EXPECT_TRUE(spread);
            EXPECT_EQ(done.load(), kPieces - 1);
        }
        EXPECT_FALSE(threadIsGuarded());
        EXPECT_NEAR(parallelCutVolume(), expected, 1e-6);
        OSD_ThreadPool::Launcher again(*OSD_ThreadPool::DefaultPool());
        EXPECT_TRUE(again.HasThreads());
    }
}

TEST(KernelNurbsCopy, SoundShapesConvert) {
    for (const TopoDS_Shape& s : {BRepPrimAPI_MakeBox(1, 2, 3).Shape(), BRepPrimAPI_MakeSphere(2).Shape()}) {
        const TopoDS_Shape copy = nurbsCopy(s);
        ASSERT_FALSE(copy.IsNull());
        for (TopExp_Explorer f(copy, TopAbs_FACE); f.More(); f.Next())
            EXPECT_FALSE(Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(TopoDS::Face(f.Current()))).IsNull());
        EXPECT_TRUE(sameMeshMeasure(shapeMeshMeasure(copy), shapeMeshMeasure(s), true));
    }
}

// The conversion measures its source on an exact copy on a thread of its
// own: the copy measures bit for bit as the source, and conversions run on
// several threads at once give what one alone gives.
TEST(KernelNurbsCopy, MeasuringACopyAsideChangesNothing) {
    const TopoDS_Shape cut =
        BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(4, 4, 4).Shape(), BRepPrimAPI_MakeSphere(gp_Pnt(4, 4, 4), 2.5).Shape())
            .Shape();
    const ShapeMeshMeasure source = shapeMeshMeasure(BRepBuilderAPI_Copy(cut, true, true).Shape());
    const ShapeMeshMeasure copy = shapeMeshMeasure(BRepBuilderAPI_Copy(cut, true, true).Shape());
    EXPECT_EQ(source.area, copy.area);
    EXPECT_EQ(source.volume, copy.volume);

    const ShapeMeshMeasure alone = shapeMeshMeasure(nurbsCopy(cut));
    std::vector<std::future<ShapeMeshMeasure>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&cut] {
            return shapeMeshMeasure(nurbsCopy(BRepBuilderAPI_Copy(cut, true, true).Shape()));
        }));
    for (auto& run : runs) {
        const ShapeMeshMeasure m = run.get();
        EXPECT_EQ(m.area, alone.area);
        EXPECT_EQ(m.volume, alone.volume);
    }
    EXPECT_TRUE(sameMeshMeasure(alone, source, true));
}

}  // namespace
}  // namespace gw::kernel
