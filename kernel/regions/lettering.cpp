#include "kernel/regions/lettering.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <utility>

#include "kernel/base/utf8.h"
#include "kernel/regions/path_builder.h"

namespace gw {

namespace {

// Elements one call may produce; a long text in a complex font stays far
// below it, a hostile one is stopped before it eats the memory.
constexpr std::size_t kMaxElements = 4000000;
// Names read from fonts are cut here, as untrusted fonts may carry anything.
constexpr std::size_t kMaxNameBytes = 512;
// Sizes beyond this would carry the lettering off the polygon grid.
constexpr double kMaxSetting = 1e6;
constexpr double kMaxCoordinate = 1e9;

// ---------------------------------------------------------------------------
// Font lookup and registration.
//
// The font configuration is the one piece of state shared by the whole
// process: registering a file changes it, every lookup reads it. Lookups
// share the lock, registration takes it alone.

std::shared_mutex& fontMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

// Files registered so far, so a file named again is not scanned again
// (the configuration would otherwise grow with every call).
std::set<std::string>& registeredFiles() {
    static std::set<std::string> files;
    return files;
}

struct FontRef {
    std::string file;
    int index = 0;
    bool operator<(const FontRef& o) const { return std::tie(file, index) < std::tie(o.file, o.index); }
    bool operator==(const FontRef& o) const = default;
};

std::optional<FontRef> refFromPattern(FcPattern* pattern) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    int index = 0;
    if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    return FontRef{reinterpret_cast<const char*>(file), index};
}

// Every scalable font whose `object` (PostScript or full name) equals
// `name`; the first by file and index, so the choice does not depend on
// the order fontconfig scanned the folders in.
std::optional<FontRef> listFirst(const char* object, const std::string& name) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::optional<FontRef> best;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            if (auto ref = refFromPattern(set->fonts[i]); ref && (!best || *ref < *best)) best = ref;
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return best;
}

// The best match for a family name, with an optional character the font
// must hold and an optional weight. A family the system lacks matches a
// substitute, as the system's own text layout would.
std::optional<FontRef> matchFamily(const std::string& family, std::optional<char32_t> mustHold,
                                   std::optional<int> weight = std::nullopt) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (weight) FcPatternAddInteger(pattern, FC_WEIGHT, *weight);
    FcCharSet* chars = nullptr;
    if (mustHold) {
        chars = FcCharSetCreate();
        FcCharSetAddChar(chars, *mustHold);
        FcPatternAddCharSet(pattern, FC_CHARSET, chars);
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::optional<FontRef> ref;
    if (match) {
        FcCharSet* held = nullptr;
        const bool holds = !mustHold || (FcPatternGetCharSet(match, FC_CHARSET, 0, &held) == FcResultMatch &&
                                         held && FcCharSetHasChar(held, *mustHold));
        if (holds) ref = refFromPattern(match);
        FcPatternDestroy(match);
    }
    if (chars) FcCharSetDestroy(chars);
    FcPatternDestroy(pattern);
    return ref;
}

// The weight a font name asks for by its last weight word ("Arial Black",
// "Futura-Bold", "Avenir Next Demi Bold"), in fontconfig's scale, and the
// name without its weight words. No weight when the name has none.
struct NamedWeight {
    std::optional<int> weight;
    std::string family;
};

