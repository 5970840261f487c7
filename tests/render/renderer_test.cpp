// The GPU side of the renderer on whatever EGL device the machine has
// (llvmpipe on CI). One renderer serves every test: its studio bake is the
// slow part.
#include "render/renderer.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "render/frame.h"
#include "render/passes.h"
#include "render/pipelines.h"
#include "render/studio.h"

#include "tests/render/gpu_fixture.h"

namespace {

using namespace vorlik_render;

using Gpu = vorlik_render::testing::GpuTest;

// Asks GL itself for the size of the buffer's store in bytes, so a test checks what was really
// allocated and not what the renderer says it made.
GLint64 buffer_size(const GpuHandle& b) {
    GLint64 size = 0;
    glGetNamedBufferParameteri64v(b->name(), GL_BUFFER_SIZE, &size);
    return size;
}

// A side of zero is raised to one, so the smallest target is 1 x 1 and reads back as a single RGBA
// pixel of 4 bytes.
TEST_F(Gpu, EmptyTargetReadsBackOnePixel) {
    auto t = renderer->target(0, 0);
    ASSERT_TRUE(t.ok()) << t.error().message;
    EXPECT_EQ(t.value().width, 1u);
    EXPECT_EQ(t.value().height, 1u);
    auto px = renderer->read_rgba(t.value());
    ASSERT_TRUE(px.ok()) << px.error().message;
    EXPECT_EQ(px.value().size(), 4u);
}

// A renderer passes between threads: the thread that has it lets go of the
// context and the next one takes it up at its first call.
TEST_F(Gpu, ARendererLetGoOfOnOneThreadDrawsOnAnother) {
    // Any failure comes back as an empty vector, so the size checks below catch it on whichever
    // thread it ran. A gtest ASSERT could not be used here, as it returns void.
    const auto pixel = [this]() -> std::vector<std::uint8_t> {
        auto t = renderer->target(4, 4);
        if (!t) return {};
        auto px = renderer->read_rgba(t.value());
        return px ? px.value() : std::vector<std::uint8_t>{};
    };
    // An EGL context can be current on one thread at a time, so this thread has to let go before
    // the other makes its first call.
    renderer->device().release_current();
    std::vector<std::uint8_t> there;
    std::thread other([&] {
        there = pixel();
        // Let go again before the thread ends, or the second call of pixel() on the first thread
        // could not take the context up.
        renderer->device().release_current();
    });
    // Joining puts the write to there before the read of it below.
    other.join();
    EXPECT_EQ(there.size(), 4u * 4 * 4);
    EXPECT_EQ(pixel().size(), 4u * 4 * 4);
    EXPECT_TRUE(renderer->device().check("after the hand-over").ok());
}

// Work started on a helper context runs on a thread of its own and sees
// what this context made; what it makes (a texture and its pixels) is
// read back here once it is waited for.
TEST_F(Gpu, SharedWorkSeesTheDevicesObjectsAndIsSeenBack) {
    Device& dev = renderer->device();
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // 16 bytes are exactly the 2 x 2 RGBA texels that the job later puts into its texture.
    const GpuHandle source = dev.buffer("shared source", bytes.data(), bytes.size(), false);
    std::vector<std::uint8_t> seen(bytes.size());
    std::thread::id where;
    GLuint texture = 0;
    // The job holds where, seen, texture and source by reference, so they have to outlive it, and
    // none of its results may be read before wait() has returned.
    Device::SharedWork work = dev.start_shared([&]() -> vorlik_engine::Status {
        where = std::this_thread::get_id();
        // The buffer was made in the device's context. Reading it by the same name works only if
        // the helper context shares objects with that one.
        glGetNamedBufferSubData(source->name(), 0, GLsizeiptr(seen.size()), seen.data());
        glCreateTextures(GL_TEXTURE_2D, 1, &texture);
        glTextureStorage2D(texture, 1, GL_RGBA8, 2, 2);
        glTextureSubImage2D(texture, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, seen.data());
        return {};
    });
    const auto done = work.wait();
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_NE(where, std::this_thread::get_id()) << "the job ran on the calling thread";
    EXPECT_EQ(seen, bytes);
    ASSERT_NE(texture, 0u);
    // The job leaves a bare GL name. Wrapping it gives the texture the same kind of handle as the
    // objects the device makes itself.
    const GpuHandle made = dev.wrap(GpuKind::Texture, texture, "made by a helper");
    std::vector<std::uint8_t> back(bytes.size());
    // A row of two RGBA texels is 8 bytes, a multiple of GL's default pack alignment of 4, so the
    // rows come back without padding and can be compared whole.
    glGetTextureImage(made->name(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(back.size()), back.data());
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(dev.check("after shared work").ok());
}

// A job's own failure, and a GL error it leaves behind, come back from
// waiting; the helper takes the next job as if nothing happened.
TEST_F(Gpu, SharedWorkHandsBackFailures) {
    Device& dev = renderer->device();
    // This job touches no GL, so the message that comes back can only be the one it returned.
    const auto refused = dev.start_shared([] { return vorlik_engine::Status(vorlik_engine::Error{"no, thanks"}); }).wait();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "no, thanks");
    // The job reports success but leaves a GL error behind: a core profile refuses to bind a
    // buffer name that was not generated first. So the failure has to come from a look at the
    // context's errors after the job has run.
    const auto faulty = dev.start_shared([]() -> vorlik_engine::Status {
                               glBindBuffer(GL_ARRAY_BUFFER, 0xFFFFFF);  // never made
                               return {};
                           }).wait();
    ASSERT_FALSE(faulty.ok());
    EXPECT_NE(faulty.error().message.find("GL error 0x0502 (invalid operation) in a helper context"), std::string::npos)
        << faulty.error().message;
    int ran = 0;
    const auto fine = dev.start_shared([&]() -> vorlik_engine::Status {
                            ++ran;
                            return {};
                        }).wait();
    EXPECT_TRUE(fine.ok());
    EXPECT_EQ(ran, 1);
    // GL keeps its errors per context, so the bad bind above must leave this context's error state
    // as it was.
    EXPECT_TRUE(dev.check("after failed shared work").ok()) << "a helper's error must not reach this context";
}

// Two jobs at once take two helpers: each job waits for the other, so
// they finish only when both run side by side.
TEST_F(Gpu, SharedJobsRunSideBySide) {
    Device& dev = renderer->device();
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    // The first job to arrive counts itself and waits, which gives up the mutex so that the second
    // can enter, raise the count to 2 and wake it. The second finds the condition already true and
    // goes straight on. Were the jobs run one after the other, the first would give up after 60
    // seconds with an error instead of hanging the test.
    const auto meet = [&]() -> vorlik_engine::Status {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived == 2; }))
            return vorlik_engine::Error{"the other job never ran alongside"};
        return {};
    };
    Device::SharedWork a = dev.start_shared(meet);
    Device::SharedWork b = dev.start_shared(meet);
    // Both are waited for before anything is checked, since both jobs use the mutex, the condition
    // variable and the count on this stack.
    const auto first = a.wait(), second = b.wait();
    EXPECT_TRUE(first.ok()) << first.error().message;
    EXPECT_TRUE(second.ok()) << second.error().message;
}

