/*
 * Opens an OpenGL 4.5 context through EGL without a window and owns what is made on it.
 * Device::open() builds the context; wrap() ties GL names to handles that keep the device alive
 * and delete the name when the last handle goes. start_shared() runs a job on a helper thread
 * whose context shares the device's objects, or on the caller's thread when there is no helper,
 * and SharedWork::wait() collects the result. The compile functions try the program cache first,
 * then compile, link and store the binary. GL calls act on the calling thread's current context,
 * so the device must be current there before its objects are used.
 */
#include "render/gpu_device.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "render/gpu_cache.h"

namespace vorlik_render {

using vorlik_engine::Error;
using vorlik_engine::Result;
using vorlik_engine::Status;

// A context sharing the device's objects, current on a thread of its own
// that runs one job at a time.
class Device::Helper {
public:
    // Takes over the context, which loop() destroys at its end. The thread is started in the body,
    // after the other members are initialised, because loop() reads them at once.
    Helper(EGLDisplay display, EGLContext context) : display_(display), context_(context) {
        thread_ = std::thread([this] { loop(); });
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    // A job already handed over still runs to its end before the thread is joined, so this can
    // block for as long as that job takes.
    ~Helper() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The previous job must have finished, since job_ and done_ hold just one; start_shared() sees
    // to that through the busy flag. Clearing done_ is what wakes loop().
    void start(SharedJob job) {
        std::lock_guard lock(mutex_);
        job_ = std::move(job);
        done_ = false;
        changed_.notify_all();
    }

    // done_ begins as true, so a wait before the first job returns at once with the initial
    // status.
    Status wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
        return result_;
    }

    bool busy = false;  // taken by a SharedWork; guarded by the device's helper mutex

private:
    void loop();

    EGLDisplay display_;
    EGLContext context_;
    std::mutex mutex_;
    std::condition_variable changed_;
    SharedJob job_;
    bool done_ = true, closing_ = false;
    Status result_;
    std::thread thread_;
};

// Helpers are held by pointer so that the raw Helper pointer in a SharedWork stays valid when the
// vector grows.
struct Device::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::string driver;
    bool program_binaries = false;
    // Helper contexts, made on first use; none once one could not be made.
    std::mutex helpers_mutex;
    std::vector<std::unique_ptr<Device::Helper>> helpers;
    bool helpers_refused = false;
};