NamedWeight namedWeight(const std::string& name) {
    static const std::map<std::string, int> kWeights = {
        {"thin", FC_WEIGHT_THIN},           {"hairline", FC_WEIGHT_THIN},
        {"extralight", FC_WEIGHT_EXTRALIGHT}, {"ultralight", FC_WEIGHT_EXTRALIGHT},
        {"light", FC_WEIGHT_LIGHT},         {"regular", FC_WEIGHT_REGULAR},
        {"normal", FC_WEIGHT_REGULAR},      {"book", FC_WEIGHT_BOOK},
        {"medium", FC_WEIGHT_MEDIUM},       {"semibold", FC_WEIGHT_SEMIBOLD},
        {"demibold", FC_WEIGHT_DEMIBOLD},   {"demi", FC_WEIGHT_DEMIBOLD},
        {"bold", FC_WEIGHT_BOLD},           {"extrabold", FC_WEIGHT_EXTRABOLD},
        {"ultrabold", FC_WEIGHT_ULTRABOLD}, {"black", FC_WEIGHT_BLACK},
        {"heavy", FC_WEIGHT_HEAVY},         {"extrablack", FC_WEIGHT_EXTRABLACK},
        {"ultrablack", FC_WEIGHT_ULTRABLACK},
    };
    std::vector<std::string> words;
    std::string word;
    for (char c : name + ' ') {
        if (c == ' ' || c == '-' || c == '_') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    NamedWeight out;
    std::vector<bool> isWeight(words.size(), false);
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string w = lower(words[i]);
        // "Extra Bold", "Semi Bold": a prefix word joined to the next.
        if (i > 0 && !isWeight[i - 1]) {
            if (auto it = kWeights.find(lower(words[i - 1]) + w); it != kWeights.end()) {
                out.weight = it->second;
                isWeight[i - 1] = isWeight[i] = true;
                continue;
            }
        }
        if (auto it = kWeights.find(w); it != kWeights.end()) {
            out.weight = it->second;
            isWeight[i] = true;
        }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (isWeight[i]) continue;
        if (!out.family.empty()) out.family.push_back(' ');
        out.family += words[i];
    }
    return out;
}

// Whether any installed scalable font has this family name.
bool familyInstalled(const std::string& family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    const bool found = set && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

// The heaviest upright face of normal width of a family; of equally heavy
// ones the first by file and index.
std::optional<FontRef> heaviestFace(const char* family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::optional<FontRef> best;
    int bestWeight = -1;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            int weight = FC_WEIGHT_REGULAR;
            if (FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight) != FcResultMatch) weight = FC_WEIGHT_REGULAR;
            auto ref = refFromPattern(set->fonts[i]);
            if (ref && (weight > bestWeight || (weight == bestWeight && *ref < *best))) {
                best = ref;
                bestWeight = weight;
            }
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return best;
}

// Sans families that stand in for a missing heavy face, in this order:
// DejaVu Sans Bold has the heavier strokes, nearer a black face's.
constexpr const char* kHeavySans[] = {"DejaVu Sans", "Liberation Sans"};

// A font by PostScript name, then by full name ("DejaVu Sans Bold"), then
// by family at the weight its name asks for. A family the system lacks is
// replaced: a heavy request by the heaviest face of an installed sans
// family (regular letters cast far thinner than the black ones asked
// for), any other by fontconfig's substitute at the asked weight.
std::optional<FontRef> findFont(const std::string& name) {
    std::shared_lock lock(fontMutex());
    if (auto ref = listFirst(FC_POSTSCRIPT_NAME, name)) return ref;
    if (auto ref = listFirst(FC_FULLNAME, name)) return ref;
    const NamedWeight asked = namedWeight(name);
    if (familyInstalled(name)) return matchFamily(name, std::nullopt, asked.weight);
    if (!asked.weight) return matchFamily(name, std::nullopt);
    if (!asked.family.empty() && familyInstalled(asked.family)) return matchFamily(asked.family, std::nullopt, asked.weight);
    if (*asked.weight >= FC_WEIGHT_DEMIBOLD) {
        for (const char* family : kHeavySans)
            if (auto ref = heaviestFace(family)) return ref;
        if (auto ref = matchFamily("sans-serif", std::nullopt, asked.weight)) return ref;
    }
    return matchFamily(name, std::nullopt, asked.weight);
}

std::optional<FontRef> findFallback(const std::string& family, char32_t c) {
    std::shared_lock lock(fontMutex());
    return matchFamily(family, c);
}

void registerFontFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    const std::string key = ec ? path : canonical.string();
    std::unique_lock lock(fontMutex());
    if (!registeredFiles().insert(key).second) return;
    // The answer is ignored: the font was read already, and a failed
    // registration only means later calls cannot name it.
    FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(key.c_str()));
}

// ---------------------------------------------------------------------------
// Fonts opened for one call. FreeType faces are not safe to share between
// threads, so every call has its own library and faces.

struct FreeTypeLibrary {
    FT_Library library = nullptr;
    FreeTypeLibrary() {
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    ~FreeTypeLibrary() {
        if (library) FT_Done_FreeType(library);
    }
    FreeTypeLibrary(const FreeTypeLibrary&) = delete;
    FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
};

struct OpenFont {
    FontRef ref;
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
    double toSize100 = 1;  // font units to units of the font at size 100