// The gradient backdrop, red at the top and blue at the bottom: rows come
// back top first and tight.
TEST_F(Gpu, RowsComeBackTopFirstAndTight) {
    // The width of 65 is odd on purpose: a row is 260 bytes, so a copy that pads its rows, say to
    // a multiple of 256, would give a larger buffer and shift every row after the first.
    const auto p = vorlik_render::testing::draw_backdrop(*renderer, 65, 9, {1, 0, 0, 1}, {0, 0, 1, 1});
    ASSERT_EQ(p.size(), 65u * 9 * 4);
    // 65 pixels of 4 bytes; the last of the 9 rows therefore starts at byte 8 * 260 = 2080.
    const std::size_t row = 260;
    // First and last pixel of the top row, and of the bottom row.
    for (std::size_t x : {std::size_t(0), std::size_t(64)}) {
        // Byte 0 of a pixel is red and byte 2 blue. The limits are loose because the centre of an
        // edge row need not carry the gradient's end colour exactly.
        EXPECT_GT(p[x * 4], 200) << x;
        EXPECT_LT(p[x * 4 + 2], 40) << x;
        EXPECT_LT(p[8 * row + x * 4], 40) << x;
        EXPECT_GT(p[8 * row + x * 4 + 2], 200) << x;
        EXPECT_EQ(p[8 * row + x * 4 + 3], 255);
    }
}

