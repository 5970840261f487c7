// The B-rep record: copying, moving, step-by-step building with the
// cross-index lists kept in step, trim flags and tolerances, validity and
// compaction. Solid queries live in brep_solid.cpp, whole-face builders in
// brep_faces.cpp.
#include "kernel/nurbs/brep.h"

#include <algorithm>
#include <cmath>

namespace gw {

namespace {

// Deep-copies a pool slot by slot. A null slot, or a duplicate that is not a T, becomes a null
// entry instead of being dropped, because edges, trims and faces refer to pool entries by
// position.
template <class T>
std::vector<std::unique_ptr<T>> clonePool(const std::vector<std::unique_ptr<T>>& pool) {
    std::vector<std::unique_ptr<T>> out;
    out.reserve(pool.size());
    for (const auto& p : pool) {
        std::unique_ptr<T> c;
        if (p) {
            std::unique_ptr<Geometry> g = p->duplicate();
            // The cast comes before the release: if it fails, g still owns the duplicate and
            // deletes it; if it succeeds, ownership passes to c through the plain pointer.
            if (auto* t = dynamic_cast<T*>(g.get())) {
                g.release();
                c.reset(t);
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

// The sign is tested before the cast to size_t, since -1 (the "none" index) would otherwise turn
// into a huge unsigned value.
bool inRange(int i, size_t n) { return i >= 0 && size_t(i) < n; }

// Floor for "coincident" checks when a component carries no tolerance:
// relative to the size of the coordinates compared.
double coincidenceFloor(const Point3& a) {
    // A point whose largest coordinate is 500 gets 5e-6. The 1.0 keeps the floor at 1e-8 near the
    // origin, where a purely relative value would shrink to nothing.
    return 1e-8 * std::max({1.0, std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)});
}

}  // namespace

// The pools hold unique_ptrs and so need cloning; the component arrays are plain index records and
// copy as they are. The faces' render meshes are shared_ptrs, so the copy shares them with the
// source until transform gives one side its own.
Brep::Brep(const Brep& other)
    : Geometry(other),
      curves3d(clonePool(other.curves3d)),
      curves2d(clonePool(other.curves2d)),
      surfaces(clonePool(other.surfaces)),
      vertices(other.vertices),
      edges(other.edges),
      trims(other.trims),
      loops(other.loops),
      faces(other.faces) {}

// The deep copy is finished in a local before anything here changes, so an exception while cloning
// leaves this brep intact. The move assignment then takes over the copy's pools.
Brep& Brep::operator=(const Brep& other) {
    if (this != &other) {
        Brep copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Builds the moved curves, surfaces and meshes on the side and swaps them in once each of them has
// accepted the map. Indices, curve domains and flags stay valid because no slot changes position.
bool Brep::transform(const Xform& xf) {
    if (!xf.isFinite()) return false;
    // Work on copies so a refusal (an arc under a shear) leaves the brep as it was.
    auto c3 = clonePool(curves3d);
    auto srf = clonePool(surfaces);
    for (auto& c : c3)
        if (c && !c->transform(xf)) return false;
    for (auto& s : srf)
        if (s && !s->transform(xf)) return false;
    // The faces' render meshes move too, or the brep would be drawn and
    // exported where it was. Copies share them, so each gets its own.
    std::vector<std::shared_ptr<MeshRecord>> meshes(faces.size());
    // One entry per face, left null where the face has no mesh, so that the second loop can match
    // them by index.
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (!faces[i].renderMesh) continue;
        meshes[i] = std::make_shared<MeshRecord>(*faces[i].renderMesh);
        if (!meshes[i]->transform(xf)) return false;
    }
    // From here on nothing can refuse the map, so the members can be overwritten.
    curves3d = std::move(c3);
    surfaces = std::move(srf);
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (meshes[i]) faces[i].renderMesh = std::move(meshes[i]);
    // Trim curves live in parameter space and do not move.
    for (auto& v : vertices) v.point = xf * v.point;
    return true;
}

// Joins the vertices with the boxes of the faces' surfaces. A surface knows nothing of the trims
// on it, so the box may be larger than the trimmed shape. Surfaces that no face uses are left out,
// and an empty brep returns the box as default-constructed.
BoundingBox Brep::boundingBox() const {
    BoundingBox box;
    for (const auto& v : vertices) box.grow(v.point);
    for (const auto& f : faces) {
        if (!inRange(f.surface, surfaces.size()) || !surfaces[size_t(f.surface)]) continue;
        const BoundingBox b = surfaces[size_t(f.surface)]->boundingBox();
        if (b.isValid()) box.grow(b);
    }
    return box;
}

// --- building ---

int Brep::addCurve3d(std::unique_ptr<Curve> c) {
    // Takes ownership and returns the slot's index. Appending keeps earlier indices good. A null
    // pointer is stored too, but newEdge refuses to build on it.
    curves3d.push_back(std::move(c));
    return int(curves3d.size()) - 1;
}

int Brep::addCurve2d(std::unique_ptr<Curve> c) {
    curves2d.push_back(std::move(c));
    return int(curves2d.size()) - 1;
}

int Brep::addSurface(std::unique_ptr<Surface> s) {
    surfaces.push_back(std::move(s));
    return int(surfaces.size()) - 1;
}

int Brep::newVertex(const Point3& p, double tolerance) {
    BrepVertex v;
    v.point = p;
    v.tolerance = tolerance;
    vertices.push_back(std::move(v));
    return int(vertices.size()) - 1;
}

int Brep::newEdge(int v0, int v1, int curve3d, const Interval* sub, double tolerance) {
    // The checks come before any change, so a return of -1 leaves the brep as it was.
    if (!inRange(v0, vertices.size()) || !inRange(v1, vertices.size())) return -1;
    if (!inRange(curve3d, curves3d.size()) || !curves3d[size_t(curve3d)]) return -1;
    BrepEdge e;
    e.curve3d = curve3d;
    // A given sub-interval is stored without being compared with the curve's domain; isValid makes
    // that comparison.
    e.domain = sub ? *sub : curves3d[size_t(curve3d)]->domain();
    e.vertex[0] = v0;
    e.vertex[1] = v1;
    e.tolerance = tolerance;
    edges.push_back(std::move(e));
    const int ei = int(edges.size()) - 1;
    vertices[size_t(v0)].edges.push_back(ei);
    // A closed edge starts and ends at the same vertex and is entered in that vertex's list once.
    if (v1 != v0) vertices[size_t(v1)].edges.push_back(ei);
    return ei;
}

int Brep::newFace(int surface, bool reversed) {
    // Checks the index but not whether the slot holds a surface; isValid rejects a face on a null
    // one. The face starts without loops, which newLoop adds.
    if (!inRange(surface, surfaces.size())) return -1;
    BrepFace f;
    f.surface = surface;
    f.reversed = reversed;
    faces.push_back(std::move(f));
    return int(faces.size()) - 1;
}

int Brep::newLoop(LoopType type, int face) {
    // The face must exist first, as the loop is entered in its list here. The new loop has no
    // trims and is not valid until newTrim or newSingularTrim fills it.
    if (!inRange(face, faces.size())) return -1;
    BrepLoop l;
    l.face = face;
    l.type = type;
    loops.push_back(std::move(l));
    const int li = int(loops.size()) - 1;
    // With inner loops 4 and 5 present, adding outer loop 6 gives 6, 4, 5. Just the face's list is
    // reordered; the loop's own index stays the last one.
    auto& fl = faces[size_t(face)].loops;
    // The outer loop always comes first.
    if (type == LoopType::Outer)
        fl.insert(fl.begin(), li);
    else
        fl.push_back(li);
    return li;
}

int Brep::newTrim(int edge, bool reversed3d, int loop, int curve2d) {
    // Edge, loop and 2-D curve must already exist. Trims are appended to the loop in call order,
    // so callers have to add them in the order they run round it, each starting at the vertex
    // where the last one ended.
    if (!inRange(edge, edges.size()) || !inRange(loop, loops.size())) return -1;
    if (!inRange(curve2d, curves2d.size()) || !curves2d[size_t(curve2d)]) return -1;
    BrepTrim t;
    t.curve2d = curve2d;
    t.domain = curves2d[size_t(curve2d)]->domain();
    t.edge = edge;
    t.loop = loop;
    t.reversed3d = reversed3d;
    const BrepEdge& e = edges[size_t(edge)];
    // The trim's ends follow its own direction: on an edge from vertex 3 to vertex 5, a reversed
    // trim runs from 5 to 3. The type stays Unknown until setTrimTypeFlags sees how the edge is
    // shared.
    t.vertex[0] = e.vertex[reversed3d ? 1 : 0];
    t.vertex[1] = e.vertex[reversed3d ? 0 : 1];
    trims.push_back(t);
    const int ti = int(trims.size()) - 1;
    edges[size_t(edge)].trims.push_back(ti);
    loops[size_t(loop)].trims.push_back(ti);
    return ti;
}

int Brep::newSingularTrim(int vertex, int loop, TrimIso iso, int curve2d) {
    // A singular trim covers a side of the parameter rectangle that collapses to one point in
    // space, so it has a 2-D curve but no edge, and both its ends are the same vertex.
    if (!inRange(vertex, vertices.size()) || !inRange(loop, loops.size())) return -1;
    if (!inRange(curve2d, curves2d.size()) || !curves2d[size_t(curve2d)]) return -1;
    BrepTrim t;
    t.curve2d = curve2d;
    t.domain = curves2d[size_t(curve2d)]->domain();
    t.loop = loop;
    t.type = TrimType::Singular;
    // The caller supplies the iso side because setTrimIsoFlags keeps a singular trim's flag once
    // it is set.
    t.iso = iso;
    t.vertex[0] = t.vertex[1] = vertex;
    trims.push_back(t);
    const int ti = int(trims.size()) - 1;
    loops[size_t(loop)].trims.push_back(ti);
    return ti;
}

// --- flags and tolerances ---

void Brep::setTrimIsoFlags() {
    // Each flag is worked out from the trim's curve and the surface reached through loop and face.
    // It is cleared first, so a trim with a broken link on that path ends up as None instead of
    // keeping an old value.
    for (auto& t : trims) {
        if (t.type == TrimType::Singular && t.iso != TrimIso::None) continue;
        t.iso = TrimIso::None;
        if (!inRange(t.loop, loops.size())) continue;
        const int fi = loops[size_t(t.loop)].face;
        if (!inRange(fi, faces.size())) continue;
        const int si = faces[size_t(fi)].surface;
        if (!inRange(si, surfaces.size()) || !surfaces[size_t(si)]) continue;
        if (!inRange(t.curve2d, curves2d.size()) || !curves2d[size_t(t.curve2d)]) continue;
        t.iso = surfaces[size_t(si)]->isIsoparametric(*curves2d[size_t(t.curve2d)], &t.domain);
    }
}

// Derives the type from how the edge is used, so it needs the edges' trim lists to be complete;
// run it after the last newTrim. One use gives Boundary, another use in the same face gives Seam,
// and uses in different faces give Mated, also when there are three or more.
void Brep::setTrimTypeFlags() {
    for (auto& t : trims) {
        if (t.edge < 0) {
            t.type = TrimType::Singular;
            continue;
        }
        if (!inRange(t.edge, edges.size())) {
            t.type = TrimType::Unknown;
            continue;
        }
        const BrepEdge& e = edges[size_t(t.edge)];
        if (e.trims.size() == 1) {
            t.type = TrimType::Boundary;
            continue;
        }
        // Another use of the edge in the same loop (or face) makes a seam.
        bool seam = false;
        // The fallbacks differ, -1 here and -2 below, so that two trims with out-of-range loops
        // are not taken to share a face.
        const int myFace = inRange(t.loop, loops.size()) ? loops[size_t(t.loop)].face : -1;
        for (int oi : e.trims) {
            // Compares addresses to skip the trim itself, since the loop over trims carries no
            // index.
            if (!inRange(oi, trims.size()) || &trims[size_t(oi)] == &t) continue;
            const BrepTrim& o = trims[size_t(oi)];
            const int oFace = inRange(o.loop, loops.size()) ? loops[size_t(o.loop)].face : -2;
            if (o.loop == t.loop || oFace == myFace) seam = true;
        }
        t.type = seam ? TrimType::Seam : TrimType::Mated;
    }
}

// Replaces the stored tolerances with measured gaps, so it belongs at the end of building, when
// curves, loops and vertices are in place. isValid then compares the same gaps with these values.
void Brep::setTolerancesAndFlags() {
    setTrimIsoFlags();
    setTrimTypeFlags();
    // Edge tolerance: how far its curve's ends and the faces' points at the
    // trims' ends stray from the vertices; vertex tolerance: the largest of
    // those gaps at the vertex.
    std::vector<double> vtol(vertices.size(), 0.0);
    // If the curve misses its two vertices by 0.001 and 0.002 and a trim misses the second by
    // 0.003, the edge gets 0.003 and the vertices 0.001 and 0.003, unless another edge raises them
    // further.
    for (auto& e : edges) {
        double tol = 0;
        if (inRange(e.curve3d, curves3d.size()) && curves3d[size_t(e.curve3d)]) {
            const Curve& c = *curves3d[size_t(e.curve3d)];
            for (int end = 0; end < 2; ++end) {
                if (!inRange(e.vertex[end], vertices.size())) continue;
                const Point3 p = c.pointAt(end == 0 ? e.domain.t0 : e.domain.t1);
                const double d = distance(p, vertices[size_t(e.vertex[end])].point);
                tol = std::max(tol, d);
                vtol[size_t(e.vertex[end])] = std::max(vtol[size_t(e.vertex[end])], d);
            }
        }
        for (int ti : e.trims) {
            if (!inRange(ti, trims.size())) continue;
            const BrepTrim& t = trims[size_t(ti)];
            if (!inRange(t.loop, loops.size()) || !inRange(t.curve2d, curves2d.size()) || !curves2d[size_t(t.curve2d)])
                continue;
            const int fi = loops[size_t(t.loop)].face;
            if (!inRange(fi, faces.size())) continue;
            const int si = faces[size_t(fi)].surface;
            if (!inRange(si, surfaces.size()) || !surfaces[size_t(si)]) continue;
            for (int end = 0; end < 2; ++end) {
                if (!inRange(t.vertex[end], vertices.size())) continue;
                // The trim's end is a point in parameter space; its x and y are the surface's u
                // and v, and the surface turns them into the point in space to compare with the
                // vertex.
                const Point3 uv = curves2d[size_t(t.curve2d)]->pointAt(end == 0 ? t.domain.t0 : t.domain.t1);
                const Point3 p = surfaces[size_t(si)]->pointAt(uv.x, uv.y);
                const double d = distance(p, vertices[size_t(t.vertex[end])].point);
                tol = std::max(tol, d);
                vtol[size_t(t.vertex[end])] = std::max(vtol[size_t(t.vertex[end])], d);
            }
        }
        e.tolerance = tol;
    }
    // Overwrites tolerances passed to newVertex; a vertex that no edge or trim gap reached gets 0.
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i].tolerance = vtol[i];
    // With zero here, isValid allows parameter-space gaps between neighbouring trims up to the
    // coincidence floor.
    for (auto& t : trims) t.tolerance[0] = t.tolerance[1] = 0;
}

// --- validity ---

bool Brep::isValid() const {
    // Null slots are tolerated in the pools themselves; the later passes reject one that an edge,
    // trim or face refers to. The passes run in dependency order, so the loop pass can index what
    // the trim pass has already checked.
    for (const auto& c : curves3d)
        if (c && !c->isValid()) return false;
    for (const auto& c : curves2d)
        if (c && !c->isValid()) return false;
    for (const auto& s : surfaces)
        if (s && !s->isValid()) return false;
    if (faces.empty()) return false;

    for (size_t vi = 0; vi < vertices.size(); ++vi) {
        const auto& v = vertices[vi];
        // Written as a negated comparison so that a NaN tolerance fails as well as a negative one.
        if (!v.point.isFinite() || !(v.tolerance >= 0)) return false;
        // Checks the link from vertex to edge; the edge pass checks the way back, so the two lists
        // have to agree.
        for (int ei : v.edges) {
            if (!inRange(ei, edges.size())) return false;
            const BrepEdge& e = edges[size_t(ei)];
            if (e.vertex[0] != int(vi) && e.vertex[1] != int(vi)) return false;
        }
    }

    for (size_t ei = 0; ei < edges.size(); ++ei) {
        const BrepEdge& e = edges[ei];
        if (!inRange(e.curve3d, curves3d.size()) || !curves3d[size_t(e.curve3d)]) return false;
        if (!inRange(e.vertex[0], vertices.size()) || !inRange(e.vertex[1], vertices.size())) return false;
        const Curve& c = *curves3d[size_t(e.curve3d)];
        const Interval cd = c.domain();
        // Room for rounding at the ends of the curve's domain: 1e-9 for a domain of 0 to 1, about
        // 6.3e-9 for 0 to 2 pi.
        const double slack = 1e-9 * std::max(1.0, std::fabs(cd.t0) + std::fabs(cd.t1));
        // The negated test also rejects empty, backward and NaN intervals.
        if (!(e.domain.t0 < e.domain.t1) || e.domain.t0 < cd.t0 - slack || e.domain.t1 > cd.t1 + slack) return false;
        for (int end = 0; end < 2; ++end) {
            const BrepVertex& v = vertices[size_t(e.vertex[end])];
            const Point3 p = c.pointAt(end == 0 ? e.domain.t0 : e.domain.t1);
            // The largest of the three applies, so a loose edge tolerance can cover a tight
            // vertex, and two zero tolerances still leave the floor for rounding.
            const double tol = std::max({e.tolerance, v.tolerance, coincidenceFloor(v.point)});
            if (distance(p, v.point) > tol) return false;
            const auto& ve = v.edges;
            if (std::find(ve.begin(), ve.end(), int(ei)) == ve.end()) return false;
        }
        for (int ti : e.trims)
            if (!inRange(ti, trims.size()) || trims[size_t(ti)].edge != int(ei)) return false;
    }

    for (size_t ti = 0; ti < trims.size(); ++ti) {
        const BrepTrim& t = trims[ti];
        if (!inRange(t.loop, loops.size())) return false;
        if (!inRange(t.curve2d, curves2d.size()) || !curves2d[size_t(t.curve2d)]) return false;
        if (curves2d[size_t(t.curve2d)]->dimension() != 2) return false;
        if (!(t.domain.t0 < t.domain.t1)) return false;
        // The trim must be listed by the loop it names; the loop pass tests the reverse direction.
        const auto& lt = loops[size_t(t.loop)].trims;
        if (std::find(lt.begin(), lt.end(), int(ti)) == lt.end()) return false;
        if (t.edge < 0) {
            // Without an edge the trim has to stay at one vertex. Unknown is accepted too, so that
            // a brep can be checked before its type flags are set.
            if (t.type != TrimType::Singular && t.type != TrimType::Unknown) return false;
            if (!inRange(t.vertex[0], vertices.size()) || t.vertex[0] != t.vertex[1]) return false;
            continue;
        }
        if (!inRange(t.edge, edges.size())) return false;
        const BrepEdge& e = edges[size_t(t.edge)];
        if (std::find(e.trims.begin(), e.trims.end(), int(ti)) == e.trims.end()) return false;
        // The same end swap as in newTrim: a reversed trim starts at the edge's end vertex.
        if (t.vertex[0] != e.vertex[t.reversed3d ? 1 : 0] || t.vertex[1] != e.vertex[t.reversed3d ? 0 : 1])
            return false;
    }

    for (size_t li = 0; li < loops.size(); ++li) {
        const BrepLoop& l = loops[li];
        if (!inRange(l.face, faces.size()) || l.trims.empty()) return false;
        const auto& fl = faces[size_t(l.face)].loops;
        if (std::find(fl.begin(), fl.end(), int(li)) == fl.end()) return false;
        const BrepFace& f = faces[size_t(l.face)];
        // A bad surface index just gives null here and skips the test on the surface; the face
        // pass below rejects it.
        const Surface* srf = inRange(f.surface, surfaces.size()) ? surfaces[size_t(f.surface)].get() : nullptr;
        for (size_t k = 0; k < l.trims.size(); ++k) {
            if (!inRange(l.trims[k], trims.size())) return false;
            const BrepTrim& a = trims[size_t(l.trims[k])];
            if (a.loop != int(li)) return false;
            // The modulo joins the last trim to the first: with four trims, k = 3 gives (3 + 1) %
            // 4 = 0. A loop of a single trim is compared with itself and so must be closed.
            const int nk = l.trims[(k + 1) % l.trims.size()];
            if (!inRange(nk, trims.size())) return false;
            const BrepTrim& b = trims[size_t(nk)];
            if (a.vertex[1] != b.vertex[0]) return false;
            // End to start in parameter space.
            const Point3 pa = curves2d[size_t(a.curve2d)]->pointAt(a.domain.t1);
            // Closure is tested in parameter space as well as by vertex index, because two ends
            // can share a vertex in space and still lie apart in parameters, as on the two sides
            // of a seam.
            const Point3 pb = curves2d[size_t(b.curve2d)]->pointAt(b.domain.t0);
            const double tol = std::max({a.tolerance[1], b.tolerance[0], coincidenceFloor(pa)});
            if (distance(pa, pb) > tol) return false;
            // And on the surface the trim's end sits at its vertex.
            if (srf && inRange(a.vertex[1], vertices.size())) {
                const BrepVertex& v = vertices[size_t(a.vertex[1])];
                const double etol = a.edge >= 0 ? edges[size_t(a.edge)].tolerance : 0;
                const double vtol = std::max({v.tolerance, etol, coincidenceFloor(v.point)});
                if (distance(srf->pointAt(pa.x, pa.y), v.point) > vtol) return false;
            }
        }
    }

    for (size_t fi = 0; fi < faces.size(); ++fi) {
        const BrepFace& f = faces[fi];
        if (!inRange(f.surface, surfaces.size()) || !surfaces[size_t(f.surface)]) return false;
        if (f.loops.empty()) return false;
        for (size_t k = 0; k < f.loops.size(); ++k) {
            if (!inRange(f.loops[k], loops.size()) || loops[size_t(f.loops[k])].face != int(fi)) return false;
            const LoopType lt = loops[size_t(f.loops[k])].type;
            // Inner is refused in first place and Outer after it, which leaves one outer loop at
            // most. Other types, Unknown included, pass in either position.
            if (k == 0 && lt == LoopType::Inner) return false;
            if (k > 0 && lt == LoopType::Outer) return false;
        }
    }
    return true;
}

// --- edits ---

void Brep::flip() {
    // Changes the flags alone; surfaces, loops and trim directions stay as they are, so calling it
    // twice restores the brep.
    for (auto& f : faces) f.reversed = !f.reversed;
}

bool Brep::compact() {
    // A face whose surface index is out of range counts as deleted; so does
    // everything only it used.
    const size_t nf = faces.size(), nl = loops.size(), nt = trims.size(), ne = edges.size(), nv = vertices.size();
    // Works in three steps: mark what is reachable from the live faces downward, number the
    // survivors without gaps, then rebuild the arrays with renumbered links. Indices a caller held
    // before the call may point elsewhere afterwards.
    std::vector<char> faceAlive(nf, 0), loopAlive(nl, 0), trimAlive(nt, 0), edgeAlive(ne, 0), vertAlive(nv, 0);
    std::vector<char> c3Used(curves3d.size(), 0), c2Used(curves2d.size(), 0), sUsed(surfaces.size(), 0);

    // A face on an empty surface slot counts as deleted too.
    for (size_t f = 0; f < nf; ++f)
        faceAlive[f] = inRange(faces[f].surface, surfaces.size()) && surfaces[size_t(faces[f].surface)];
    for (size_t f = 0; f < nf; ++f) {
        if (!faceAlive[f]) continue;
        sUsed[size_t(faces[f].surface)] = 1;
        // The link must hold both ways: a loop listed by this face but naming another is not kept
        // alive by it.
        for (int l : faces[f].loops)
            if (inRange(l, nl) && loops[size_t(l)].face == int(f)) loopAlive[size_t(l)] = 1;
    }
    for (size_t l = 0; l < nl; ++l) {
        if (!loopAlive[l]) continue;
        for (int t : loops[l].trims)
            if (inRange(t, nt) && trims[size_t(t)].loop == int(l)) trimAlive[size_t(t)] = 1;
    }
    for (size_t t = 0; t < nt; ++t) {
        if (!trimAlive[t]) continue;
        const BrepTrim& tr = trims[t];
        // An edge survives if a live trim uses it, so an edge without trims is dropped together
        // with its curve.
        if (inRange(tr.edge, ne)) edgeAlive[size_t(tr.edge)] = 1;
        if (inRange(tr.curve2d, curves2d.size())) c2Used[size_t(tr.curve2d)] = 1;
        for (int v : tr.vertex)
            if (inRange(v, nv)) vertAlive[size_t(v)] = 1;
    }
    for (size_t e = 0; e < ne; ++e) {
        if (!edgeAlive[e]) continue;
        if (inRange(edges[e].curve3d, curves3d.size())) c3Used[size_t(edges[e].curve3d)] = 1;
        // The edge's own ends are marked as well, so they survive even where no trim names them.
        for (int v : edges[e].vertex)
            if (inRange(v, nv)) vertAlive[size_t(v)] = 1;
    }

    // Gives each survivor its new index and the rest -1: flags 1, 0, 1, 1 become 0, -1, 1, 2.
    auto makeMap = [](const std::vector<char>& alive) {
        std::vector<int> m(alive.size(), -1);
        int n = 0;
        for (size_t i = 0; i < alive.size(); ++i)
            if (alive[i]) m[i] = n++;
        return m;
    };
    const auto fMap = makeMap(faceAlive), lMap = makeMap(loopAlive), tMap = makeMap(trimAlive),
               eMap = makeMap(edgeAlive), vMap = makeMap(vertAlive), c3Map = makeMap(c3Used),
               c2Map = makeMap(c2Used), sMap = makeMap(sUsed);
    // An index of -1 stays -1, so singular trims keep having no edge.
    auto mapped = [](const std::vector<int>& m, int i) { return i >= 0 && size_t(i) < m.size() ? m[size_t(i)] : -1; };

    // Moves the used entries over in their old order, which is what makes their new positions
    // match makeMap's numbering. Unused entries are destroyed when the pool is replaced.
    auto compactPool = [](auto& pool, const std::vector<char>& used) {
        std::remove_reference_t<decltype(pool)> out;
        out.reserve(static_cast<size_t>(std::count(used.begin(), used.end(), char(1))));
        for (size_t i = 0; i < pool.size(); ++i)
            if (used[i]) out.push_back(std::move(pool[i]));
        pool = std::move(out);
    };
    compactPool(curves3d, c3Used);
    compactPool(curves2d, c2Used);
    compactPool(surfaces, sUsed);

    std::vector<BrepVertex> nvtx;
    nvtx.reserve(static_cast<size_t>(std::count(vertAlive.begin(), vertAlive.end(), char(1))));
    for (size_t v = 0; v < nv; ++v)
        if (vertAlive[v]) {
            nvtx.push_back(vertices[v]);
            // The old list holds old edge indices; it is refilled below as the surviving edges are
            // added.
            nvtx.back().edges.clear();
        }
    std::vector<BrepEdge> nedg;
    nedg.reserve(static_cast<size_t>(std::count(edgeAlive.begin(), edgeAlive.end(), char(1))));
    for (size_t e = 0; e < ne; ++e) {
        if (!edgeAlive[e]) continue;
        BrepEdge ed = edges[e];
        ed.curve3d = mapped(c3Map, ed.curve3d);
        for (int& v : ed.vertex) v = mapped(vMap, v);
        // Cleared for the same reason and refilled by the trim loop, so dropped trims vanish from
        // the list.
        ed.trims.clear();
        nedg.push_back(std::move(ed));
        const int idx = int(nedg.size()) - 1;
        const auto& back = nedg.back();
        if (back.vertex[0] >= 0) nvtx[size_t(back.vertex[0])].edges.push_back(idx);
        // A closed edge is entered once, as in newEdge.
        if (back.vertex[1] >= 0 && back.vertex[1] != back.vertex[0]) nvtx[size_t(back.vertex[1])].edges.push_back(idx);
    }
    std::vector<BrepTrim> ntrm;
    ntrm.reserve(static_cast<size_t>(std::count(trimAlive.begin(), trimAlive.end(), char(1))));
    for (size_t t = 0; t < nt; ++t) {
        if (!trimAlive[t]) continue;
        BrepTrim tr = trims[t];
        tr.curve2d = mapped(c2Map, tr.curve2d);
        tr.edge = mapped(eMap, tr.edge);
        tr.loop = mapped(lMap, tr.loop);
        for (int& v : tr.vertex) v = mapped(vMap, v);
        ntrm.push_back(tr);
        // Trims are visited after the edges are rebuilt, since the new edge must exist to receive
        // the trim's new index.
        if (tr.edge >= 0) nedg[size_t(tr.edge)].trims.push_back(int(ntrm.size()) - 1);
    }
    std::vector<BrepLoop> nlp;
    nlp.reserve(static_cast<size_t>(std::count(loopAlive.begin(), loopAlive.end(), char(1))));
    for (size_t l = 0; l < nl; ++l) {
        if (!loopAlive[l]) continue;
        BrepLoop lp = loops[l];
        lp.face = mapped(fMap, lp.face);
        std::vector<int> ts;
        // Filters in place order, because the sequence of trims is the path round the loop.
        for (int t : lp.trims)
            if (mapped(tMap, t) >= 0) ts.push_back(mapped(tMap, t));
        lp.trims = std::move(ts);
        nlp.push_back(std::move(lp));
    }
    std::vector<BrepFace> nfc;
    nfc.reserve(static_cast<size_t>(std::count(faceAlive.begin(), faceAlive.end(), char(1))));
    for (size_t f = 0; f < nf; ++f) {
        if (!faceAlive[f]) continue;
        BrepFace fc = faces[f];
        fc.surface = mapped(sMap, fc.surface);
        std::vector<int> ls;
        // Keeping the order also keeps the outer loop first.
        for (int l : fc.loops)
            if (mapped(lMap, l) >= 0) ls.push_back(mapped(lMap, l));
        fc.loops = std::move(ls);
        nfc.push_back(std::move(fc));
    }
    // The old arrays are replaced last, since the loops above read them through their old indices.
    vertices = std::move(nvtx);
    edges = std::move(nedg);
    trims = std::move(ntrm);
    loops = std::move(nlp);
    faces = std::move(nfc);
    return true;
}

}  // namespace gw
