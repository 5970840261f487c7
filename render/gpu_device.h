// The GPU device: an OpenGL 4.5 core context on an EGL display with no
// window system, and the GL objects made on it. GL headers stay in the
// .cpp files; callers hold objects through shared handles that release
// their GL name (on the right context) when the last owner lets go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/result.h"

namespace vorlik_render {

class Device;

enum class GpuKind : std::uint8_t { Buffer, Texture, Renderbuffer, Framebuffer, Sampler, Program, VertexArray };

// One GL object. The device outlives every object made on it.
class GpuObject {
public:
    GpuObject(std::shared_ptr<Device> device, GpuKind kind, std::uint32_t name, std::string label);
    GpuObject(const GpuObject&) = delete;
    GpuObject& operator=(const GpuObject&) = delete;
    ~GpuObject();

    std::uint32_t name() const { return name_; }
    GpuKind kind() const { return kind_; }
    const std::string& label() const { return label_; }

private:
    std::shared_ptr<Device> device_;
    GpuKind kind_;
    std::uint32_t name_;
    std::string label_;
};

using GpuHandle = std::shared_ptr<const GpuObject>;

class Device : public std::enable_shared_from_this<Device> {
public:
    // Opens the surfaceless EGL display and a 4.5 core context on it:
    // "no GPU adapter: <EGL's reason>" without a display,
    // "no GPU device: <reason>" without a usable context.
    static vorlik_engine::Result<std::shared_ptr<Device>> open();

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    // Several renderers may live in one process; every entry point makes
    // its own context current first.
    void make_current() const;
    // Lets go of the context when it is current on this thread, so that
    // another thread can take it up (a renderer made on a helper thread).
    void release_current() const;

    // Wraps a freshly made GL name, labelling it for GL debuggers.
    GpuHandle wrap(GpuKind kind, std::uint32_t name, const std::string& label);

    // Buffer filled at creation (bytes may be null for an uninitialised one).
    GpuHandle buffer(const std::string& label, const void* bytes, std::size_t size, bool dynamic);

    // Drains GL's error flags: ok, or "GL error <code> (<name>) in <what>".
    vorlik_engine::Status check(const std::string& what) const;

    // Waits for every submitted command to finish.
    void finish() const;

    // Work for a helper context: GL calls made on whatever context is
    // current on the thread that runs it.
    using SharedJob = std::function<vorlik_engine::Status()>;
    class Helper;
    // Work started on a helper context; waiting hands back its outcome.
    class SharedWork {
    public:
        SharedWork() = default;
        SharedWork(SharedWork&& other) noexcept;
        SharedWork& operator=(SharedWork&&) = delete;
        ~SharedWork();
        // Waits for the job and its GL work to finish: the job's failure,
        // or a GL error left on the helper's context.
        vorlik_engine::Status wait();

    private:
        friend class Device;
        Device* device_ = nullptr;
        Helper* helper_ = nullptr;
        std::optional<vorlik_engine::Status> done_;
    };
    // Starts a job on an idle helper context of this device, on a thread
    // of its own, so that the calling thread goes on meanwhile: llvmpipe
    // does a context's work (clearing a new texture's memory, shading a
    // draw's vertices) on the thread that calls it. Helpers share this
    // device's buffers, textures, programs and samplers, never framebuffers
    // or vertex arrays. This context's submitted work is finished first, so
    // that the job sees what it made. Helpers are made on first use and
    // kept; where none can be made, the job runs here and now.
    SharedWork start_shared(SharedJob job);


    // The driver's vendor, renderer, version and shading-language texts:
    // what anything cached from this device is keyed by.
    const std::string& driver() const;
    // Whether linked programs can be saved and loaded as binaries.
    bool program_binaries() const;

    struct Impl;

private:
    Device() = default;
    std::unique_ptr<Impl> impl_;
};

// Compiles and links one program from GLSL 4.50 stage sources (fragment
// may be empty for a depth-only program). A failure carries the program's
// label and GL's log: "shader 'mesh opaque' failed to compile: <log>".
// Where the driver can, the linked binary is kept in the GPU cache and the
// next run with the same driver and sources loads it instead; a cached
// binary the driver refuses is compiled afresh.
vorlik_engine::Result<GpuHandle> compile_program(Device& device, const std::string& label,
                                                 const std::string& vertex, const std::string& fragment);
vorlik_engine::Result<GpuHandle> compile_compute(Device& device, const std::string& label,
                                                 const std::string& compute);

}  // namespace vorlik_render