// The resolve program gives each pixel the bytes the driver's own resolve
// (a blit of the samples) gives, over pixels whose samples differ: many
// small see-through triangles of odd colours cut across a picture whose
// sides are no multiple of the program's work group.
TEST_F(Gpu, ResolveAveragesSamplesAsTheDriversBlitDoes) {
    const std::uint32_t w = 61, h = 47;
    auto t = renderer->target(w, h);
    ASSERT_TRUE(t.ok()) << t.error().message;
    const Target& target = t.value();
    ASSERT_TRUE(renderer->prepare(RenderView{}).ok());
    // The triangles need no vertex data: all comes from gl_VertexID. Each triangle owns seven hash
    // seeds, tri * 7 + 0 to 6: two for its centre, one for its turn, three for its colour and one
    // for its alpha. The corners lie 120 degrees (2.0944) apart on a circle of 0.12. Centres run
    // from -1.1 to 1.1, so some triangles cross the picture's edge. All corners of a triangle
    // share one colour, so samples within a pixel differ only where an edge cuts through it.
    const char* vs = R"(#version 450 core
layout(location = 0) out vec4 colour;
float hash(uint n) {
    n = (n ^ 61u) ^ (n >> 16u); n *= 9u; n ^= n >> 4u; n *= 0x27d4eb2du; n ^= n >> 15u;
    return float(n & 0xFFFFu) / 65535.0;
}
void main() {
    uint tri = uint(gl_VertexID) / 3u, corner = uint(gl_VertexID) % 3u;
    vec2 centre = vec2(hash(tri * 7u), hash(tri * 7u + 1u)) * 2.2 - 1.1;
    float turn = hash(tri * 7u + 2u) * 6.2832 + float(corner) * 2.0944;
    gl_Position = vec4(centre + 0.12 * vec2(cos(turn), sin(turn)), 0.5, 1.0);
    colour = vec4(hash(tri * 7u + 3u), hash(tri * 7u + 4u), hash(tri * 7u + 5u), 0.2 + 0.8 * hash(tri * 7u + 6u));
}
)";
    const char* fs = R"(#version 450 core
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = colour; }
)";
    auto program = compile_program(renderer->device(), "resolve test", vs, fs);
    ASSERT_TRUE(program.ok()) << program.error().message;
    begin_pass(target, {0.1f, 0.3f, 0.7f, 0.5f});
    glUseProgram(program.value()->name());
    // A core profile refuses to draw without a vertex array bound, even when the shader reads no
    // attributes.
    glBindVertexArray(renderer->pipelines().no_inputs->name());
    // Every triangle lies at the same depth of 0.5, so a depth test could drop the later ones.
    // With depth test and blending off, the last triangle over a sample simply replaces its colour
    // and alpha.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLES, 0, 3 * 400);
    // The resolve under test has to run before the read, which fetches its result. The blit below
    // starts from the multisampled framebuffer itself, so both averages are taken over the same
    // samples.
    resolve(renderer->pipelines(), target);
    auto ours = renderer->read_rgba(target);
    ASSERT_TRUE(ours.ok()) << ours.error().message;

    GLuint tex = 0, fbo = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    glTextureStorage2D(tex, 1, GL_RGBA8, GLsizei(w), GLsizei(h));
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, tex, 0);
    // A blit from a multisampled to a single-sampled framebuffer averages the samples. GL wants
    // both rectangles to be the same size for this, so nothing is scaled. Nothing is flipped
    // either, so the comparison also needs read_rgba to keep the rows in this order.
    glBlitNamedFramebuffer(target.msaa_fbo->name(), fbo, 0, 0, GLint(w), GLint(h), 0, 0, GLint(w), GLint(h),
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    std::vector<std::uint8_t> blitted(std::size_t(w) * h * 4);
    glGetTextureImage(tex, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(blitted.size()), blitted.data());
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    // Checked before the comparison, so that a blit GL refused is reported as such and not as a
    // picture full of differences.
    ASSERT_TRUE(renderer->device().check("the blit").ok());

    ASSERT_EQ(ours.value().size(), blitted.size());
    std::size_t differ = 0;
    // Counts differing bytes instead of comparing the vectors whole, so a failure prints one
    // number and not two pictures.
    for (std::size_t i = 0; i < blitted.size(); ++i) differ += ours.value()[i] != blitted[i];
    EXPECT_EQ(differ, 0u);
    // Far more distinct pixels than triangles: most are mixes of samples.
    std::set<std::array<std::uint8_t, 4>> seen;
    // The 400 triangles and the background give at most 401 unmixed colours, so more than 800
    // distinct ones prove that many pixels really hold differing samples. Without this, the two
    // resolves could agree on a picture that tests nothing.
    for (std::size_t i = 0; i < blitted.size(); i += 4)
        seen.insert({blitted[i], blitted[i + 1], blitted[i + 2], blitted[i + 3]});
    EXPECT_GT(seen.size(), 800u);
}

TEST_F(Gpu, BrokenShaderGivesItsLog) {
    // The vertex stage uses a name that is not declared, so the driver's log should mention it.
    // Finding the text at position 0 with rfind makes the next check a test of the prefix, and the
    // search for the name shows that the log itself follows.
    auto p = compile_program(renderer->device(), "broken", "#version 450 core\nvoid main() { gl_Position = nope; }\n",
                             "");
    ASSERT_FALSE(p.ok());
    const std::string& m = p.error().message;
    EXPECT_EQ(m.rfind("shader 'broken' failed to compile: ", 0), 0u) << m;
    EXPECT_NE(m.find("nope"), std::string::npos) << m;
}

