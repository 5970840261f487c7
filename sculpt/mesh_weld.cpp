// Welding a triangle soup: vertices at bit-identical positions merge, new
// numbers follow first occurrence. The vertices are spread over buckets by
// the high bits of their key's hash (a stable counting sort keeps each
// bucket in ascending vertex order), and each bucket finds the first
// occurrence of its keys in a small table of its own, in parallel.

#include "sculpt/fatal.h"
#include "sculpt/large.h"
#include "sculpt/index_table.h"
#include "sculpt/mesh.h"
#include "sculpt/mesh_internal.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

namespace vorlik_sculpt::mesh {

namespace {

using detail::float_bits;

// Hashes bit patterns, not values, to match the comparison in the weld: 0.0 and -0.0 stay
// different positions.
std::uint64_t position_hash(Vec3 p) {
    return detail::hash3(float_bits(p.x), float_bits(p.y), float_bits(p.z));
}

/// Splits [0, n) into at most 256 chunks of at least 16384 items.
struct Chunks {
    std::size_t size;
    std::size_t count;
    // `count` reads `size`, so `size` must stay declared first. For n = 100000 the size is 16384
    // and there are 7 chunks, the last holding 1696 items; n = 0 gives no chunks.
    explicit Chunks(std::size_t n) : size(std::max<std::size_t>(16384, (n + 255) / 256)), count((n + size - 1) / size) {}
    std::size_t begin(std::size_t c, std::size_t n) const { return std::min(n, c * size); }
    std::size_t end(std::size_t c, std::size_t n) const { return std::min(n, (c + 1) * size); }
};

// Calls f once per chunk, in no fixed order and possibly at the same time, so f may write only to
// places that belong to its chunk.
template <class F>
void for_chunks(const Chunks& chunks, F&& f) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks.count, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t c = r.begin(); c != r.end(); ++c) f(c);
                      });
}

}  // namespace