namespace {

// Call right after the EGL call that failed: eglGetError reports only the latest EGL call on this
// thread and resets the error as it is read.
std::string egl_reason(const char* call) {
    const EGLint e = eglGetError();
    const char* name = "unknown error";
    switch (e) {
        case EGL_SUCCESS: name = "no error reported"; break;
        case EGL_NOT_INITIALIZED: name = "EGL_NOT_INITIALIZED"; break;
        case EGL_BAD_ACCESS: name = "EGL_BAD_ACCESS"; break;
        case EGL_BAD_ALLOC: name = "EGL_BAD_ALLOC"; break;
        case EGL_BAD_ATTRIBUTE: name = "EGL_BAD_ATTRIBUTE"; break;
        case EGL_BAD_CONFIG: name = "EGL_BAD_CONFIG"; break;
        case EGL_BAD_CONTEXT: name = "EGL_BAD_CONTEXT"; break;
        case EGL_BAD_DISPLAY: name = "EGL_BAD_DISPLAY"; break;
        case EGL_BAD_MATCH: name = "EGL_BAD_MATCH"; break;
        case EGL_BAD_PARAMETER: name = "EGL_BAD_PARAMETER"; break;
        default: break;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s failed with %s (0x%04x)", call, name, unsigned(e));
    return buf;
}

const char* gl_error_name(GLenum e) {
    switch (e) {
        case GL_INVALID_ENUM: return "invalid enum";
        case GL_INVALID_VALUE: return "invalid value";
        case GL_INVALID_OPERATION: return "invalid operation";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "invalid framebuffer operation";
        case GL_OUT_OF_MEMORY: return "out of memory";
        default: return "unknown error";
    }
}

GLenum label_namespace(GpuKind kind) {
    switch (kind) {
        case GpuKind::Buffer: return GL_BUFFER;
        case GpuKind::Texture: return GL_TEXTURE;
        case GpuKind::Renderbuffer: return GL_RENDERBUFFER;
        case GpuKind::Framebuffer: return GL_FRAMEBUFFER;
        case GpuKind::Sampler: return GL_SAMPLER;
        case GpuKind::Program: return GL_PROGRAM;
        case GpuKind::VertexArray: return GL_VERTEX_ARRAY;
    }
    // Reached only by a value outside the enumeration.
    return GL_BUFFER;
}

// The state every context of a device draws with: depth 0..1 and the
// first row at the top, as the shaders and the read-back expect.
void set_up_context() {
    // This is context state, which sharing objects does not carry over, so open() and each
    // helper's loop() set it for themselves.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
}

}  // namespace

// The API binding and the current context belong to a thread, so both are set up here and not in
// the constructor. If that fails the loop keeps running and answers each job with an error;
// leaving early would make wait() block for good.
void Device::Helper::loop() {
    const bool current = eglBindAPI(EGL_OPENGL_API) == EGL_TRUE &&
                         eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
    if (current) set_up_context();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return closing_ || !done_; });
        // Tested before closing_, so a job handed over just before the destructor runs is still
        // done.
        if (!done_) {
            SharedJob job = std::move(job_);
            job_ = nullptr;
            // The job runs unlocked, so that a caller can enter wait() meanwhile.
            lock.unlock();
            Status result;
            if (!current) {
                result = Error{"a helper GPU context could not be made current"};
            } else {
                result = job ? job() : Status{};
                // The drawing must be complete before done_ is set, because the waiting thread may
                // then use the results from another context.
                glFinish();
                GLenum e = glGetError();
                // An error returned by the job itself takes precedence over a GL error.
                if (result && e != GL_NO_ERROR) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "GL error 0x%04x (%s) in ", unsigned(e), gl_error_name(e));
                    result = Error{std::string(buf) + "a helper context's drawing"};
                }
                // Clears the remaining errors so that they are not blamed on the next job.
                while (glGetError() != GL_NO_ERROR) {
                }
            }
            lock.lock();
            result_ = std::move(result);
            done_ = true;
            changed_.notify_all();
            continue;
        }
        if (closing_) break;
    }
    lock.unlock();
    // EGL puts off destroying a context that is still current, so it is released first.
    if (current) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
}

// Takes ownership of the GL name. The shared device pointer keeps the context alive until the last
// object made on it is gone.
GpuObject::GpuObject(std::shared_ptr<Device> device, GpuKind kind, std::uint32_t name, std::string label)
    : device_(std::move(device)), kind_(kind), name_(name), label_(std::move(label)) {}

// Leaves the device's context current on the calling thread, since the name can only be deleted
// there or in a context that shares it. A name of 0 owns nothing.
GpuObject::~GpuObject() {
    if (!name_ || !device_) return;
    device_->make_current();
    const GLuint n = name_;
    switch (kind_) {
        case GpuKind::Buffer: glDeleteBuffers(1, &n); break;
        case GpuKind::Texture: glDeleteTextures(1, &n); break;
        case GpuKind::Renderbuffer: glDeleteRenderbuffers(1, &n); break;
        case GpuKind::Framebuffer: glDeleteFramebuffers(1, &n); break;
        case GpuKind::Sampler: glDeleteSamplers(1, &n); break;
        case GpuKind::Program: glDeleteProgram(n); break;
        case GpuKind::VertexArray: glDeleteVertexArrays(1, &n); break;
    }
}