// A sound tetrahedron goes through first, with and without stone facets, so that the refusals
// afterwards can be put down to the one value changed in each copy.
TEST_F(Gpu, UnsoundMeshesAreNotUploaded) {
    vorlik_engine::MeshData m;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    m.normals.assign(12, 0);
    m.indices = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
    m.min = {0, 0, 0};
    m.max = {1, 1, 1};
    auto stone = renderer->upload_mesh(m, true);
    ASSERT_TRUE(stone.ok()) << stone.error().message;
    ASSERT_TRUE(stone.value().facets.has_value());
    // One plane for each of the 4 faces, then 6 for the sides of the bounding box.
    EXPECT_EQ(stone.value().facets->planes.size(), 4u + 6u);
    EXPECT_EQ(stone.value().index_count, 12u);
    auto plain = renderer->upload_mesh(m, false);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain.value().facets.has_value());

    auto past = m;
    // There are 4 vertices, so the valid indices are 0 to 3 and 4 is the first one past the end.
    past.indices[4] = 4;
    EXPECT_FALSE(renderer->upload_mesh(past, true).ok());
    auto nan = m;
    // The box in min and max stays finite, so the refusal has to come from looking at the
    // positions themselves.
    nan.positions[2] = INFINITY;
    auto refused = renderer->upload_mesh(nan, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("not finite"), std::string::npos);
}

TEST_F(Gpu, StatesAndPrimitiveBuffers) {
    // A state takes 32 bytes. Asking for none still gives room for one, while 130 states take 130
    // * 32 = 4160 bytes.
    EXPECT_EQ(buffer_size(renderer->states_buffer(0)), 32);
    EXPECT_EQ(buffer_size(renderer->states_buffer(130)), 130 * 32);
    // No floats give no buffer at all, not an empty one. The second argument is the number of
    // floats in one primitive: 16 floats by 8 make 2 primitives in 64 bytes, and 12 by 4 make 3.
    EXPECT_FALSE(renderer->prims({}, 8).has_value());
    const auto lines = renderer->prims(std::vector<float>(16, 1.f), 8);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(lines->count, 2u);
    EXPECT_EQ(buffer_size(lines->buffer), 64);
    EXPECT_EQ(renderer->prims(std::vector<float>(12, 1.f), 4)->count, 3u);
}

// ---- scenes ----

vorlik_engine::MeshData tetra() {
    // A closed surface: each edge belongs to two faces, which run along it in opposite directions.
    // The zero normals are only there to match the 12 position values in number.
    vorlik_engine::MeshData m;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    m.normals.assign(12, 0);
    m.indices = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
    m.min = {0, 0, 0};
    m.max = {1, 1, 1};
    return m;
}

vorlik_engine::SceneObject object(std::uint64_t index, const std::string& mesh, vorlik_engine::MaterialKind kind,
                                  std::array<float, 4> colour, float x) {
    vorlik_engine::SceneObject o;
    o.index = index;
    o.kind = 4;
    o.colour = colour;
    // The matrix is stored column by column, so the shift along x sits at element 12. The bounds
    // are the tetrahedron's unit box moved by the same amount: x = 3 gives 3 to 4. They are set by
    // hand and have to be kept in step with the transform.
    o.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
    o.bounds = {x, 0, 0, x + 1, 1, 1};
    o.parts.push_back({mesh, colour, kind});
    return o;
}

Renderer::MeshSource source_of(int* asked = nullptr) {
    // Counts each request when given a counter, which shows how often a scene goes back to its
    // source for a mesh. The counter has to outlive the returned function.
    return [asked](const std::string& name) -> std::optional<vorlik_engine::MeshData> {
        if (asked) ++*asked;
        if (name == "missing") return std::nullopt;
        return tetra();
    };
}

template <class T>
std::vector<T> buffer_of(const GpuHandle& b) {
    // The element count comes from the size of the store on the GPU, so an array of the wrong
    // length shows up as a difference when two are compared.
    std::vector<T> out(std::size_t(buffer_size(b)) / sizeof(T));
    glGetNamedBufferSubData(b->name(), 0, GLsizeiptr(out.size() * sizeof(T)), out.data());
    return out;
}

