// Builds that OpenCASCADE cannot be asked to stop (fillets and chamfers
// never poll their progress indicator) run in helper processes, which are
// killed when a build's time is up.
//
// A helper is forked once and then serves one build after another: the
// shape goes to it and the result comes back over a socket, in
// OpenCASCADE's binary form. Forking for every build would cost more than
// most fillets (tens of milliseconds on a virtual machine, copying pages on
// write in both processes), while packing a shape both ways costs well
// under a millisecond.
//
// A helper may be forked while other threads hold locks. glibc's malloc
// is safe across fork; any other lock held at that moment would make the
// helper wait for ever, which the time limit turns into a failed build.
// Helpers keep no descriptor of the parent's but their own socket, leave
// with _exit, and die with the thread that forked them.
#include <BinTools.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "kernel/solid/occ.h"
#include "kernel/solid/occ_rounding.h"

namespace gw::kernel {

namespace {

using std::chrono::steady_clock;

enum class Wait { Done, Late, Broken };

// Waits for fd to be ready for events until limit.
Wait await(int fd, short events, SteadyTime limit) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - steady_clock::now());
        if (left.count() <= 0) return Wait::Late;
        pollfd watch{fd, events, 0};
        const int ready = ::poll(&watch, 1, int(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno != EINTR) return Wait::Broken;
        if (ready > 0) return (watch.revents & events) != 0 ? Wait::Done : Wait::Broken;
    }
}

// Sends or receives size bytes by limit; the far end closing is Broken.
Wait transfer(int fd, char* data, size_t size, bool sending, SteadyTime limit = SteadyTime::max()) {
    while (size > 0) {
        const ssize_t n = sending ? ::send(fd, data, size, MSG_NOSIGNAL) : ::recv(fd, data, size, 0);
        if (n > 0) {
            data += n;
            size -= size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const Wait w = await(fd, sending ? POLLOUT : POLLIN, limit); w != Wait::Done) return w;
        } else if (n == 0 || errno != EINTR) {
            return Wait::Broken;
        }
    }
    return Wait::Done;
}

bool send(int fd, const void* data, size_t size) {
    return transfer(fd, static_cast<char*>(const_cast<void*>(data)), size, true) == Wait::Done;
}
bool receive(int fd, void* data, size_t size) {
    return transfer(fd, static_cast<char*>(data), size, false) == Wait::Done;
}

// --- the helper's side: blocking, no time limit of its own ---

template <class T>
T take(const std::string& from, size_t& at) {
    T value{};
    if (at + sizeof value > from.size()) throw Standard_Failure("short request");
    std::memcpy(&value, from.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

template <class T>
void put(std::string& to, const T& value) {
    to.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Request: tool, value, until (steady clock, shared by all processes),
// stall in ms, edge count, edge numbers, packed shape. Answer: the packed
// result, empty for a failed build. Both go with their length first.
std::string serve(const std::string& request) {
    size_t at = 0;
    const auto tool = RoundTool(take<uint8_t>(request, at));
    const double value = take<double>(request, at);
    const SteadyTime until{steady_clock::duration(take<int64_t>(request, at))};
    const std::chrono::milliseconds stall(take<int64_t>(request, at));
    const uint32_t count = take<uint32_t>(request, at);
    std::vector<int> numbers;
    for (uint32_t i = 0; i < count; ++i) numbers.push_back(take<int32_t>(request, at));
    std::istringstream in(request.substr(at), std::ios::binary);
    TopoDS_Shape shape;
    BinTools::Read(shape, in);
    TopTools_IndexedMapOfShape all;
    TopExp::MapShapes(shape, TopAbs_EDGE, all);
    std::vector<TopoDS_Edge> edges;
    for (int n : numbers) {
        if (n < 1 || n > all.Extent()) return {};
        edges.push_back(TopoDS::Edge(all(n)));
    }
    if (stall.count() > 0) std::this_thread::sleep_for(stall);
    const TopoDS_Shape result = roundOnce(tool, shape, edges, value, until);
    return result.IsNull() ? std::string() : packShape(result);
}

[[noreturn]] void helperMain(int fd, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);  // the forking thread is already gone
    // Only the parent's socket stays open: a helper holding other sockets
    // or files would keep their far ends from seeing them closed.
    if (fd > 3) ::close_range(3, unsigned(fd) - 1, 0);
    ::close_range(std::max(3u, unsigned(fd) + 1), ~0U, 0);
    // A fault here must end the helper, not reach the parent's handlers.
    ::signal(SIGSEGV, SIG_DFL);
    ::signal(SIGBUS, SIG_DFL);
    for (;;) {
        uint64_t size = 0;
        if (!receive(fd, &size, sizeof size)) ::_exit(0);
        std::string request(size, '\0');
        if (!receive(fd, request.data(), size)) ::_exit(0);
        std::string answer;
        try {
            answer = serve(request);
        } catch (...) {
        }
        const uint64_t length = answer.size();
        if (!send(fd, &length, sizeof length) || !send(fd, answer.data(), answer.size())) ::_exit(0);
    }
}

// --- the parent's side: every wait ends at the build's limit ---

struct Helper {
    pid_t pid = -1;
    int fd = -1;
};

void stop(Helper& helper) {
    ::kill(helper.pid, SIGKILL);
    while (::waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(helper.fd);
}

bool start(Helper& helper) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) helperMain(fds[1], parent);
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    helper = {pid, fds[0]};
    return true;
}

// Idle helpers, each owned by the process-wide pool until a build takes
// it. A helper dies with the thread that forked it, so one that has died
// meanwhile is let go here.
class Pool {
public:
    bool take(Helper& helper) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            while (!idle.empty()) {
                helper = idle.back();
                idle.pop_back();
                if (::waitpid(helper.pid, nullptr, WNOHANG) == 0) return true;
                ::close(helper.fd);
            }
        }
        return start(helper);
    }
    void give(Helper helper) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (idle.size() < 2) {
                idle.push_back(helper);
                return;
            }
        }
        stop(helper);
    }