// Merges vertices, then drops triangles left with a repeated corner. The mesh is rebuilt from the
// new positions and triangles alone; the old normals and mask are not passed on.
void Mesh::weld_exact() {
    const std::size_t vc = positions.size();
    if (vc >= 0xFFFFFFFFu) programming_error("too many vertices to weld");
    for (const Triangle& t : triangles)
        if (t[0] >= vc || t[1] >= vc || t[2] >= vc) programming_error("triangle corner beyond the vertex list");

    // Doubles the buckets until they average about 8192 vertices, up to 4096 buckets. For 100000
    // vertices, bits = 4 gives 16 buckets of some 6250.
    unsigned bits = 0;
    while ((vc >> bits) > 8192 && bits < 12) ++bits;
    const std::size_t buckets = std::size_t(1) << bits;
    // With bits = 0 the shift would be by 64, which is undefined for a 64-bit value.
    const auto bucket_of = [bits](std::uint64_t h) { return bits == 0 ? 0 : std::size_t(h >> (64 - bits)); };

    // Stable counting sort of the vertices by bucket.
    const Chunks chunks(vc);
    // One row per chunk, one column per bucket, so chunks count without sharing cells.
    std::vector<std::uint32_t> cursor(chunks.count * buckets, 0);
    for_chunks(chunks, [&](std::size_t c) {
        std::uint32_t* row = cursor.data() + c * buckets;
        for (std::size_t v = chunks.begin(c, vc); v < chunks.end(c, vc); ++v) ++row[bucket_of(position_hash(positions[v]))];
    });
    std::vector<std::uint32_t> bucket_begin(buckets + 1);
    std::uint32_t running = 0;
    // Turns counts into write positions, bucket by bucket and within a bucket chunk by chunk,
    // which is what keeps the sort stable. Rows (3, 1) and (2, 4) become (0, 5) and (3, 6), with
    // buckets beginning at 0 and 5.
    for (std::size_t b = 0; b < buckets; ++b) {
        bucket_begin[b] = running;
        for (std::size_t c = 0; c < chunks.count; ++c) {
            const std::uint32_t n = cursor[c * buckets + b];
            cursor[c * buckets + b] = running;
            running += n;
        }
    }
    bucket_begin[buckets] = running;
    // Each vertex travels with its key, so the bucket pass below reads its
    // records in a stream and never goes back to the positions.
    struct Record {
        std::uint32_t x, y, z, vertex;
    };
    std::vector<Record> records = vorlik_sculpt::detail::large<Record>(vc);
    for_chunks(chunks, [&](std::size_t c) {
        std::uint32_t* row = cursor.data() + c * buckets;
        for (std::size_t v = chunks.begin(c, vc); v < chunks.end(c, vc); ++v) {
            const Vec3 p = positions[v];
            // This must use the same hash and chunks as the counting pass, so that each chunk
            // fills exactly the slots reserved for it.
            records[row[bucket_of(position_hash(p))]++] = {float_bits(p.x), float_bits(p.y), float_bits(p.z),
                                                          static_cast<std::uint32_t>(v)};
        }
    });

    // First occurrence of each key, bucket by bucket.
    std::vector<std::uint32_t> first = vorlik_sculpt::detail::large<std::uint32_t>(vc);
    // Identical positions have the same hash and so share a bucket, which lets the buckets be
    // searched independently.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, buckets, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<Record> table;
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
            const std::size_t n = bucket_begin[b + 1] - bucket_begin[b];
            std::size_t slots = 16;
            while (slots < 2 * n) slots *= 2;
            // At least twice as many slots as records, so probing reaches an empty slot; the power
            // of two makes the mask work.
            table.assign(slots, Record{0, 0, 0, detail::IndexTable::EMPTY});
            const std::size_t mask = slots - 1;
            for (std::uint32_t i = bucket_begin[b]; i < bucket_begin[b + 1]; ++i) {
                const Record& rec = records[i];
                // The slot comes from the low bits of the hash, since keys in one bucket agree in
                // the high ones.
                for (std::size_t s = detail::hash3(rec.x, rec.y, rec.z) & mask;; s = (s + 1) & mask) {
                    Record& slot = table[s];
                    if (slot.vertex == detail::IndexTable::EMPTY) {
                        slot = rec;
                        // Records arrive in ascending vertex order, so the one that claims the
                        // slot is the lowest vertex with that key.
                        first[rec.vertex] = rec.vertex;
                        break;
                    }
                    if (slot.x == rec.x && slot.y == rec.y && slot.z == rec.z) {
                        first[rec.vertex] = slot.vertex;
                        break;
                    }
                }
            }
        }
    });
    // Assigning an empty vector gives the memory back, which clear() would not.
    records = std::vector<Record>();

    // New numbers in order of first occurrence.
    std::vector<std::uint32_t> chunk_base(chunks.count + 1, 0);
    for_chunks(chunks, [&](std::size_t c) {
        std::uint32_t n = 0;
        for (std::size_t v = chunks.begin(c, vc); v < chunks.end(c, vc); ++v) n += first[v] == v;
        chunk_base[c + 1] = n;
    });
    // Each chunk now knows how many first occurrences precede it and can number its own without
    // waiting. For first = 0, 1, 0, 3 the new numbers are 0, 1, 0, 2.
    for (std::size_t c = 0; c < chunks.count; ++c) chunk_base[c + 1] += chunk_base[c];
    std::vector<std::uint32_t> number = vorlik_sculpt::detail::large<std::uint32_t>(vc);
    std::vector<Vec3> welded = vorlik_sculpt::detail::large<Vec3>(chunk_base[chunks.count]);
    for_chunks(chunks, [&](std::size_t c) {
        std::uint32_t next = chunk_base[c];
        for (std::size_t v = chunks.begin(c, vc); v < chunks.end(c, vc); ++v)
            if (first[v] == v) {
                number[v] = next;
                welded[next++] = positions[v];
            }
    });
    // The table is overwritten in place: each entry reads just itself and `number`, which is set
    // at first occurrences, and first[v] is one. From here on `first` holds new numbers.
    std::vector<std::uint32_t>& remap = first;
    for_chunks(chunks, [&](std::size_t c) {
        for (std::size_t v = chunks.begin(c, vc); v < chunks.end(c, vc); ++v) remap[v] = number[first[v]];
    });

    // Triangles whose corners stay apart, in order.
    const std::size_t tc = triangles.size();
    const Chunks tchunks(tc);
    std::vector<std::size_t> kept_base(tchunks.count + 1, 0);
    const auto mapped = [&](const Triangle& t) { return Triangle{remap[t[0]], remap[t[1]], remap[t[2]]}; };
    const auto apart = [](const Triangle& w) { return w[0] != w[1] && w[1] != w[2] && w[2] != w[0]; };
    // Counts the survivors per chunk, so the second pass can write them in parallel and still keep
    // the triangle order. Both passes must apply the same test.
    for_chunks(tchunks, [&](std::size_t c) {
        std::size_t n = 0;
        for (std::size_t t = tchunks.begin(c, tc); t < tchunks.end(c, tc); ++t) n += apart(mapped(triangles[t]));
        kept_base[c + 1] = n;
    });
    for (std::size_t c = 0; c < tchunks.count; ++c) kept_base[c + 1] += kept_base[c];
    std::vector<Triangle> kept = vorlik_sculpt::detail::large<Triangle>(kept_base[tchunks.count]);
    for_chunks(tchunks, [&](std::size_t c) {
        std::size_t out = kept_base[c];
        for (std::size_t t = tchunks.begin(c, tc); t < tchunks.end(c, tc); ++t) {
            const Triangle w = mapped(triangles[t]);
            if (apart(w)) kept[out++] = w;
        }
    });
    *this = Mesh(std::move(welded), std::move(kept));
}

}  // namespace vorlik_sculpt::mesh
