/*
 * Turns command-line options into what the picture tools take, runs them and prints their JSON
 * results. The measuring commands pass options on as loosely typed JSON through picture_arguments,
 * while compare reads its own into a typed structure with compare_options. compare_with is
 * compare_reading with the ordinary loading put in front. compare_reading does the cheap checks
 * before it makes the renderer, and writes the picture before it prints, so a printed result means
 * the picture was written.
 */
#include "apps/vorlik/picture_commands.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "apps/vorlik/ascii_text.h"
#include "apps/vorlik/cli.h"
#include "kernel/base/file_output.h"
#include "render/compare_measure.h"
#include "render/picture_header.h"
#include "render/render_files.h"
#include "render/spec_picture.h"

namespace vorlik {

namespace {

using vorlik_engine::Error;
namespace cmp = vorlik_render::compare;

// An unsigned decimal of at most `max`, an optional leading "+", nothing else.
std::optional<uint64_t> whole(std::string_view s, uint64_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Looks for a digit after the one "+" is gone, so "++5" and "-5" are refused.
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end check refuses trailing text such as "12px", and the error code catches numbers too
    // large for 64 bits. With a `max` of 255, "+255" gives 255 and "256" gives nothing.
    if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
    return v;
}

// The text as it is, as a finite 64-bit number.
std::optional<double> decimal(std::string_view s) {
    // std::from_chars does not accept a leading "+", so it is taken off first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // std::from_chars reads "inf" and "nan" as numbers, which is why the value must also be
    // finite.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Splits at every separator and keeps empty pieces, so "10, 20," gives "10", "20" and "", and an
// empty text gives one empty piece. The pieces point into `text`, which must outlive them.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        out.push_back(trimmed_ascii(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

nlohmann::json optionValue(const std::string& text) {
    nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
    if (!v.is_discarded()) return v;
    // A bare 10,20 is not one JSON value but becomes the list [10,20] here. An empty text becomes
    // an empty list, and a word such as red fails both readings and stays a string.
    v = nlohmann::json::parse("[" + text + "]", nullptr, false);
    if (!v.is_discarded()) return v;
    return text;
}

}  // namespace

nlohmann::json picture_arguments(const Args& args, std::span<const std::string_view> keys) {
    // Without a positional word "picture" is an empty string rather than absent, so
    // run_picture_spec can read it as a string without a check.
    nlohmann::json out{{"picture", args.positional.empty() ? std::string() : args.positional[0]}};
    for (std::string_view key : keys)
        if (auto text = args.opt(key)) out[std::string(key)] = optionValue(*text);
    return out;
}

vorlik_engine::Result<cmp::CompareOptions> compare_options(const Args& args) {
    cmp::CompareOptions o;
    if (!args.opt("reference")) return Error{"compare needs --reference <picture>"};
    if (auto crop = args.opt("crop")) {
        std::vector<uint32_t> n;
        for (std::string_view piece : pieces(*crop, ','))
            if (auto v = whole(piece, std::numeric_limits<uint32_t>::max())) n.push_back(uint32_t(*v));
        if (n.size() != 4) return Error{"--crop is x,y,width,height in the picture's pixels"};
        o.crop = cmp::Rect{n[0], n[1], n[2], n[3]};
    }
    o.view = args.opt("view").value_or("top");
    if (auto t = args.opt("threshold"))
        if (auto v = whole(*t, 255)) o.threshold = uint8_t(*v);
    auto background = cmp::grid_option(args.opt("background"));
    if (!background) return background.error();
    o.background = background.value();
    if (auto f = args.opt("fill_thin")) o.fill_thin = decimal(*f);
    if (auto ignore = args.opt("ignore")) {
        // ignore_option takes a pointer to JSON, so the option's text is wrapped as a JSON string
        // that lives through the call.
        const nlohmann::json text = *ignore;
        auto rects = cmp::ignore_option(&text);
        if (!rects) return rects.error();
        o.ignore = std::move(rects.value());
    }
    // The origin is looked at only when a scale is given, and then it is required: a scale alone
    // does not say where the model lies in the picture.
    if (auto scale = args.opt("mm_per_px")) {
        const auto v = decimal(*scale);
        if (!v) return Error{"--mm_per_px is a number"};
        if (*v <= 0) return Error{"--mm_per_px is a number above 0"};
        o.mm_per_px = *v;
        std::vector<double> origin;
        if (auto text = args.opt("origin"))
            for (std::string_view piece : pieces(*text, ','))
                if (auto d = decimal(piece)) origin.push_back(*d);
        if (origin.size() != 2)
            return Error{"--mm_per_px needs --origin x,y: where the model's origin is in the picture (pixels)"};
        o.origin_x = origin[0];
        o.origin_y = origin[1];
    }
    return o;
}

std::string compare_picture_name(const std::filesystem::path& input, std::string_view view) {
    std::string part(view);
    // "az:30,el:25" becomes "az_30_el_25" before safe_file_part sees it.
    for (char& c : part)
        if (c == ',' || c == ':') c = '_';
    return stem(input) + "_compare_" + safe_file_part(part) + ".png";
}

int compare_with(const Args& args, const RenderMaker& make_render) {
    return compare_reading(args, [&make_render](const std::filesystem::path& input) {
        // std::function must be copyable, so the loaded input is held by a shared pointer and
        // copies of the callback share it. `make_render` is captured by reference, which holds
        // because compare_reading calls the callback before it returns.
        auto loaded = std::make_shared<const Loaded>(load_or_fail(input));
        return [&make_render, input, loaded] { return make_render(input, *loaded); };
    });
}

int compare_reading(const Args& args, const ReadRenderMaker& read) {
    const std::filesystem::path input = args.positional.at(0);
    // Runs before the options are read, so an unreadable input is reported ahead of a bad option.
    const auto make_render = read(input);
    auto options = compare_options(args);
    if (!options) fail(options.error().message);
    // Needs no check: compare_options has already refused a command line without --reference.
    const std::string reference = *args.opt("reference");
    const std::string out = args.opt("out").value_or(compare_picture_name(input, options.value().view));
    // The picture compared against is never the one written over.
    if (gw::sameFile(out, reference)) fail("cannot write " + out + ": it is the reference picture");
    // A reference that cannot be read (missing, a FIFO, not a picture) is
    // refused before the renderer, slow to make, is made for nothing.
    if (auto size = vorlik_render::picture_size(reference); !size)
        fail("compare failed: cannot read the picture " + reference + ": " + size.error().message);

    auto render = make_render();
    if (!render) fail("render failed: " + render.error().message);
    auto compared = cmp::compare_view(reference, options.value(), render.value());
    if (!compared) fail("compare failed: " + compared.error().message);
    const std::vector<uint8_t>& png = compared.value().png;
    std::string error;
    if (!gw::writeFileReplacing(out, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), error))
        fail(error);
    // Only `result` is moved out; `png` above still refers to the bytes held in `compared`.
    nlohmann::json result = std::move(compared.value().result);
    result["image"] = out;
    return print_json(result);
}

int run_measure_picture(const Args& args) {
    // Option names double as the JSON keys given to measure_json, so an option missing from this
    // list does not reach it.
    static constexpr std::array<std::string_view, 10> kKeys{"crop",    "piece_width", "piece_height", "mm_per_px",
                                                            "samples", "threshold",   "fill_thin",    "background",
                                                            "known",   "between"};
    auto measured = cmp::measure_json(picture_arguments(args, kKeys));
    if (!measured) fail("measure-picture: " + measured.error().message);
    return print_json(measured.value());
}

int run_picture_spec(const Args& args) {
    static constexpr std::array<std::string_view, 4> kKeys{"crop", "piece_width", "piece_height", "mm_per_px"};
    const nlohmann::json arguments = picture_arguments(args, kKeys);
    // Checked before the measuring starts, so a refused -o costs no work and leaves the source
    // picture untouched.
    const auto out = args.opt("out");
    // The picture measured is never the one written over.
    if (out && gw::sameFile(*out, arguments["picture"].get<std::string>()))
        fail(*out + ": it is the picture being measured; give another -o");
    auto measured = vorlik_render::spec::spec_json(arguments);
    if (!measured) fail("picture-spec: " + measured.error().message);
    if (out)
        if (auto written = vorlik::render::write_picture(*out, measured.value().png); !written)
            fail(written.error().message);
    return print_json(measured.value().result);
}

}  // namespace vorlik