// Meshes viewed where their holder keeps them make the scene that copies of
// them make: the same arrays on the GPU (zero normals where a view has
// none), boxes, stone facets and closedness.
TEST_F(Gpu, ViewedMeshesMakeTheSceneCopiesMake) {
    using K = vorlik_engine::MaterialKind;
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1}, ruby{0.8f, 0.05f, 0.12f, 1};
    // The views made below point into this map, so it has to stay put and unchanged while the
    // second scene is built.
    std::map<std::string, vorlik_engine::MeshData> held = {{"band", tetra()}, {"stone", tetra()}};
    held["band"].normals.clear();
    // Moves the coordinates from 0..1 to -1..1, and min below follows while max stays at 1. The
    // stone then differs from the band, so mixing up the two meshes would show.
    for (float& p : held["stone"].positions) p = 2 * p - 1;
    held["stone"].min = {-1, -1, -1};
    const std::vector<vorlik_engine::SceneObject> objects = {object(0, "band", K::Metal, gold, 0),
                                                             object(1, "stone", K::Gem, ruby, 3)};
    // The copying source fills in missing normals with zeros itself. The viewing source below
    // passes the band without any, and the upload has to supply the same zeros.
    const Scene copied = renderer->update_scene(std::nullopt, objects, [&](const std::string& name) {
        vorlik_engine::MeshData copy = held.at(name);
        copy.normals.resize(copy.positions.size(), 0.f);
        return std::optional<vorlik_engine::MeshData>(std::move(copy));
    });
    const Scene viewed = renderer->update_scene(std::nullopt, objects, [&](const std::string& name) {
        return std::optional<Renderer::SourceMesh>(vorlik_engine::MeshView(held.at(name)));
    });
    for (const std::string name : {"band", "stone"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(copied.meshes.count(name) && viewed.meshes.count(name));
        const GpuMesh& a = copied.meshes.at(name);
        const GpuMesh& b = viewed.meshes.at(name);
        EXPECT_EQ(buffer_of<float>(b.positions), buffer_of<float>(a.positions));
        EXPECT_EQ(buffer_of<float>(b.normals), buffer_of<float>(a.normals));
        EXPECT_EQ(buffer_of<std::uint32_t>(b.indices), buffer_of<std::uint32_t>(a.indices));
        EXPECT_EQ(b.index_count, a.index_count);
        EXPECT_EQ(b.min, a.min);
        EXPECT_EQ(b.max, a.max);
        EXPECT_EQ(b.closed, a.closed);
        ASSERT_EQ(b.facets.has_value(), a.facets.has_value());
        if (a.facets) {
            EXPECT_EQ(b.facets->planes, a.facets->planes);
            EXPECT_EQ(b.facets->centroid, a.facets->centroid);
        }
    }
    EXPECT_TRUE(viewed.meshes.at("stone").facets.has_value());
    // Four vertices with three zeros each. Comparing with the other scene alone would not show
    // that the values are zero.
    EXPECT_EQ(buffer_of<float>(viewed.meshes.at("band").normals), std::vector<float>(12, 0.f));
}

TEST_F(Gpu, SceneGroupsInstancesAndPicksTheMainMetal) {
    using K = vorlik_engine::MaterialKind;
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1}, silver{0.9f, 0.9f, 0.91f, 1}, ruby{0.8f, 0.05f, 0.12f, 1};
    std::vector<vorlik_engine::SceneObject> objects = {
        object(0, "stone", K::Gem, ruby, 0), object(1, "band", K::Metal, silver, 1),
        object(2, "stone", K::Gem, ruby, 2), object(3, "band", K::Metal, gold, 3),
        object(4, "stone", K::Gem, ruby, 4), object(5, "missing", K::Other, silver, 5),
    };
    objects[5].hidden = true;
    // A box far away from the rest: if the hidden object counted, the maximum below would be 101
    // and not the 5 where the last stone ends.
    objects[5].bounds = {100, 100, 100, 101, 101, 101};
    const Scene scene = renderer->update_scene(std::nullopt, objects, source_of());
    ASSERT_EQ(scene.batches.size(), 3u);
    EXPECT_EQ(scene.batches[0].mesh, "band");  // metal first, then the rest in order, stones last
    EXPECT_EQ(scene.batches[1].mesh, "missing");
    EXPECT_EQ(scene.batches[2].mesh, "stone");
    EXPECT_EQ(scene.batches[2].instance_count, 3u);
    EXPECT_TRUE(scene.batches[2].gem);
    EXPECT_EQ(scene.meshes.count("missing"), 0u);
    ASSERT_TRUE(scene.meshes.at("stone").facets.has_value());
    // Facets depend on use: only the mesh that a gem part draws gets them, although both names
    // give the same tetrahedron.
    EXPECT_FALSE(scene.meshes.at("band").facets.has_value());
    // Gold and silver once each: the lower row (18k yellow, 2) wins.
    EXPECT_EQ(scene.main_metal, 2u);
    ASSERT_TRUE(scene.bounds && scene.mesh_bounds);
    EXPECT_EQ(scene.bounds->max[0], 5.0);  // the hidden object adds nothing
    EXPECT_EQ(scene.mesh_bounds->max[0], 5.0);
    EXPECT_EQ(scene.object_count, 6u);
    EXPECT_EQ(scene.lighting.generation.load(), 1u);
    EXPECT_FALSE(scene.curves || scene.edges || scene.points);

    // The stones' instances point at their facet set: header 0, 4 faces and the box.
    std::vector<InstanceU> stones(3);
    glGetNamedBufferSubData(scene.batches[2].instances->name(), 0, 3 * sizeof(InstanceU), stones.data());
    // The three stones share one mesh, so they all name the same facet set and do not each get a
    // copy.
    for (const auto& u : stones) {
        EXPECT_EQ(u.facet_header, 0u);
        EXPECT_EQ(u.facet_count, 10u);
        EXPECT_EQ(u.preset, 4u);  // ruby
        EXPECT_EQ(u.material, 1u);
    }
}

