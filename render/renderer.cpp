/*
 * Owns the GPU side of drawing: a renderer ties a device to its pipelines and shared lighting
 * resources, and makes the render targets, mesh buffers and state buffers that drawing uses. A
 * renderer comes from create, directly or through headless, which opens a device first. Pipelines
 * and the studio lighting can then be built ahead with build or prepare, and read_rgba fetches the
 * resolved picture of a target. GL work relies on the device's context being current, so the
 * methods make it current before their first GL call. Failures come back as Status or Result
 * values.
 */
#include "render/renderer.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "render/frame.h"
#include "render/materials.h"
#include "render/pipelines.h"
#include "render/studio.h"

namespace vorlik_render {

using vorlik_engine::Error;
using vorlik_engine::Result;

std::atomic<std::uint64_t> NEXT_ID{1};

// The atomics cannot be moved, so their values are loaded and stored afresh. The mutex stays
// behind too: the new cache has its own, and the other's is held while its maps and proxy are
// taken.
LightingCache::LightingCache(LightingCache&& other) noexcept
    : generation(other.generation.load()), visibility_hash(other.visibility_hash.load()) {
    std::lock_guard lock(other.mutex);
    maps = std::move(other.maps);
    proxy = std::move(other.proxy);
}

LightingCache& LightingCache::operator=(LightingCache&& other) noexcept {
    // Without this test a self-assignment would lock the same mutex twice below.
    if (this == &other) return *this;
    generation = other.generation.load();
    visibility_hash = other.visibility_hash.load();
    // Takes both mutexes without deadlock, even when another thread assigns the same two caches
    // the other way round.
    std::scoped_lock lock(mutex, other.mutex);
    maps = std::move(other.maps);
    proxy = std::move(other.proxy);
    return *this;
}

Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;

// The body runs before the members are destroyed, so the context is already current when their
// handles go. A moved-from renderer has no device and skips the step.
Renderer::~Renderer() {
    // GL objects are released on this renderer's own context.
    if (device_) device_->make_current();
}

Result<Renderer> Renderer::headless() {
    auto device = Device::open();
    if (!device) return device.error();
    return create(device.value());
}

namespace {

// With compare set, a lookup gives the result of testing a reference depth against the texels
// (passing when it is less or equal), and linear filtering blends those results into soft edges.
// Without it, the nearest stored texel comes back as it is.
GpuHandle sampler(Device& device, const char* label, bool compare) {
    GLuint s = 0;
    glCreateSamplers(1, &s);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, compare ? GL_LINEAR : GL_NEAREST);
    // The comparing sampler picks the single nearest mip level and filters within it, never
    // blending two levels.
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, compare ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST);
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, 0);
    glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, 32);
    if (compare) {
        glSamplerParameteri(s, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(s, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    } else {
        glSamplerParameteri(s, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    }
    return device.wrap(GpuKind::Sampler, s, label);
}

}  // namespace

Result<Renderer> Renderer::create(std::shared_ptr<Device> device) {
    if (!device) return Error{"no GPU device: none given"};
    device->make_current();
    Renderer r;
    // Set before anything that can fail: an early return destroys r, and its destructor needs the
    // device to make the context current.
    r.device_ = device;
    auto pipelines = make_pipelines(*device);
    if (!pipelines) return pipelines.error();
    r.pipelines_ = std::make_unique<Pipelines>(std::move(pipelines.value()));
    r.pbr_ = std::make_unique<Pbr>();
    // Held by pointer because a std::mutex cannot move, while a Renderer is returned by value and
    // must.
    r.building_ = std::make_unique<std::mutex>();
    const auto table = materials::materials_table();
    r.pbr_->materials = device->buffer("materials", table.data(), table.size(), false);
    r.pbr_->occlusion = sampler(*device, "occlusion", true);
    r.pbr_->occlusion_plain = sampler(*device, "occlusion texels", false);
    const StyleU style;
    r.pbr_->style = device->buffer("style", &style, sizeof style, false);
    if (auto st = device->check("renderer creation"); !st) return st.error();
    return r;
}

vorlik_engine::Status Renderer::build(const std::vector<Pipeline*>& pipelines, bool with_studio) const {
    device_->make_current();
    // The methods are const and share the pipelines and the studio, so the lock keeps two callers
    // from building the same thing at once.
    std::lock_guard lock(*building_);
    if (auto built = build_pipelines(*device_, pipelines); !built) return built;
    // The prefiltered handle marks the studio as baked. A failed bake leaves it unset, so a later
    // call tries again.
    if (with_studio && !pbr_->studio.prefiltered) {
        auto studio = studio::bake(*device_);
        if (!studio) return studio.error();
        pbr_->studio = studio.value();
    }
    return {};
}

// The studio lighting is baked ahead just for the Rendered mode; other modes skip that cost.
vorlik_engine::Status Renderer::prepare(const RenderView& view) const {
    return build(frame_pipelines(nullptr, view, true, true), view.mode == DisplayMode::Rendered);
}

// Makes the multisampled colour and depth that are drawn into, the single-sample texture they
// resolve to, and the target's own uniform buffers. A zero side is raised to 1, so 0x600 gives a
// 1x600 target.
Result<Target> Renderer::target(std::uint32_t width, std::uint32_t height) const {
    device_->make_current();
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    GLint limit = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limit);
    GLint tex_limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex_limit);
    // The depth is a renderbuffer and the colours are textures, so the smaller limit rules: with
    // 32768 and 16384, a side may be at most 16384.
    limit = std::min(limit, tex_limit);
    if (width > std::uint32_t(limit) || height > std::uint32_t(limit))
        return Error{"picture size " + std::to_string(width) + "x" + std::to_string(height) +
                     " is larger than the GPU allows (" + std::to_string(limit) + " pixels a side)"};
    Device& dev = *device_;
    Target t;
    t.width = width;
    t.height = height;
    // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits.
    t.deferred_metal = std::size_t(width) * height <= DEFERRED_METAL_PIXELS;
    const FrameU frame{};
    t.uniforms.frame = dev.buffer("frame", &frame, sizeof frame, true);
    t.uniforms.frame_dim = dev.buffer("frame dim", &frame, sizeof frame, true);
    // Also the source of the look buffer's 160 bytes, so the array must stay as long as the larger
    // of the two.
    std::uint8_t zeros[176] = {};
    t.uniforms.style = dev.buffer("style", zeros, sizeof zeros, true);
    t.uniforms.look = dev.buffer("look", zeros, 160, true);

    // The colour is a texture, which the resolve program reads.
    GLuint colour = 0;
    glCreateTextures(GL_TEXTURE_2D_MULTISAMPLE, 1, &colour);
    // The 4 samples must match the depth buffer's, and the fixed sample locations (GL_TRUE) are
    // required when a texture and a renderbuffer share a framebuffer; otherwise it is incomplete.
    glTextureStorage2DMultisample(colour, 4, GL_RGBA8, GLsizei(width), GLsizei(height), GL_TRUE);
    t.msaa = dev.wrap(GpuKind::Texture, colour, "msaa");
    GLuint rb = 0;
    glCreateRenderbuffers(1, &rb);
    glNamedRenderbufferStorageMultisample(rb, 4, GL_DEPTH_COMPONENT32F, GLsizei(width), GLsizei(height));
    t.depth = dev.wrap(GpuKind::Renderbuffer, rb, "depth");
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, colour, 0);
    glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb);
    t.msaa_fbo = dev.wrap(GpuKind::Framebuffer, fbo, "viewport");

    GLuint tex = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    glTextureStorage2D(tex, 1, GL_RGBA8, GLsizei(width), GLsizei(height));
    t.resolved = dev.wrap(GpuKind::Texture, tex, "resolved");
    GLuint rfbo = 0;
    glCreateFramebuffers(1, &rfbo);
    glNamedFramebufferTexture(rfbo, GL_COLOR_ATTACHMENT0, tex, 0);
    t.resolved_fbo = dev.wrap(GpuKind::Framebuffer, rfbo, "resolved");
    // New texture storage has undefined contents; cleared, a target read before its first frame
    // gives transparent black.
    const float clear[4] = {0, 0, 0, 0};
    glClearNamedFramebufferfv(rfbo, GL_COLOR, 0, clear);

    // An incomplete framebuffer is a status, not a GL error, so the check after this loop would
    // not report it.
    for (GLuint f : {fbo, rfbo})
        if (glCheckNamedFramebufferStatus(f, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return Error{"picture target " + std::to_string(width) + "x" + std::to_string(height) +
                         " could not be made on the GPU"};
    if (auto st = dev.check("picture target creation"); !st) return st.error();
    return t;
}

// Returns four bytes a pixel with no padding between rows: 800x600 gives 1,920,000 bytes.
Result<std::vector<std::uint8_t>> Renderer::read_rgba(const Target& target) const {
    device_->make_current();
    if (!target.resolved) return Error{"read-back failed: the target has no picture"};
    const std::size_t size = std::size_t(target.width) * target.height * 4;
    std::vector<std::uint8_t> out(size);
    // Rows of 4 x width bytes are tight at any alignment of 4 or less.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // With a pack buffer bound, GL would take out.data() as an offset into that buffer instead of
    // an address in memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glGetTextureImage(target.resolved->name(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(size), out.data());
    if (auto st = device_->check("read-back"); !st) return Error{"read-back failed: " + st.error().message};
    return out;
}

// Facts worked out ahead in known replace the soundness test and the facet search; whatever is
// absent there is computed here.
Result<GpuMesh> Renderer::upload_mesh(const vorlik_engine::MeshView& mesh, bool with_facets,
                                      const MeshFacts* known) const {
    // The inner test asks whether the answer is known, not whether it is yes: a known false still
    // refuses the mesh.
    if (!(known && known->sound ? *known->sound : gems::mesh_is_sound(mesh)))
        return Error{"mesh has an index past its vertices or a point that is not finite; it is not drawn"};
    device_->make_current();
    Device& dev = *device_;
    GpuMesh g;
    const std::size_t vertices = mesh.positions.size() / 3;
    // Drops a trailing incomplete triangle: 8 indices count as 6.
    const std::size_t whole = mesh.indices.size() / 3 * 3;
    // GL refuses empty buffers; an empty mesh keeps a 4-byte stand-in.
    const auto bytes = [](std::size_t n) { return std::max<std::size_t>(n, 4); };
    // The arrays go up as they are; a copy is made only where one is short
    // (an empty array, or normals missing at the end, sent as zeros).
    const float stand_in[3] = {0.f, 0.f, 0.f};
    const std::uint32_t no_index = 0;
    const float* positions = vertices > 0 ? mesh.positions.data() : stand_in;
    // Declared outside the branch because normals may point into it until the upload below.
    std::vector<float> padded;
    const float* normals = stand_in;
    if (vertices > 0 && mesh.normals.size() >= vertices * 3) {
        normals = mesh.normals.data();
    } else if (vertices > 0) {
        padded.assign(mesh.normals.begin(), mesh.normals.end());
        // Four vertices with 9 normal floats are padded to 12, leaving the last normal zero;
        // without this the upload would read past the array.
        padded.resize(vertices * 3, 0.f);
        normals = padded.data();
    }
    g.positions = dev.buffer("mesh", positions, bytes(vertices * 12), false);
    g.normals = dev.buffer("mesh", normals, bytes(vertices * 12), false);
    g.indices = dev.buffer("mesh", whole > 0 ? mesh.indices.data() : &no_index, bytes(whole * 4), false);
    g.min = mesh.min;
    g.max = mesh.max;
    g.index_count = std::uint32_t(whole);
    g.first_vertex = whole > 0 ? mesh.indices[0] : 0;
    if (with_facets) g.facets = known && known->facets ? *known->facets : gems::facets(mesh);
    if (auto st = dev.check("mesh upload"); !st) return st.error();
    return g;
}

// Room for one StateU per slot, and for one even when slots is 0, as GL refuses empty buffers.
GpuHandle Renderer::states_buffer(std::uint32_t slots) const {
    device_->make_current();
    const std::size_t size = std::size_t(std::max<std::uint32_t>(slots, 1)) * sizeof(StateU);
    return device_->buffer("states", nullptr, size, true);
}

// The texture is a window on the buffer, not a copy, so later writes to the states show through
// it. Each texel is four 32-bit unsigned integers, 16 bytes.
GpuHandle Renderer::state_texels(const GpuHandle& states) const {
    device_->make_current();
    GLuint tex = 0;
    glCreateTextures(GL_TEXTURE_BUFFER, 1, &tex);
    glTextureBuffer(tex, GL_RGBA32UI, states->name());
    return device_->wrap(GpuKind::Texture, tex, "state texels");
}

// Nothing to draw gives nullopt, and a zero per_primitive is caught before it divides. The count
// rounds down: 24 values at 6 each make 4 primitives, and so do 27.
std::optional<PrimSet> Renderer::prims(const std::vector<float>& values, std::uint32_t per_primitive) const {
    if (values.empty() || per_primitive == 0) return std::nullopt;
    device_->make_current();
    PrimSet p;
    p.buffer = device_->buffer("prims", values.data(), values.size() * 4, false);
    p.count = std::uint32_t(values.size() / per_primitive);
    return p;
}

}  // namespace vorlik_render
