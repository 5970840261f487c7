#include <gtest/gtest.h>

#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Compound.hxx>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <thread>
#include <limits>
#include <string>

#include "kernel/base/plane.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/occ.h"
#include "kernel/solid/occ_rounding.h"
#include "kernel/solid/rounding.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Every solid the kernel gives must come back as closed, valid breps.
void expectClosedBreps(const Shape& s, size_t count = 1) {
    const auto breps = toBreps(s);
    ASSERT_EQ(breps.size(), count);
    for (const auto& b : breps) {
        EXPECT_TRUE(b->isValid());
        EXPECT_TRUE(b->isSolid());
    }
}

PartRef near(double x, double y, double z) { return {-1, true, Point3(x, y, z)}; }

// A 10 mm cube with all twelve edges rounded at r is the inner box grown by
// a ball of radius r.
double roundedCube(double a, double r) {
    const double in = a - 2 * r;
    return in * in * in + 6 * r * in * in + 3 * M_PI * r * r * in + 4.0 / 3 * M_PI * r * r * r;
}

TopoDS_Shape compoundOf(const std::vector<TopoDS_Shape>& shapes) {
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (const TopoDS_Shape& s : shapes) builder.Add(compound, s);
    return compound;
}

// Puts the limits back however a test ends.
struct LimitsGuard {
    RoundingLimits saved = roundingLimits();
    ~LimitsGuard() { setRoundingLimits(saved); }
};

TEST(KernelRounding, AllTwelveEdgesOfABox) {
    const Shape cube = box(Plane(), 10, 10, 10);
    std::vector<Point3> leftOut{Point3(7, 7, 7)};
    const Shape rounded = filletEdges(cube, {}, 1, &leftOut);
    EXPECT_TRUE(leftOut.empty());
    const Measure m = measure(rounded);
    EXPECT_NEAR(m.volume, roundedCube(10, 1), 1e-3);
    EXPECT_EQ(m.faces, 26);
    EXPECT_TRUE(m.closed);
    expectClosedBreps(rounded);
    // The input is untouched.
    EXPECT_NEAR(measure(cube).volume, 1000, 1e-9);
    EXPECT_EQ(measure(cube).faces, 6);

    const Shape bevelled = chamferEdges(cube, {near(5, 0, 0)}, 1);
    EXPECT_NEAR(measure(bevelled).volume, 1000 - 0.5 * 10, 1e-6);
    expectClosedBreps(bevelled);
}

TEST(KernelRounding, RefusalsAndTheirWords) {
    const Shape cube = box(Plane(), 10, 10, 10);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::function<void()> run;
        const char* expected;
    } cases[] = {
        {[&] { filletEdges(cube, {}, 0); }, "the radius must be positive"},
        {[&] { filletEdges(cube, {}, nan); }, "the radius must be positive"},
        {[&] { filletEdges(cube, {}, HUGE_VAL); }, "the radius must be positive"},
        {[&] { chamferEdges(cube, {}, -1); }, "the distance must be positive"},
        {[&] { filletEdges(Shape(), {}, 1); }, "no edges to fillet"},
        {[&] { chamferEdges(Shape(), {}, 1); }, "no edges to chamfer"},
        {[&] { filletEdges(cube, {{40, false, {}}}, 1); }, "no edge 40"},
        {[&] { filletEdges(cube, {}, 20); },
         "the fillet failed (is the radius too large for the faces next to these edges?)"},
        {[&] { chamferEdges(cube, {}, 20); },
         "the chamfer failed (is the distance too large for the faces next to these edges?)"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.run), c.expected);
}

TEST(KernelRounding, SmoothSeamsAreNoCreases) {
    // The line where a fillet runs into the top face is tangent on both
    // sides: nothing to round there.
    const Shape once = filletEdges(box(Plane(), 10, 10, 10), {near(5, 0, 10)}, 1);
    EXPECT_EQ(messageOf([&] { filletEdges(once, {near(5, 1, 10)}, 0.5); }),
              "those edges are smooth seams, with no crease to round");
    EXPECT_EQ(messageOf([&] { chamferEdges(once, {near(5, 0, 9)}, 0.5); }),
              "those edges are smooth seams, with no crease to bevel");
    // A seam beside a crease: only the crease is rounded, the seam is not
    // reported as left out.
    std::vector<Point3> leftOut;
    const Shape twice = filletEdges(once, {near(5, 1, 10), near(5, 10, 10)}, 1, &leftOut);
    EXPECT_TRUE(leftOut.empty());
    EXPECT_NEAR(measure(twice).volume, 1000 - 2 * (1 - M_PI / 4) * 10, 1e-3);
    expectClosedBreps(twice);
}