private:
    std::mutex mutex;
    std::vector<Helper> idle;
};

Pool& pool() {
    // Never destroyed: at exit the sockets close and the helpers leave.
    static Pool* p = new Pool;
    return *p;
}

Wait exchange(const Helper& helper, const std::string& head, const std::string& shape, SteadyTime limit,
              std::string& answer) {
    const uint64_t size = head.size() + shape.size();
    auto out = [&](const void* data, size_t n) {
        return transfer(helper.fd, static_cast<char*>(const_cast<void*>(data)), n, true, limit);
    };
    Wait w = out(&size, sizeof size);
    if (w == Wait::Done) w = out(head.data(), head.size());
    if (w == Wait::Done) w = out(shape.data(), shape.size());
    uint64_t length = 0;
    if (w == Wait::Done) w = transfer(helper.fd, reinterpret_cast<char*>(&length), sizeof length, false, limit);
    if (w != Wait::Done) return w;
    answer.assign(length, '\0');
    return transfer(helper.fd, answer.data(), length, false, limit);
}

}  // namespace

std::string packShape(const TopoDS_Shape& shape) {
    std::ostringstream out(std::ios::binary);
    BinTools::Write(shape, out, false, false, BinTools_FormatVersion_CURRENT);
    return out.str();
}

TopoDS_Shape roundApart(const ApartBuild& build, bool* overran) {
    if (overran != nullptr) *overran = false;
    std::string head;
    put(head, uint8_t(build.tool));
    put(head, build.value);
    put(head, int64_t(build.until.time_since_epoch().count()));
    put(head, int64_t(build.stall.count()));
    put(head, uint32_t(build.edges.size()));
    for (int n : build.edges) put(head, int32_t(n));
    Helper helper;
    // Without a helper no build can be bounded; saying so beats reporting
    // every edge as too hard to round.
    if (!pool().take(helper))
        throw Error(std::string("no helper process could be started for the ") +
                    (build.tool == RoundTool::Fillet ? "fillet" : "chamfer") + " (" + std::strerror(errno) + ")");
    std::string answer;
    const Wait w = exchange(helper, head, *build.shape, build.until, answer);
    if (w != Wait::Done) {
        stop(helper);
        if (overran != nullptr) *overran = w == Wait::Late;
        return {};
    }
    pool().give(helper);
    if (answer.empty()) return {};
    try {
        std::istringstream in(answer, std::ios::binary);
        TopoDS_Shape shape;
        BinTools::Read(shape, in);
        return shape;
    } catch (const Standard_Failure&) {
        return {};
    }
}

}  // namespace gw::kernel