// On success the device's context is current on the calling thread. Errors say "no GPU adapter"
// until the display is initialised and "no GPU device" after that. An early return drops dev,
// whose destructor destroys the context if one was made.
Result<std::shared_ptr<Device>> Device::open() {
    // Held by a shared_ptr from the start because wrap() calls shared_from_this().
    std::shared_ptr<Device> dev(new Device());
    dev->impl_ = std::make_unique<Impl>();
    Impl& d = *dev->impl_;
    if (!epoxy_has_egl()) return Error{"no GPU adapter: EGL is not available"};
    // Asked through the client extensions: libepoxy stops the process when
    // a core entry point it cannot place is called.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base"))
        return Error{"no GPU adapter: EGL has no platform displays (EGL_EXT_platform_base)"};
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
        return Error{"no GPU adapter: EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)"};
    d.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d.display == EGL_NO_DISPLAY) return Error{"no GPU adapter: " + egl_reason("eglGetPlatformDisplayEXT")};
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d.display, &major, &minor)) {
        const std::string reason = egl_reason("eglInitialize");
        d.display = EGL_NO_DISPLAY;
        return Error{"no GPU adapter: " + reason};
    }
    if (!eglBindAPI(EGL_OPENGL_API)) return Error{"no GPU device: " + egl_reason("eglBindAPI")};
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No config is chosen because the context is only made current without a surface.
    d.context = eglCreateContext(d.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (d.context == EGL_NO_CONTEXT) return Error{"no GPU device: " + egl_reason("eglCreateContext")};
    if (!eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, d.context))
        return Error{"no GPU device: " + egl_reason("eglMakeCurrent")};
    // epoxy gives the version as ten times major plus minor, so 45 is 4.5. It reads the current
    // context, so this has to follow eglMakeCurrent.
    if (epoxy_gl_version() < 45) return Error{"no GPU device: OpenGL 4.5 is not supported"};
    set_up_context();
    // The text becomes part of the program cache keys. A string the driver does not give adds an
    // empty line.
    for (GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION}) {
        const auto* text = reinterpret_cast<const char*>(glGetString(name));
        d.driver += text ? text : "";
        d.driver += '\n';
    }
    // With no binary formats the compile functions use an empty key, which turns the program cache
    // off for this device.
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    d.program_binaries = formats > 0;
    if (auto st = dev->check("device setup"); !st) return Error{"no GPU device: " + st.error().message};
    return dev;
}

Device::~Device() {
    if (!impl_) return;
    // Joins the helper threads and destroys their contexts before the device's own context goes.
    impl_->helpers.clear();
    if (impl_->context != EGL_NO_CONTEXT) {
        if (eglGetCurrentContext() == impl_->context)
            eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(impl_->display, impl_->context);
    }
    // The display is shared by every device of the process; it stays open.
}

// Does nothing when the context is already current, so it is cheap to call before each piece of GL
// work. A failed switch is not reported here.
void Device::make_current() const {
    if (impl_ && impl_->context != EGL_NO_CONTEXT && eglGetCurrentContext() != impl_->context)
        eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context);
}