TEST(KernelRounding, TooLargeForOneOfEightLeavesThatOneOut) {
    // A cube and, apart from it, a 1 mm block: a radius of 2 suits the
    // cube's edges but not the block's.
    const Shape pair = wrap(compoundOf({BRepPrimAPI_MakeBox(10, 10, 10).Shape(),
                                        BRepPrimAPI_MakeBox(gp_Pnt(20, 0, 0), 1, 1, 1).Shape()}));
    const std::vector<PartRef> eight{near(5, 0, 10), near(10, 5, 10), near(5, 10, 10), near(0, 5, 10),
                                     near(5, 0, 0),  near(10, 5, 0),  near(5, 10, 0),  near(20.5, 0, 1)};
    std::vector<Point3> leftOut;
    const Shape rounded = filletEdges(pair, eight, 2, &leftOut);
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_LT(leftOut[0].distanceTo(Point3(20.5, 0, 1)), 1e-9);
    // The cube is rounded as it would be alone.
    const std::vector<PartRef> seven(eight.begin(), eight.end() - 1);
    const double alone = measure(filletEdges(box(Plane(), 10, 10, 10), seven, 2)).volume;
    EXPECT_LT(alone, 1000 - 7 * (4 - M_PI) * 10 + 8);
    EXPECT_NEAR(measure(rounded).volume, alone + 1, 1e-6);
    expectClosedBreps(rounded, 2);

    // Too large for all: every crease is named, then the call fails.
    leftOut.clear();
    EXPECT_EQ(messageOf([&] { filletEdges(pair, {near(20.5, 0, 1), near(21, 0.5, 1)}, 2, &leftOut); }),
              "the fillet failed (is the radius too large for the faces next to these edges?)");
    EXPECT_EQ(leftOut.size(), 2u);
}

TEST(KernelRounding, GroupsThatCannotJoinKeepTheFirstOfEqualSize) {
    // On a 3 mm slab a radius of 2 rounds the top or the bottom edge of a
    // side, not both: the first is kept and the second named.
    const Shape slab = box(Plane(), 10, 10, 3);
    std::vector<Point3> leftOut;
    const Shape rounded = filletEdges(slab, {near(5, 0, 3), near(5, 0, 0)}, 2, &leftOut);
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_LT(leftOut[0].distanceTo(Point3(5, 0, 0)), 1e-9);
    EXPECT_NEAR(measure(rounded).volume, 300 - (4 - M_PI) * 10, 1e-3);
    expectClosedBreps(rounded);
}

TEST(KernelRounding, BandWithAllEdgesRoundedMatchesPappus) {
    const Shape band = boolean(BoolOp::Difference, {cylinder(Plane(), 9.8, 2.2)}, {cylinder(Plane(), 8.3, 2.2)});
    std::vector<Point3> leftOut;
    const Shape rounded = filletEdges(band, {}, 0.35, &leftOut);
    EXPECT_TRUE(leftOut.empty());
    EXPECT_NEAR(measure(rounded).volume, 181.668, 0.01);
    expectClosedBreps(rounded);
}