TEST_F(Gpu, BatchesDrawTheInstancesOfShownObjectsInOrder) {
    using K = vorlik_engine::MaterialKind;
    const std::array<float, 4> gold{1, 0.75f, 0.38f, 1};
    std::vector<vorlik_engine::SceneObject> objects;
    for (std::uint64_t i = 0; i < 5; ++i) objects.push_back(object(i, "band", K::Metal, gold, float(i)));
    objects.push_back(object(5, "hidden only", K::Metal, gold, 5));
    objects[1].hidden = objects[3].hidden = objects[5].hidden = true;
    int asked = 0;
    const Scene scene = renderer->update_scene(std::nullopt, objects, source_of(&asked));
    // Five objects share one band, which is asked for once. The mesh used only by a hidden object
    // is not asked for at all.
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(scene.batches.size(), 2u);
    const SceneBatch& band = scene.batches[0];
    EXPECT_EQ(band.instance_count, 5u);  // every instance stays in the batch
    EXPECT_EQ(band.drawn_count, 3u);
    // The drawn buffer packs the shown instances together in object order. Their slots still name
    // the original objects, so leaving out 1 and 3 gives 0, 2, 4 and not 0, 1, 2.
    std::vector<InstanceU> drawn(3);
    glGetNamedBufferSubData(band.drawn->name(), 0, 3 * sizeof(InstanceU), drawn.data());
    EXPECT_EQ(drawn[0].slot, 0u);
    EXPECT_EQ(drawn[1].slot, 2u);
    EXPECT_EQ(drawn[2].slot, 4u);
    EXPECT_EQ(scene.batches[1].instance_count, 1u);
    EXPECT_EQ(scene.batches[1].drawn_count, 0u);
    EXPECT_EQ(scene.meshes.count("hidden only"), 0u);
    // With every object shown the batch draws its own buffer.
    for (auto& o : objects) o.hidden = false;
    const Scene all = renderer->update_scene(std::nullopt, objects, source_of());
    // Compares the handles, not the contents: with nothing hidden there is no second, filtered
    // buffer.
    EXPECT_EQ(all.batches[0].drawn, all.batches[0].instances);
    EXPECT_EQ(all.batches[0].drawn_count, 5u);
}

TEST_F(Gpu, SceneGrowsItsStatesAndKeepsUploads) {
    using K = vorlik_engine::MaterialKind;
    std::vector<vorlik_engine::SceneObject> objects;
    // 64 objects fill the smallest capacity exactly, so one more has to make the states buffer
    // grow.
    for (std::uint64_t i = 0; i < 64; ++i) objects.push_back(object(i, "band", K::Metal, {1, 0.75f, 0.38f, 1}, 0));
    int asked = 0;
    Scene first = renderer->update_scene(std::nullopt, objects, source_of(&asked));
    EXPECT_EQ(first.state_capacity, 64u);
    const std::uint64_t id = first.id;
    // Taken now because first is moved from below. Finding the same handle in the later scenes
    // shows that the mesh was carried over.
    const GpuHandle band = first.meshes.at("band").positions;
    EXPECT_EQ(asked, 1);

    // Same count: same states buffer and id, no new upload.
    Scene second = renderer->update_scene(std::move(first), objects, source_of(&asked));
    EXPECT_EQ(second.id, id);
    EXPECT_EQ(second.meshes.at("band").positions, band);
    EXPECT_EQ(asked, 1);

    // 65 objects: twice the count in slots and a new identity; the band,
    // now also a stone, gets its facets without a second upload.
    objects.push_back(object(64, "band", K::Gem, {0.93f, 0.95f, 1, 1}, 0));
    // 65 no longer fits in 64 slots, so the new capacity is 2 * 65 = 130.
    Scene third = renderer->update_scene(std::move(second), objects, source_of(&asked));
    EXPECT_EQ(third.state_capacity, 130u);
    EXPECT_GT(third.id, id);
    EXPECT_EQ(buffer_size(third.states), 130 * 32);
    EXPECT_EQ(third.meshes.at("band").positions, band);
    EXPECT_TRUE(third.meshes.at("band").facets.has_value());
}