    OpenFont() = default;
    OpenFont(const OpenFont&) = delete;
    OpenFont& operator=(const OpenFont&) = delete;
    ~OpenFont() {
        if (shaper) hb_font_destroy(shaper);
        if (face) FT_Done_Face(face);
    }
};

std::string cutName(const char* s) {
    if (!s) return {};
    std::string name(s);
    if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
    return name;
}

std::unique_ptr<OpenFont> openFont(FT_Library library, const FontRef& ref) {
    auto font = std::make_unique<OpenFont>();
    font->ref = ref;
    if (FT_New_Face(library, ref.file.c_str(), ref.index, &font->face) != 0) {
        font->face = nullptr;
        return nullptr;
    }
    if (!FT_IS_SCALABLE(font->face) || font->face->units_per_EM == 0) return nullptr;
    font->toSize100 = 100.0 / font->face->units_per_EM;

    hb_blob_t* blob = hb_blob_create_from_file_or_fail(ref.file.c_str());
    if (!blob) return nullptr;
    // The low 16 bits pick the face in a collection, the high ones a named
    // instance of a variable font.
    hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(ref.index) & 0xFFFFu);
    hb_blob_destroy(blob);
    font->shaper = hb_font_create(face);
    hb_face_destroy(face);
    const int upem = static_cast<int>(font->face->units_per_EM);
    hb_font_set_scale(font->shaper, upem, upem);
    if (const unsigned instance = static_cast<unsigned>(ref.index) >> 16; instance > 0) {
        hb_font_set_var_named_instance(font->shaper, instance - 1);
    }
    return font;
}

// The cap height at size 100. Older fonts (DejaVu among them) leave it out
// of their metrics table; then the top of the unhinted H stands in, as
// lettering measured in cap height should not shrink with the table's
// version. 70 when neither is there.
double capHeight100(const OpenFont& font) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(font.face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->version >= 2 && os2->sCapHeight > 0) {
        return os2->sCapHeight * font.toSize100;
    }
    const FT_UInt h = FT_Get_Char_Index(font.face, 'H');
    if (h != 0 && FT_Load_Glyph(font.face, h, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        font.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox box;
        FT_Outline_Get_CBox(&font.face->glyph->outline, &box);
        if (box.yMax > 0) return box.yMax * font.toSize100;
    }
    return 70;
}

// ---------------------------------------------------------------------------
// Text.

// Decodes one line; nullopt when it is not valid UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included).
std::optional<std::u32string> decodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto [c, length] = utf8CodePointAt(s, i);
        if (length == 0) return std::nullopt;
        out.push_back(c);
        i += length;
    }
    return out;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

struct Collector {
    std::vector<TextElement>* out;
    double x = 0, y = 0;  // glyph origin, size-100 units
    double k = 1;         // font units to size-100 units

    Point2 at(const FT_Vector* v) const { return {x + v->x * k, y + v->y * k}; }
    void closeIfOpen() {
        if (!out->empty() && out->back().kind != 4) out->push_back({4, {}, {}, {}});
    }
};

int onMove(const FT_Vector* to, void* user) {
    auto* c = static_cast<Collector*>(user);
    c->closeIfOpen();
    c->out->push_back({0, c->at(to), {}, {}});
    return 0;
}
int onLine(const FT_Vector* to, void* user) {
    auto* c = static_cast<Collector*>(user);
    c->out->push_back({1, c->at(to), {}, {}});
    return 0;
}
int onConic(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* c = static_cast<Collector*>(user);
    c->out->push_back({2, c->at(control), c->at(to), {}});
    return 0;
}
int onCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* c = static_cast<Collector*>(user);
    c->out->push_back({3, c->at(c1), c->at(c2), c->at(to)});
    return 0;
}