TEST(KernelRounding, CreasesAlongAndMiddles) {
    const TopoDS_Shape cube = BRepPrimAPI_MakeBox(10, 10, 10).Shape();
    const std::vector<TopoDS_Edge> all = resolveEdges(wrap(cube), {});
    EXPECT_EQ(creases(cube, all).size(), 12u);
    // A cylinder's seam touches its side twice: one face, so it stays.
    const Shape can = cylinder(Plane(), 2, 5);
    EXPECT_EQ(creases(occShape(can), resolveEdges(can, {})).size(), 3u);

    const TopoDS_Edge straight = BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(2, 0, 0)).Edge();
    const std::vector<Point3> mid = middles({straight});
    ASSERT_EQ(mid.size(), 1u);
    EXPECT_LT(mid[0].distanceTo(Point3(1, 0, 0)), 1e-12);

    // Cut in two, the cube's edge along x at y = z = 0 becomes two halves.
    const TopoDS_Edge front = resolveEdges(wrap(cube), {near(5, 0, 0)}).at(0);
    const TopoDS_Shape fence =
        BRepPrimAPI_MakeBox(gp_Pnt(4, -1, -1), 2, 12, 12).Shape();  // the block 4..6 across x
    BRepAlgoAPI_Fuse fuse(cube, fence);
    ASSERT_TRUE(fuse.IsDone());
    const std::vector<TopoDS_Edge> along = edgesAlong(fuse.Shape(), {front});
    EXPECT_EQ(along.size(), 2u);
    for (const Point3& p : middles(along)) EXPECT_NEAR(p.y + p.z, 0, 1e-9);
}

// --- the time limits ---

int openDescriptors() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++n;
        ::closedir(dir);
    }
    return n;
}

// The processes this one has forked, read off /proc.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* task = ::readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
            for (pid_t pid = 0; list >> pid;) out.push_back(pid);
        }
        ::closedir(tasks);
    }
    return out;
}