TEST_F(Gpu, EmptySceneHasOneHiddenStateAndOneZeroFacet) {
    const Scene scene = renderer->update_scene(std::nullopt, {}, source_of());
    EXPECT_TRUE(scene.batches.empty());
    // The capacity has a floor of 64 slots even with no objects. The planes buffer likewise keeps
    // 16 bytes, one plane of four floats, instead of being empty.
    EXPECT_EQ(scene.state_capacity, 64u);
    EXPECT_EQ(scene.main_metal, 5u);
    EXPECT_FALSE(scene.bounds.has_value());
    EXPECT_EQ(buffer_size(scene.planes), 16);
    StateU s;
    glGetNamedBufferSubData(scene.states->name(), 0, sizeof s, &s);
    EXPECT_EQ(s.flags, flags::HIDDEN);
}

// ---- the studio tent evaluated on the CPU, as the bake does per sample ----

using V3 = std::array<double, 3>;
double dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// Divides by the length, so the vector must not be zero; softbox picks its up axis with that in
// mind.
V3 unit(V3 a) {
    const double l = std::sqrt(dot(a, a));
    return {a[0] / l, a[1] / l, a[2] / l};
}
double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
double mix(double a, double b, double t) { return a + (b - a) * t; }
// Takes degrees. Azimuth 0 looks along -y and 90 along +x, and elevation rises towards +z, so
// az_el(0, 0) is (0, -1, 0).
V3 az_el(double az, double el) {
    const double a = az * M_PI / 180, e = el * M_PI / 180;
    return {std::cos(e) * std::sin(a), -std::cos(e) * std::cos(a), std::sin(e)};
}
double softbox(V3 d, V3 c, double hw, double hh, double soft, double power) {
    // Near the poles c is almost parallel to z, and their cross product would be too short to
    // normalise well, so y takes over as the up axis.
    const V3 up0 = std::fabs(c[2]) > 0.95 ? V3{0, 1, 0} : V3{0, 0, 1};
    const V3 t = unit(cross(up0, c));
    const V3 b = cross(c, t);
    const double z = dot(d, c);
    // Directions behind the light would project to mirrored points, and z = 0 would divide by
    // zero, so both stop here.
    if (z <= 0) return 0;
    const double x = dot(d, t) / z, y = dot(d, b) / z;
    // The last factor dims the light away from its centre, to 0.75 in the middle of a side and 0.5
    // at a corner.
    return power * smoothstep(hw + soft, hw - soft, std::fabs(x)) * smoothstep(hh + soft, hh - soft, std::fabs(y)) *
           (1 - 0.25 * ((x / hw) * (x / hw) + (y / hh) * (y / hh)));
}
double spot(V3 d, V3 c, double radius, double power) {
    // The radius is an angle in radians: full power inside half of it, none beyond one and a half
    // times. The clamp matters because rounding can push the dot product just past 1, where acos
    // gives NaN.
    return power * smoothstep(1.5 * radius, 0.5 * radius, std::acos(std::clamp(dot(d, c), -1.0, 1.0)));
}
// The layers go on in order, each mix covering part of the one before, so the order of the lines
// is part of the result. The lights are added at the end, untinted.
V3 tent(V3 d) {
    const double z = d[2];
    double wall = mix(0.16, 0.55, smoothstep(0.2, 0.95, z));
    const double toward = smoothstep(0.55, 0.9, -d[1]);
    // A dark band around the horizon: the two ramps multiply to 1 for z between -0.08 and 0.08 and
    // fade out by 0.30 either way. Towards -y only 0.15 of the darkening is left.
    wall = mix(wall, 0.02, smoothstep(0.30, 0.08, z) * smoothstep(-0.30, -0.08, z) * (1 - 0.85 * toward));
    const double table = 0.58 * (0.30 + 0.70 * smoothstep(-0.9, 0.7, 0.75 * d[1] - 0.55 * d[0]));
    // The table takes over between z = -0.25 and -0.55, and the next line blends it to an even
    // 0.22 straight down.
    wall = mix(wall, table, smoothstep(-0.25, -0.55, z));
    wall = mix(wall, 0.22, smoothstep(-0.8, -1.0, z));
    // Runs from 0 at -x to 1 at +x and shifts the wall's tint from slightly warm to slightly cool.
    const double t = 0.5 + 0.5 * d[0];
    const V3 cast{mix(1.0, 0.97, t), 0.985, mix(0.96, 1.0, t)};
    struct Box {
        double az, el, hw, hh, soft, power;
    };
    const Box boxes[] = {{-80, 58, 0.70, 0.34, 0.10, 3.4}, {95, 60, 0.70, 0.30, 0.10, 3.0},
                         {-72, 18, 0.16, 0.62, 0.05, 7.0}, {64, 24, 0.13, 0.55, 0.05, 6.0},
                         {180, 14, 0.65, 0.10, 0.05, 3.0}, {-25, 30, 0.40, 0.22, 0.08, 1.6},
                         {28, 36, 0.30, 0.20, 0.08, 1.3},  {130, 48, 0.22, 0.30, 0.06, 2.5},
                         {-30, -32, 0.55, 0.10, 0.05, 2.2}, {8, 4, 0.55, 0.16, 0.10, 0.9}};
    double l = 0;
    for (const Box& b : boxes) l += softbox(d, az_el(b.az, b.el), b.hw, b.hh, b.soft, b.power);
    // A narrow strip used as a mask: at its centre softbox gives 1, which leaves 0.15 of the
    // light. It has to come before the spots are added, as it dims only the soft boxes.
    l *= 1 - 0.85 * softbox(d, az_el(2, 30), 0.06, 0.6, 0.03, 1.0);
    // Each row is azimuth and elevation in degrees, radius in radians, and power.
    const double spots[][4] = {{-40, 58, 0.022, 60}, {35, 66, 0.020, 60}, {-118, 40, 0.018, 45},
                               {150, 52, 0.020, 50}, {95, 34, 0.016, 45}, {-8, 74, 0.018, 50},
                               {-150, 70, 0.016, 40}, {60, 10, 0.014, 35}, {-62, 8, 0.014, 35}};
    for (const auto& s : spots) l += spot(d, az_el(s[0], s[1]), s[2], s[3]);
    return {wall * cast[0] + l, wall * cast[1] + l, wall * cast[2] + l};
}