// The glyph's path at the origin in size-100 units, each contour ending
// with a close as the system's glyph paths do.
std::vector<TextElement> glyphPath(const OpenFont& font, unsigned glyph) {
    std::vector<TextElement> path;
    if (FT_Load_Glyph(font.face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return path;
    if (font.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return path;
    FT_Outline_Funcs funcs{};
    funcs.move_to = onMove;
    funcs.line_to = onLine;
    funcs.conic_to = onConic;
    funcs.cubic_to = onCubic;
    Collector collector{&path, 0, 0, font.toSize100};
    FT_Outline_Decompose(&font.face->glyph->outline, &funcs, &collector);
    if (!path.empty()) collector.closeIfOpen();
    return path;
}

// Draws one element into the builder, as the outline of a text is drawn.
void drawElement(PathBuilder& builder, const TextElement& e) {
    switch (e.kind) {
        case 0: builder.moveTo(e.p0); break;
        case 1: builder.lineTo(e.p0); break;
        case 2: builder.quadTo(e.p0, e.p1); break;
        case 3: builder.cubicTo(e.p0, e.p1, e.p2); break;
        case 4:
            builder.close();
            builder.pen = builder.start;
            break;
        default: break;
    }
}

struct GlyphPath {
    std::vector<TextElement> elements;  // at the origin, size-100 units
    std::size_t points = 0;             // outline points it flattens to at the text's size
};

struct Layout {
    FreeTypeLibrary ft;
    std::vector<std::unique_ptr<OpenFont>> fonts;  // [0] is the requested font
    std::map<char32_t, std::size_t> fallbackFor;
    std::string family;  // the requested name, asked again for fallbacks
    // Glyph paths at the origin by (font, glyph): a text repeats few glyphs
    // many times, and loading and decomposing each again is most of its cost.
    std::map<std::pair<std::size_t, unsigned>, GlyphPath> glyphs;
    // When set, the outline points the laid glyphs will flatten to are
    // counted (size-100 units to millimetres by `scale`), and laying stops
    // once they pass the bound: a hostile text is refused before its
    // elements fill the memory.
    std::size_t pointBound = 0;
    double scale = 1;
    std::size_t points = 0;
    bool countOnly = false;  // count the points, append nothing
    bool tooManyPoints() const { return pointBound != 0 && points > pointBound; }
    // Where each character cluster of the line being laid starts in its
    // elements, and the cluster (first character's index) of the last one.
    std::vector<std::size_t> clusterStarts;
    std::optional<unsigned> lastCluster;

    // Appends the glyph's path at (x, y) in size-100 units; `cluster` is
    // the index of the first character the glyph draws.
    void appendGlyph(std::size_t fontIndex, unsigned glyph, unsigned cluster, double x, double y,
                     std::vector<TextElement>& out) {
        auto it = glyphs.find({fontIndex, glyph});
        if (it == glyphs.end()) {
            GlyphPath path{glyphPath(*fonts[fontIndex], glyph), 0};
            if (pointBound != 0) {
                PathBuilder builder;
                builder.scale = scale;
                for (const TextElement& e : path.elements) drawElement(builder, e);
                builder.close();
                path.points = builder.pointCount;
            }
            it = glyphs.emplace(std::pair{fontIndex, glyph}, std::move(path)).first;
        }
        points += it->second.points;
        if (countOnly || tooManyPoints()) return;
        if (!it->second.elements.empty() && lastCluster != cluster) {
            clusterStarts.push_back(out.size());
            lastCluster = cluster;
        }
        for (TextElement e : it->second.elements) {
            // Only the points the element uses move; the others stay zero.
            if (e.kind <= 3) e.p0 = {e.p0.x + x, e.p0.y + y};
            if (e.kind == 2 || e.kind == 3) e.p1 = {e.p1.x + x, e.p1.y + y};
            if (e.kind == 3) e.p2 = {e.p2.x + x, e.p2.y + y};
            out.push_back(e);
        }
    }

    // The font to draw c with: the requested one when it holds c, else a
    // fallback that does, else the requested one (its missing-glyph box).
    std::size_t fontFor(char32_t c) {
        if (isControl(c) || FT_Get_Char_Index(fonts[0]->face, c) != 0) return 0;
        if (auto it = fallbackFor.find(c); it != fallbackFor.end()) return it->second;
        std::size_t chosen = 0;
        if (auto ref = findFallback(family, c)) {
            auto it = std::find_if(fonts.begin(), fonts.end(), [&](const auto& f) { return f->ref == *ref; });
            if (it != fonts.end()) {
                chosen = static_cast<std::size_t>(it - fonts.begin());
            } else if (auto font = openFont(ft.library, *ref)) {
                fonts.push_back(std::move(font));
                chosen = fonts.size() - 1;
            }
        }
        fallbackFor.emplace(c, chosen);
        return chosen;
    }
};

// Shapes one run of characters in one font and appends its glyphs;
// `pen` (size-100 units) moves along. `tracking100` follows every character.
// Stops once `out` holds more than `limit` elements.
void layRun(Layout& layout, std::size_t fontIndex, const std::u32string& chars, std::size_t begin,
            std::size_t end, double tracking100, double& pen, std::vector<TextElement>& out, std::size_t limit) {
    const OpenFont& font = *layout.fonts[fontIndex];
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_codepoints(buffer, reinterpret_cast<const hb_codepoint_t*>(chars.data()),
                             static_cast<int>(chars.size()), static_cast<unsigned>(begin),
                             static_cast<int>(end - begin));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font.shaper, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);

    // Characters per cluster, so that tracking follows each character even
    // where several became one glyph.
    std::vector<unsigned> starts;
    starts.reserve(count + 1);
    for (unsigned i = 0; i < count; ++i) starts.push_back(info[i].cluster);
    starts.push_back(static_cast<unsigned>(end));
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    std::set<unsigned> tracked;
    for (unsigned i = 0; i < count && out.size() <= limit && !layout.tooManyPoints(); ++i) {
        const double x = pen + pos[i].x_offset * font.toSize100;
        const double y = pos[i].y_offset * font.toSize100;
        const char32_t c = chars[info[i].cluster];
        if (!(info[i].codepoint == 0 && isControl(c))) layout.appendGlyph(fontIndex, info[i].codepoint, info[i].cluster, x, y, out);
        pen += pos[i].x_advance * font.toSize100;
        if (tracking100 != 0 && tracked.insert(info[i].cluster).second) {
            const auto next = std::upper_bound(starts.begin(), starts.end(), info[i].cluster);
            pen += tracking100 * (*next - info[i].cluster);
        }
    }
    hb_buffer_destroy(buffer);
}

std::string checkSetting(const char* key, double value) {
    if (!std::isfinite(value)) return std::string("'") + key + "' must be a finite number";
    if (std::fabs(value) > kMaxSetting) return std::string("'") + key + "' is too large (at most 1000000)";
    return {};
}

// `pointBound`, when not 0, refuses a text whose outline would flatten to
// more points than that.
TextPathsResult layoutText(const std::string& text, const std::string& fontName,
                           const std::optional<FontRef>& fontFile, double height, double tracking,
                           double lineSpacing, const std::string& align, std::size_t pointBound = 0) {
    TextPathsResult result;
    if (text.empty()) {
        result.error = "text is empty";
        return result;
    }
    if (text.size() > kMaxTextBytes) {
        result.error = "text is too long (at most " + std::to_string(kMaxTextBytes) + " bytes)";
        return result;
    }
    for (const auto& [key, value] : {std::pair{"height", height}, std::pair{"tracking", tracking},
                                     std::pair{"line_spacing", lineSpacing}}) {
        if (std::string message = checkSetting(key, value); !message.empty()) {
            result.error = std::move(message);
            return result;
        }
    }

    Layout layout;
    layout.family = fontName.empty() ? kDefaultFont : fontName;
    if (!layout.ft.library) {
        result.error = "font not available";
        return result;
    }
    const std::optional<FontRef> ref = fontFile ? fontFile : findFont(layout.family);
    std::unique_ptr<OpenFont> primary = ref ? openFont(layout.ft.library, *ref) : nullptr;
    if (!primary) {
        result.error = "font not available";
        return result;
    }
    const std::string family = cutName(primary->face->family_name);
    const std::string postScript = cutName(FT_Get_Postscript_Name(primary->face));
    result.font = family + " (" + postScript + ")";
    layout.fonts.push_back(std::move(primary));

    const double scale = height / capHeight100(*layout.fonts[0]);
    const double tracking100 = scale != 0 ? tracking / scale : 0;
    layout.scale = scale;
    layout.pointBound = pointBound;

    // Lays every line; false, with the error set, when the text passes a bound.
    auto layLines = [&]() -> bool {
        std::size_t lineStart = 0;
        for (int line = 0;; ++line) {
            const std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
            const std::string_view bytes(text.data() + lineStart, lineEnd - lineStart);
            if (auto chars = decodeUtf8(bytes); chars && !chars->empty()) {
                std::vector<TextElement> elements;
                layout.clusterStarts.clear();
                layout.lastCluster.reset();
                double pen = 0;
                std::size_t runStart = 0;
                std::size_t runFont = layout.fontFor((*chars)[0]);
                for (std::size_t i = 1; i <= chars->size(); ++i) {
                    const std::size_t f = i < chars->size() ? layout.fontFor((*chars)[i]) : runFont + 1;
                    if (f != runFont) {
                        layRun(layout, runFont, *chars, runStart, i, tracking100, pen, elements,
                               kMaxElements - result.elements.size());
                        runStart = i;
                        runFont = f;
                    }
                    if (layout.tooManyPoints()) {
                        result.elements.clear();
                        result.clusterStarts.clear();
                        result.error = "text makes more than " + std::to_string(pointBound) + " outline points";
                        return false;
                    }
                    if (result.elements.size() + elements.size() > kMaxElements) {
                        result.elements.clear();
                        result.clusterStarts.clear();
                        result.error = "text makes more than " + std::to_string(kMaxElements) + " outline elements";
                        return false;
                    }
                }
                const double width = pen;
                const double dx = align == "left" ? 0 : align == "right" ? -scale * width : -0.5 * scale * width;
                const double dy = -(height * lineSpacing * 1.35 * line);
                auto place = [&](Point2& p) { p = {scale * p.x + dx, scale * p.y + dy}; };
                for (TextElement& e : elements) place(e.p0), place(e.p1), place(e.p2);
                for (std::size_t start : layout.clusterStarts) result.clusterStarts.push_back(result.elements.size() + start);
                if (result.elements.empty())
                    result.elements = std::move(elements);
                else
                    result.elements.insert(result.elements.end(), elements.begin(), elements.end());
            }
            if (lineEnd >= text.size()) break;
            lineStart = lineEnd + 1;
        }
        return true;
    };
    // With a bound on outline points, a first pass only counts them, so a
    // text past it is refused before any of its elements is made.
    if (pointBound != 0) {
        layout.countOnly = true;
        if (!layLines()) return result;
        layout.countOnly = false;
        layout.pointBound = 0;
    }
    layLines();
    return result;
}

bool endsWith(const std::string& s, const char* suffix) {
    const std::string_view sv(suffix);
    return s.size() >= sv.size() && s.compare(s.size() - sv.size(), sv.size(), sv) == 0;
}

std::string lowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string lettersAndDigits(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

}  // namespace

bool namesFontFile(const std::string& font) {
    const std::string lower = lowerAscii(font);
    return lower.size() >= 5 && (endsWith(lower, ".ttf") || endsWith(lower, ".otf") || endsWith(lower, ".ttc") ||
                                 endsWith(lower, ".otc"));
}

TextPathsResult textPathsLayout(const std::string& text, const std::string& font, double height,
                                double tracking, double lineSpacing, const std::string& align) {
    return layoutText(text, font, std::nullopt, height, tracking, lineSpacing, align);
}

namespace {

TextPathsResult pathsOf(const std::string& text, const std::string& font, double height, double tracking,
                        double lineSpacing, const std::string& align, std::size_t pointBound) {
    const std::string lower = lowerAscii(font);
    const bool dfont = lower.size() >= 7 && endsWith(lower, ".dfont");
    const bool file = namesFontFile(font);
    if (!dfont && !file) return layoutText(text, font, std::nullopt, height, tracking, lineSpacing, align, pointBound);

    TextPathsResult result;
    const std::string noFont = "no font in " + font + " (a .ttf or .otf font file)";
    if (dfont) {
        // Suitcase fonts live in a resource fork this platform does not keep.
        result.error = noFont + "; .dfont suitcases are not supported";
        return result;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(font, ec)) {
        result.error = noFont;
        return result;
    }
    std::string postScript;
    {
        FreeTypeLibrary ft;
        FT_Face face = nullptr;
        if (ft.library && FT_New_Face(ft.library, font.c_str(), 0, &face) == 0) {
            postScript = cutName(FT_Get_Postscript_Name(face));
            FT_Done_Face(face);
        }
    }
    if (postScript.empty()) {
        result.error = noFont;
        return result;
    }
    registerFontFile(font);
    // The file's first font is drawn from the file itself: the name alone
    // could pick an installed font that happens to share it.
    return layoutText(text, postScript, FontRef{font, 0}, height, tracking, lineSpacing, align, pointBound);
}

}  // namespace

TextPathsResult textPaths(const std::string& text, const std::string& font, double height,
                          double tracking, double lineSpacing, const std::string& align) {
    return pathsOf(text, font, height, tracking, lineSpacing, align, 0);
}

TextOutlineResult textOutline(const std::string& text, const std::string& font, double height,
                              double tracking, double lineSpacing, const std::string& align,
                              double centreX, double centreY) {
    TextOutlineResult result;
    if (!std::isfinite(centreX) || !std::isfinite(centreY) || std::fabs(centreX) > kMaxSetting ||
        std::fabs(centreY) > kMaxSetting) {
        result.error = "'at' must be finite numbers of at most 1000000";
        return result;
    }
    TextPathsResult paths = pathsOf(text, font, height, tracking, lineSpacing, align, PathBuilder::kMaxPoints);
    result.font = paths.font;
    if (!paths.error.empty()) {
        result.error = paths.error;
        return result;
    }

    PathBuilder builder;
    builder.tolerance = 0.004;
    builder.scale = 1;
    // The first loop of each character cluster, so each cluster's own
    // loops can be told apart after the union.
    std::vector<std::size_t> clusterLoops;
    clusterLoops.reserve(paths.clusterStarts.size());
    std::size_t nextCluster = 0;
    for (std::size_t i = 0; i < paths.elements.size(); ++i) {
        const TextElement& e = paths.elements[i];
        if (nextCluster < paths.clusterStarts.size() && paths.clusterStarts[nextCluster] == i) {
            builder.close();
            clusterLoops.push_back(builder.loops.size());
            ++nextCluster;
        }
        drawElement(builder, e);
        if (builder.overflow) {
            result.error = "text makes more than " + std::to_string(PathBuilder::kMaxPoints) + " outline points";
            return result;
        }
    }
    builder.close();
    for (const Loop2& loop : builder.loops) {
        for (const Point2& p : loop) {
            if (!(std::fabs(p.x) <= kMaxCoordinate && std::fabs(p.y) <= kMaxCoordinate)) {
                result.error = "lettering reaches beyond 1e9 mm";
                return result;
            }
        }
    }

    Region region = regionFromPaths(builder.loops, false);
    if (region.empty()) {
        result.error = "text produced no outlines (font missing glyphs?)";
        return result;
    }
    double minX, minY, maxX, maxY;
    region.bounds(minX, minY, maxX, maxY);
    const double dx = centreX - (minX + maxX) / 2, dy = centreY - (minY + maxY) / 2;
    for (Loop2& loop : region.paths) {
        for (Point2& p : loop) p = {p.x + dx, p.y + dy};
    }
    result.region = std::move(region);
    clusterLoops.push_back(builder.loops.size());
    for (std::size_t k = 0; k + 1 < clusterLoops.size(); ++k) {
        Loops2 loops(builder.loops.begin() + static_cast<std::ptrdiff_t>(clusterLoops[k]),
                     builder.loops.begin() + static_cast<std::ptrdiff_t>(clusterLoops[k + 1]));
        if (loops.empty()) continue;
        for (Loop2& loop : loops)
            for (Point2& p : loop) p = {p.x + dx, p.y + dy};
        result.clusters.push_back(std::move(loops));
    }
    return result;
}

std::string fontSubstitutionWarning(const std::string& requested, const std::string& used) {
    const std::string shown = requested.empty() ? kDefaultFont : requested;
    const std::string want = lettersAndDigits(shown);
    if (want.empty() || lettersAndDigits(used).find(want) != std::string::npos) return {};
    return "font '" + shown + "' is not installed; used " + used;
}

}  // namespace gw