// A context can be current on only one thread at a time, so one thread must release it before
// another can take it. Only the calling thread's binding is changed.
void Device::release_current() const {
    if (impl_ && impl_->context != EGL_NO_CONTEXT && eglGetCurrentContext() == impl_->context)
        eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Takes ownership of the name, so the caller must not delete it. The label is set in the current
// context, so the device has to be current already.
GpuHandle Device::wrap(GpuKind kind, std::uint32_t name, const std::string& label) {
    if (name && !label.empty()) glObjectLabel(label_namespace(kind), name, GLsizei(label.size()), label.c_str());
    return std::make_shared<const GpuObject>(shared_from_this(), kind, name, label);
}

// The storage is immutable: its size is fixed, and without dynamic glNamedBufferSubData cannot
// change the contents. A GL error, such as from a size of 0, stays queued until the next check().
GpuHandle Device::buffer(const std::string& label, const void* bytes, std::size_t size, bool dynamic) {
    GLuint b = 0;
    glCreateBuffers(1, &b);
    glNamedBufferStorage(b, GLsizeiptr(size), bytes, dynamic ? GL_DYNAMIC_STORAGE_BIT : 0);
    return wrap(GpuKind::Buffer, b, label);
}

// Reports the first queued error and drops the rest. GL keeps errors until they are read, so the
// fault may come from any call since the last time they were cleared, not just from the step named
// in what.
Status Device::check(const std::string& what) const {
    GLenum first = GL_NO_ERROR;
    // The bound ends the loop even if glGetError keeps reporting errors, as it may after a lost
    // context.
    for (int i = 0; i < 32; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    if (first == GL_NO_ERROR) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "GL error 0x%04x (%s) in ", unsigned(first), gl_error_name(first));
    return Error{buf + what};
}

void Device::finish() const { glFinish(); }

Device::SharedWork::SharedWork(SharedWork&& other) noexcept
    : device_(other.device_), helper_(other.helper_), done_(std::move(other.done_)) {
    // Emptied so that the moved-from object's destructor neither waits nor frees the helper a
    // second time.
    other.helper_ = nullptr;
    other.done_.reset();
}

// Blocks until the job is done, so data the job refers to needs to live only as long as this
// object. The result is dropped if wait() was not called before.
Device::SharedWork::~SharedWork() { wait(); }

// The first call waits and keeps the result, and later calls return it again. The device is held
// by a plain pointer and must outlive this object.
Status Device::SharedWork::wait() {
    if (helper_) {
        // Waits before taking helpers_mutex, so other work can be started meanwhile. The helper is
        // freed only once its result is read; otherwise a new job could overwrite it.
        done_ = helper_->wait();
        std::lock_guard lock(device_->impl_->helpers_mutex);
        helper_->busy = false;
        helper_ = nullptr;
    }
    return done_ ? *done_ : Status{};
}

// Reuses an idle helper or adds one, so as many jobs can run at once as contexts can be made.
// Framebuffers and vertex arrays are not shared between contexts, so a job on a helper has to make
// its own.
Device::SharedWork Device::start_shared(SharedJob job) {
    make_current();
    Impl& d = *impl_;
    SharedWork work;
    work.device_ = this;
    // Objects made or written on this context are complete before another
    // context reads them.
    glFinish();
    {
        std::lock_guard lock(d.helpers_mutex);
        for (const auto& h : d.helpers)
            if (!h->busy) {
                work.helper_ = h.get();
                break;
            }
        // The API a context is made for is chosen per thread.
        if (!work.helper_ && !d.helpers_refused && eglBindAPI(EGL_OPENGL_API)) {
            const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
            const EGLContext shared = eglCreateContext(d.display, EGL_NO_CONFIG_KHR, d.context, attribs);
            if (shared != EGL_NO_CONTEXT) {
                d.helpers.push_back(std::make_unique<Helper>(d.display, shared));
                work.helper_ = d.helpers.back().get();
            } else {
                // Remembered so that creation is not tried again; later calls use an idle helper
                // or run the job directly.
                d.helpers_refused = true;
            }
        }
        // Set under the lock, so that two callers cannot take the same helper.
        if (work.helper_) work.helper_->busy = true;
    }
    if (work.helper_) {
        work.helper_->start(std::move(job));
    } else {
        // Runs to the end on the device's own context before returning, and wait() then just hands
        // back the result. GL errors raised here stay queued for the next check().
        work.done_ = job();
    }
    return work;
}

const std::string& Device::driver() const { return impl_->driver; }

bool Device::program_binaries() const { return impl_->program_binaries; }

namespace {

// On success the caller owns the shader and passes it to link() or deletes it; on failure it is
// deleted here.
Result<GLuint> compile_stage(GLenum stage, const std::string& label, const std::string& source) {
    const GLuint s = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok) return s;
    GLint len = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
    // At least one byte, so the log buffer is valid when the driver reports no log; the padding is
    // trimmed below.
    std::string log(std::size_t(std::max(len, 1)), '\0');
    glGetShaderInfoLog(s, GLsizei(log.size()), nullptr, log.data());
    glDeleteShader(s);
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return Error{"shader '" + label + "' failed to compile: " + log};
}

// The program kept under the key, when the cache has it and the driver
// takes the binary back; else none, with GL's complaint about a refused
// binary cleared so that it is not reported as a fault of a later call.
GpuHandle cached_program(Device& device, const std::string& label, const std::string& key) {
    if (key.empty()) return nullptr;
    const auto bytes = gpu_cache::load(key);
    // Four bytes or fewer hold the format at most and no binary.
    if (!bytes || bytes->size() <= 4) return nullptr;
    const std::uint8_t* b = bytes->data();
    // Lowest byte first, as keep_program() writes it. The top byte is widened to unsigned before
    // its shift, which could overflow an int.
    const GLenum format = GLenum(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24);
    const GLuint p = glCreateProgram();
    glProgramBinary(p, format, b + 4, GLsizei(bytes->size() - 4));
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok) return device.wrap(GpuKind::Program, p, label);
    glDeleteProgram(p);
    while (glGetError() != GL_NO_ERROR) {
    }
    return nullptr;
}