// The six axes name each cube face's centre; the off-axis directions sit
// inside one face away from its centre, so a face drawn mirrored or turned
// reads a different part of the (asymmetric) tent.
TEST_F(Gpu, BakedEnvironmentMatchesTheTent) {
    std::vector<std::array<float, 3>> dirs = {{1, 0, 0},  {-1, 0, 0},      {0, 1, 0},       {0, -1, 0},
                                              {0, 0, 1},  {0, 0, -1},      {0.8f, 0.3f, -0.5f}, {-0.6f, 0.7f, -0.4f},
                                              {0.2f, -0.5f, -0.9f}, {0.45f, 0.9f, 0.1f}, {-0.9f, -0.35f, 0.2f}};
    // The tent's thresholds assume unit vectors. Rounding to float here means that the sampled
    // bake and the CPU sum are given the same directions.
    for (auto& d : dirs) {
        const V3 u = unit({d[0], d[1], d[2]});
        d = {float(u[0]), float(u[1]), float(u[2])};
    }
    RenderView rendered;
    rendered.mode = DisplayMode::Rendered;
    ASSERT_TRUE(renderer->prepare(rendered).ok());
    auto got = studio::sample(renderer->device(), renderer->pbr().studio, dirs, 0);
    ASSERT_TRUE(got.ok()) << got.error().message;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const V3 want = tent({dirs[i][0], dirs[i][1], dirs[i][2]});
        // The allowance is a small fixed part plus 2% of the expected value, because the tent runs
        // from dark walls to strong lights: 0.02 may be off by about 0.01, and 7 by 0.15.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got.value()[i][c], want[c], 0.01 + 0.02 * want[c])
                << "direction " << dirs[i][0] << "," << dirs[i][1] << "," << dirs[i][2] << " channel " << c;
    }
    // The roughest level is a blur: a hard light's peak no longer stands out.
    const std::array<float, 3> light{float(az_el(-40, 58)[0]), float(az_el(-40, 58)[1]), float(az_el(-40, 58)[2])};
    auto sharp = studio::sample(renderer->device(), renderer->pbr().studio, {light}, 0);
    auto rough = studio::sample(renderer->device(), renderer->pbr().studio, {light}, 6);
    ASSERT_TRUE(sharp.ok() && rough.ok());
    // The direction is the centre of the first spot, with power 60. Level 0 has to keep most of
    // that peak while level 6 spreads it out; the lower limit rules out a level that was left
    // black.
    EXPECT_GT(sharp.value()[0][1], 20.f);
    EXPECT_LT(rough.value()[0][1], 5.f);
    EXPECT_GT(rough.value()[0][1], 0.2f);
}

// A fresh process with no EGL vendor to load: the error names the adapter.
TEST(GpuFailure, NoDisplayIsAnErrorResult) {
    // In this style the child runs the test binary afresh instead of going on from a fork, so it
    // does not inherit an EGL library already loaded here. The changed environment stays in the
    // child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only when no renderer could be made, and its stderr has to match the
    // pattern, so a crash or an unrelated message fails the test too.
    EXPECT_EXIT(
        {
            setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/vendor.json", 1);
            auto r = Renderer::headless();
            std::fprintf(stderr, "%s\n", r.ok() ? "made a renderer" : r.error().message.c_str());
            std::exit(r.ok() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "no GPU (adapter|device): ");
}

}  // namespace
