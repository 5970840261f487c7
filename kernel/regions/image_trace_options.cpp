/*
 * Checks the JSON options of a picture trace and copies them into an ImageTraceOptions, returning
 * an empty string on success or the message for the first rule broken. Small readers turn one JSON
 * value into a box, circle or colour and answer false when it does not fit; imageTraceOptions
 * words the complaint. Optional top-level keys that are absent or null keep the value the caller
 * passed in. Fields are written as they are read, so after an error the options may be half
 * filled. The order of the blocks matters: unwrap looks at pixel_mm and origin, and fair overrides
 * smooth.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kernel/regions/image_trace.h"

namespace gw {

using nlohmann::json;

namespace {

// The pointer aims into `object`, so it is good only while that JSON is neither changed nor
// destroyed.
const json* present(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Halves away from zero; clamped first so that a huge value cannot overflow
// the conversion (a box or colour that large is cut off later anyway).
int32_t roundToInt(double v) {
    // NaN is the one value that differs from itself. Clamp would pass it through and lround has no
    // defined result for it, so it becomes 0.
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::lround(std::clamp(v, -1e9, 1e9)));
}

// The exact count is what tells a point (2), a circle or colour (3) and a box (4) apart. An array
// of arrays fails here, which lets callers tell one item from a list of items.
bool numbers(const json& value, std::size_t count) {
    return value.is_array() && value.size() == count &&
           std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_number(); });
}

// The corners are compared after rounding, so a box must still cover a whole pixel: [0.2, 0, 0.4,
// 5] rounds to [0, 0, 0, 5] and is refused. `box` may be written even when the answer is false.
bool box4(const json& value, std::array<int32_t, 4>& box) {
    if (!numbers(value, 4)) return false;
    for (int i = 0; i < 4; ++i) box[i] = roundToInt(value[i].get<double>());
    return box[0] < box[2] && box[1] < box[3];
}

// The count is tested first so that value[2] exists, and the radius test is negated so that NaN
// fails along with zero and negatives. The centre is not rounded and may lie outside the picture.
bool circle3(const json& value, std::array<double, 3>& circle) {
    if (!numbers(value, 3) || !(value[2].get<double>() > 0)) return false;
    for (int i = 0; i < 3; ++i) circle[i] = value[i].get<double>();
    return true;
}

// Gives -1 for anything that is not a hex digit; hexColour tests for a negative value.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes exactly "#rrggbb" in either case; a short "#fff" fails on length. Channel i uses the
// digits at 1 + 2i and 2 + 2i, so "#f4f1ec" gives 15 * 16 + 4 = 244, then 241 and 236.
bool hexColour(const std::string& text, std::array<int32_t, 3>& colour) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (int i = 0; i < 3; ++i) {
        const int hi = hexDigit(text[1 + 2 * i]), lo = hexDigit(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return false;
        colour[i] = hi * 16 + lo;
    }
    return true;
}

// Numbers out of range are pulled in rather than refused: [300, -5, 127.5] becomes [255, 0, 128].
// A string has to be a hex colour; names are not known here.
bool colour(const json& value, std::array<int32_t, 3>& out) {
    if (value.is_string()) return hexColour(value.get<std::string>(), out);
    if (!numbers(value, 3)) return false;
    for (int i = 0; i < 3; ++i) out[i] = std::clamp(roundToInt(value[i].get<double>()), 0, 255);
    return true;
}

// One item, or a non-empty array of them; `single` tells an array that is
// itself one item from a list of items.
template <typename Read, typename Single>
bool readList(const json& value, Single single, Read read) {
    // Asked first because a single item such as [r, g, b] is itself a non-empty array, and its
    // numbers would otherwise be read as three items.
    if (single(value)) return read(value);
    if (!value.is_array() || value.empty()) return false;
    // Stops at the first item `read` refuses; the items before it have already been handed over
    // and stored.
    return std::all_of(value.begin(), value.end(), read);
}

std::string capMessage(const char* key, const char* what) {
    return std::string(key) + " holds at most " + std::to_string(kMaxTraceListEntries) + " " + what;
}

}  // namespace

std::string imageTraceOptions(const json& j, ImageTraceOptions& o) {
    // The tests run left to right and must stay so: operator[] on a const object needs the key to
    // exist, which contains() has just shown.
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string() ||
        j["path"].get<std::string>().empty()) {
        return "missing 'path' (the image file)";
    }
    o.path = j["path"].get<std::string>();

    // An empty answer covers both a key that is absent, which leaves the field alone, and a number
    // that was stored.
    const auto number = [&](const char* key, double& field) -> std::string {
        const json* v = present(j, key);
        if (v == nullptr) return "";
        if (!v->is_number()) return std::string("'") + key + "' must be a number";
        field = v->get<double>();
        return "";
    };
    for (const auto& [key, field] : {std::pair<const char*, double*>{"width", &o.width},
                                     {"height", &o.height},
                                     {"threshold", &o.threshold},
                                     {"min_hole", &o.min_hole},
                                     {"tolerance", &o.tolerance}}) {
        if (std::string m = number(key, *field); !m.empty()) return m;
    }
    // Zero passes here and means not given; the test after pixel_mm asks for at least one of the
    // three sizes to be above zero.
    if (o.width < 0 || o.height < 0) return "width and height must be positive";
    if (std::string m = number("pixel_mm", o.pixel_mm); !m.empty()) return m;
    if (o.pixel_mm < 0) return "pixel_mm must be positive";
    // When several are given, outlineMetal takes pixel_mm first, then width, then height.
    if (o.pixel_mm <= 0 && o.width <= 0 && o.height <= 0) {
        return "set 'width' (or 'height') in mm, the size of the traced piece, or 'pixel_mm', the "
               "picture's scale";
    }
    if (o.threshold <= 0 || o.threshold >= 255) return "threshold must be between 0 and 255";
    if (o.tolerance <= 0) return "tolerance must be positive";

    // An empty array means no crop and leaves o.crop alone; any other value that is not a box is
    // an error.
    if (const json* crop = present(j, "crop"); crop != nullptr && !(crop->is_array() && crop->empty())) {
        std::array<int32_t, 4> box{};
        if (!box4(*crop, box)) {
            return "crop must be [x0, y0, x1, y1] in image pixels, with x1 > x0 and y1 > y0";
        }
        o.crop.assign(box.begin(), box.end());
    }

    if (const json* erase = present(j, "erase")) {
        const std::string message =
            "erase is a list of boxes [x0, y0, x1, y1] (x1 > x0, y1 > y0) and circles [x, y, radius], "
            "in image pixels";
        if (!erase->is_array()) return message;
        // A number in first place makes the whole array one shape: [50, 60, 12] is a circle, while
        // [[50, 60, 12], [0, 0, 40, 30]] is a circle and a box. An empty list is accepted and
        // erases nothing.
        const bool one = !erase->empty() && (*erase)[0].is_number();
        const std::size_t count = one ? 1 : erase->size();
        if (count > kMaxTraceListEntries) return capMessage("erase", "boxes and circles");
        for (std::size_t i = 0; i < count; ++i) {
            const json& shape = one ? *erase : (*erase)[i];
            std::array<double, 3> circle{};
            std::array<int32_t, 4> box{};
            // Circles have three numbers and boxes four, so at most one of the two readers can
            // accept a shape.
            if (circle3(shape, circle)) {
                o.erase_circles.push_back(circle);
            } else if (box4(shape, box)) {
                o.erase_boxes.push_back(box);
            } else {
                return message;
            }
        }
    }

    if (const json* bg = present(j, "background")) {
        std::array<int32_t, 3> c{};
        // A value that is not a string turns into empty text, which matches none of the words and
        // is no colour, so it ends in the message below.
        const std::string text = bg->is_string() ? bg->get<std::string>() : "";
        // hexColour is called for its yes or no; `c` is dropped and the text itself is what gets
        // stored.
        if (text != "auto" && text != "light" && text != "dark" && text != "grid" && !hexColour(text, c)) {
            return "background must be auto, light, dark, grid or a colour like #f4f1ec";
        }
        o.background = text;
    }

    // True means absent or stored, false means the wrong type. Numbers and strings such as 1 or
    // "yes" are refused, not converted.
    const auto flag = [&](const char* key, bool& field) {
        const json* v = present(j, key);
        if (v == nullptr) return true;
        if (!v->is_boolean()) return false;
        field = v->get<bool>();
        return true;
    };
    if (!flag("fill", o.fill)) return "fill must be true or false";
    if (!flag("smooth", o.smooth)) return "smooth must be true or false";

    // Both ends are allowed, and the negated test also refuses NaN. The caller supplies the
    // message, since each one explains its own key.
    const auto ranged = [&](const char* key, double lo, double hi, double& field) {
        const json* v = present(j, key);
        if (v == nullptr) return true;
        if (!v->is_number() || !(v->get<double>() >= lo && v->get<double>() <= hi)) return false;
        field = v->get<double>();
        return true;
    };
    if (!ranged("clean", 0, 2, o.clean)) {
        return "clean is the width (mm, 0 to 2) of drawn lines to take off the outline (0: off)";
    }
    if (!ranged("straight", 0, 1, o.straight)) {
        return "straight is how far (mm, 0 to 1) a stretch may stray from a line to be drawn as one (0: off)";
    }
    if (!ranged("fair", 0, 1, o.fair)) {
        return "fair is how far (mm, 0 to 1) the smooth curves may stray from the trace";
    }
    // Has to follow the reading of both keys: a fair above 0 switches smoothing on even when
    // "smooth" was given as false.
    if (o.fair > 0) o.smooth = true;

    const auto colours = [&](const char* key, std::vector<std::array<int32_t, 3>>& list) -> std::string {
        const json* v = present(j, key);
        if (v == nullptr) return "";
        // [255, 0, 0] is one colour, not a list of three. This is settled before the size limit,
        // which applies to lists and is tested before anything is stored.
        const bool one = v->is_string() || numbers(*v, 3);
        if (!one && v->is_array() && v->size() > kMaxTraceListEntries) return capMessage(key, "colours");
        const bool ok = readList(
            *v, [](const json& x) { return x.is_string() || numbers(x, 3); },
            [&](const json& x) {
                std::array<int32_t, 3> c{};
                if (!colour(x, c)) return false;
                list.push_back(c);
                return true;
            });
        if (!ok) return std::string(key) + " is a colour (\"#rrggbb\" or [r, g, b]) or a list of them";
        return "";
    };
    if (present(j, "color") != nullptr) {
        if (std::string m = colours("color", o.color); !m.empty()) return m;
        if (std::string m = colours("exclude_color", o.exclude_color); !m.empty()) return m;
    }

    if (const json* seed = present(j, "seed")) {
        if (!numbers(*seed, 2) && seed->is_array() && seed->size() > kMaxTraceListEntries) {
            return capMessage("seed", "points");
        }
        const bool ok = readList(
            *seed, [](const json& x) { return numbers(x, 2); },
            [&](const json& x) {
                // Tested again because items of a list reach this reader without passing the
                // single-item test.
                if (!numbers(x, 2)) return false;
                o.seed.push_back({x[0].get<double>(), x[1].get<double>()});
                return true;
            });
        if (!ok) return "seed is an image pixel [x, y] inside the part, or a list of them";
    }
    if (std::string m = number("color_tolerance", o.color_tolerance); !m.empty()) return m;
    if (std::string m = number("bridge", o.bridge); !m.empty()) return m;
    if (o.bridge < 0 || o.bridge > 3) return "bridge is a width in mm, 0 to 3";

    if (const json* mend = present(j, "mend")) {
        if (!numbers(*mend, 3) && mend->is_array() && mend->size() > kMaxTraceListEntries) {
            return capMessage("mend", "circles");
        }
        const bool ok = readList(
            *mend, [](const json& x) { return numbers(x, 3); },
            [&](const json& x) {
                std::array<double, 3> c{};
                if (!circle3(x, c)) return false;
                o.mend.push_back(c);
                return true;
            });
        if (!ok) {
            return "mend is [x, y, radius] in image pixels (where a ring or bail hides the edge), or a "
                   "list of them";
        }
    }
    // fillHoles compares squared distances with the square of this, so a negative value would act
    // like its positive twin.
    if (o.color_tolerance <= 0) return "color_tolerance must be positive";

    if (const json* origin = present(j, "origin")) {
        if (!numbers(*origin, 2)) return "origin is [x, y]: the image pixel placed at `at`";
        o.origin_x = (*origin)[0].get<double>();
        o.origin_y = (*origin)[1].get<double>();
    }

    if (const json* unwrap = present(j, "unwrap")) {
        const std::string message =
            "unwrap is {radius (mm, the band's outside in the picture), tilt (degrees, default 0), "
            "distance (mm from the camera to the band's middle; default far)}, with pixel_mm and origin";
        if (!unwrap->is_object()) return message;
        // Inside unwrap an explicit null is not taken as absent: radius, tilt and distance must be
        // numbers when their keys are there.
        const auto radius = unwrap->find("radius");
        if (radius == unwrap->end() || !radius->is_number() || !(radius->get<double>() > 0)) return message;
        const double r = radius->get<double>();
        double tilt = 0, distance = 0;
        if (const auto t = unwrap->find("tilt"); t != unwrap->end()) {
            if (!t->is_number()) return message;
            tilt = t->get<double>();
        }
        if (const auto d = unwrap->find("distance"); d != unwrap->end()) {
            // A distance of 0 stays reserved for a far camera without perspective. One that is
            // given must exceed the band's diameter: with radius 10, 20 is refused and 20.5
            // accepted.
            if (!d->is_number() || !(d->get<double>() > 2 * r)) return message;
            distance = d->get<double>();
        }
        o.unwrap_radius = r;
        o.unwrap_tilt = tilt;
        o.unwrap_distance = distance;
        // unwrapPoint divides by the cosine of the tilt in the far case, which runs to 0 at 90
        // degrees; at 80 it is still about 0.17.
        if (std::abs(tilt) >= 80) return "unwrap's tilt is under 80 degrees";
        // A negative origin_x stands for no origin, so pixel_mm and origin must have been read
        // before this block.
        if (o.pixel_mm <= 0 || o.origin_x < 0) {
            return "unwrap needs pixel_mm and origin (the pixel where the ring's axis crosses its middle)";
        }
    }

    // False is accepted as off, but true is refused because it names no axis.
    if (const json* sym = present(j, "symmetric"); sym != nullptr && *sym != json(false)) {
        const std::string text = sym->is_string() ? sym->get<std::string>() : "";
        if (text != "x" && text != "y" && text != "xy") {
            return "symmetric must be x (left and right mirrored), y or xy";
        }
        o.symmetric = text;
    }
    if (const json* pieces = present(j, "pieces")) {
        const std::string text = pieces->is_string() ? pieces->get<std::string>() : "";
        if (text != "largest" && text != "all" && text != "inner") {
            return "pieces must be largest, all or inner (every piece clear of the crop's edge)";
        }
        o.pieces = text;
    }
    return "";
}

}  // namespace gw