// Stores the linked program's binary under the key, its format first.
void keep_program(const std::string& key, GLuint p) {
    if (key.empty()) return;
    GLint length = 0;
    glGetProgramiv(p, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) return;
    std::vector<std::uint8_t> bytes(4 + std::size_t(length));
    GLsizei written = 0;
    GLenum format = 0;
    glGetProgramBinary(p, length, &written, &format, bytes.data() + 4);
    if (written <= 0 || written > length) return;
    // The driver may write less than the length it announced, so the unused tail is cut off.
    bytes.resize(4 + std::size_t(written));
    // Written byte by byte so that the order does not depend on the machine: format 0x1234 is
    // stored as 34 12 00 00.
    for (int i = 0; i < 4; ++i) bytes[std::size_t(i)] = std::uint8_t(format >> (8 * i));
    // The result is ignored because a failed store only means compiling again next time.
    gpu_cache::store(key, bytes);
}

// Takes over the shaders and deletes them whether or not the link succeeds, so callers must not
// use them afterwards.
Result<GpuHandle> link(Device& device, const std::string& label, std::initializer_list<GLuint> shaders,
                       const std::string& key) {
    const GLuint p = glCreateProgram();
    for (GLuint s : shaders) glAttachShader(p, s);
    // The hint counts only for a link made after it is set.
    if (!key.empty()) glProgramParameteri(p, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(p);
    // A shader still attached is only marked here and goes away with the program.
    for (GLuint s : shaders) glDeleteShader(s);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
        std::string log(std::size_t(std::max(len, 1)), '\0');
        glGetProgramInfoLog(p, GLsizei(log.size()), nullptr, log.data());
        glDeleteProgram(p);
        while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
        return Error{"shader '" + label + "' failed to link: " + log};
    }
    keep_program(key, p);
    return device.wrap(GpuKind::Program, p, label);
}

}  // namespace

Result<GpuHandle> compile_program(Device& device, const std::string& label, const std::string& vertex,
                                  const std::string& fragment) {
    device.make_current();
    // The label is not part of the key, so equal sources under different labels share one entry.
    // The leading word keeps these entries apart from those of compile_compute().
    const std::string key =
        device.program_binaries() ? gpu_cache::key({"program", device.driver(), vertex, fragment}) : std::string();
    if (GpuHandle cached = cached_program(device, label, key)) return cached;
    auto vs = compile_stage(GL_VERTEX_SHADER, label, vertex);
    if (!vs) return vs.error();
    // An empty fragment source gives a program with a vertex stage only.
    if (fragment.empty()) return link(device, label, {vs.value()}, key);
    auto fs = compile_stage(GL_FRAGMENT_SHADER, label, fragment);
    if (!fs) {
        // link() has not taken the vertex shader over yet, so it is deleted here.
        glDeleteShader(vs.value());
        return fs.error();
    }
    return link(device, label, {vs.value(), fs.value()}, key);
}

// Follows the same path as compile_program() with a single stage: cache, compile, link, store.
Result<GpuHandle> compile_compute(Device& device, const std::string& label, const std::string& compute) {
    device.make_current();
    const std::string key =
        device.program_binaries() ? gpu_cache::key({"compute", device.driver(), compute}) : std::string();
    if (GpuHandle cached = cached_program(device, label, key)) return cached;
    auto cs = compile_stage(GL_COMPUTE_SHADER, label, compute);
    if (!cs) return cs.error();
    return link(device, label, {cs.value()}, key);
}

}  // namespace vorlik_render