TEST(KernelRoundingLimits, HelpersAnswerOrFailCleanly) {
    // Many blocks: more than a socket holds, both ways.
    std::vector<TopoDS_Shape> blocks;
    for (int i = 0; i < 300; ++i) blocks.push_back(BRepPrimAPI_MakeBox(gp_Pnt(2 * i, 0, 0), 1, 1, 1).Shape());
    const TopoDS_Shape many = compoundOf(blocks);
    const std::string packed = packShape(many);
    ASSERT_GT(packed.size(), 300000u);
    TopTools_IndexedMapOfShape edges;
    TopExp::MapShapes(many, TopAbs_EDGE, edges);
    ApartBuild build;
    build.tool = RoundTool::Chamfer;
    build.value = 0.2;
    build.shape = &packed;
    build.edges = {1};
    auto within = [](int ms) { return steady_clock::now() + milliseconds(ms); };
    build.until = within(30000);
    bool overran = true;
    const TopoDS_Shape back = roundApart(build, &overran);
    EXPECT_FALSE(overran);
    EXPECT_EQ(measure(wrap(back)).solids, 300);
    EXPECT_NEAR(measure(wrap(back)).volume, 300 - 0.5 * 0.2 * 0.2, 1e-9);
    const int descriptors = openDescriptors();

    // A helper that dies is a failed build, noticed at once.
    build.until = within(20000);
    build.stall = milliseconds(20000);
    std::thread killer([] {
        std::this_thread::sleep_for(milliseconds(300));
        for (pid_t pid : children()) ::kill(pid, SIGKILL);
    });
    auto start = steady_clock::now();
    EXPECT_TRUE(roundApart(build, &overran).IsNull());
    killer.join();
    EXPECT_FALSE(overran);
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
    // One that would never end is stopped at its limit.
    build.until = within(300);
    start = steady_clock::now();
    EXPECT_TRUE(roundApart(build, &overran).IsNull());
    EXPECT_TRUE(overran);
    EXPECT_LT(steady_clock::now() - start, milliseconds(3000));
    // An edge the shape does not have fails the build, not the helper.
    build.stall = milliseconds(0);
    build.until = within(30000);
    build.edges = {edges.Extent() + 1};
    EXPECT_TRUE(roundApart(build, &overran).IsNull());
    EXPECT_FALSE(overran);
    build.edges = {5};
    build.until = within(30000);  // its own limit, as the first build had
    EXPECT_FALSE(roundApart(build).IsNull());
    // Stopped helpers are reaped and their sockets closed; one idle helper
    // stays, as after the first build.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), 0);
    EXPECT_EQ(children().size(), 1u);
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(KernelRoundingLimits, BuildsThatNeverEndAreStoppedAndReported) {
    LimitsGuard guard;
    // Every build stalls for an hour: each is stopped after 300 ms, and the
    // call gives up at 1.2 s with every crease named.
    setRoundingLimits({milliseconds(1200), milliseconds(300), std::chrono::hours(1)});
    const Shape cube = box(Plane(), 10, 10, 10);
    std::vector<Point3> leftOut;
    const auto start = steady_clock::now();
    EXPECT_EQ(messageOf([&] { filletEdges(cube, {}, 1, &leftOut); }),
              "the fillet failed (is the radius too large for the faces next to these edges?)");
    const auto took = steady_clock::now() - start;
    EXPECT_EQ(leftOut.size(), 12u);
    EXPECT_GE(took, milliseconds(1200));
    EXPECT_LT(took, milliseconds(3000));

    std::vector<TopoDS_Edge> failed;
    bool timedOut = false;
    const TopoDS_Shape plain = occShape(cube);
    EXPECT_TRUE(roundEdges<BRepFilletAPI_MakeChamfer>(plain, resolveEdges(cube, {}), 1, "bevel", &failed, &timedOut)
                    .IsNull());
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(failed.size(), 12u);

    // With the stall gone the same limits are ample.
    setRoundingLimits({milliseconds(20000), milliseconds(10000), milliseconds(0)});
    EXPECT_NEAR(measure(filletEdges(cube, {}, 1)).volume, roundedCube(10, 1), 1e-3);
}

TEST(KernelRoundingLimits, ThreadsRoundAtOnce) {
    // Each thread's builds go to a helper of their own. On a machine so busy
    // that a build runs out of its time, edges are left sharp; then they are
    // named, and the volume shows it.
    double volumes[3] = {0, 0, 0};
    std::vector<Point3> sharp[3];
    // A call that fails outright is this test's failure, not the end of the
    // whole test program (an exception leaving a thread terminates it).
    std::string failures[3];
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&volumes, &sharp, &failures, i] {
            try {
                volumes[i] = measure(filletEdges(box(Plane(), 10, 10, 10 + i), {}, 1, &sharp[i])).volume;
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 3; ++i) {
        if (!failures[i].empty()) {
            ADD_FAILURE() << "thread " << i << ": " << failures[i] << " (" << sharp[i].size() << " edges left sharp)";
            continue;
        }
        const double rounded = roundedCube(10, 1) + (100 - (4 - M_PI)) * i;
        if (sharp[i].empty()) EXPECT_NEAR(volumes[i], rounded, 1e-3);
        else EXPECT_GT(volumes[i], rounded + 1) << sharp[i].size() << " edges left sharp";
    }
}

TEST(KernelRoundingLimits, NoHelperIsSaidPlainly) {
    // Out of descriptors no helper can be started: the fillet says so
    // rather than blaming the radius.
    auto starved = [] {
        const Shape cube = box(Plane(), 10, 10, 10);
        const rlimit few{rlim_t(openDescriptors()), rlim_t(openDescriptors())};
        ::setrlimit(RLIMIT_NOFILE, &few);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        const std::string said = messageOf([&] { filletEdges(cube, {}, 1); });
        std::fprintf(stderr, "%s\n", said.c_str());
        std::_Exit(said.rfind("no helper process could be started for the fillet (", 0) == 0 ? 3 : 4);
    };
    EXPECT_EXIT(starved(), ::testing::ExitedWithCode(3), "no helper process could be started for the fillet");
}

TEST(KernelRoundingLimits, DeadlineStopsBuildsThatAsk) {
    // Booleans poll the indicator: one already past its limit stops them.
    BRepAlgoAPI_Fuse fuse;
    TopTools_ListOfShape a, b;
    a.Append(BRepPrimAPI_MakeBox(10, 10, 10).Shape());
    b.Append(BRepPrimAPI_MakeBox(gp_Pnt(5, 5, 5), 10, 10, 10).Shape());
    fuse.SetArguments(a);
    fuse.SetTools(b);
    Handle(Deadline) past = new Deadline(steady_clock::now() - milliseconds(1));
    fuse.Build(Message_ProgressIndicator::Start(past));
    EXPECT_FALSE(fuse.IsDone());
    BRepAlgoAPI_Fuse again;
    again.SetArguments(a);
    again.SetTools(b);
    Handle(Deadline) ample = new Deadline(steady_clock::now() + std::chrono::seconds(60));
    again.Build(Message_ProgressIndicator::Start(ample));
    EXPECT_TRUE(again.IsDone());
}

}  // namespace
}  // namespace gw::kernel
