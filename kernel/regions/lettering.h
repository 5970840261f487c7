// Lettering: a text, a font and a few typographic settings turned into glyph
// outlines in millimetres (gw::textPaths) or into a region centred on a
// point (gw::textOutline). Fonts are found by family, full or PostScript
// name among the installed fonts, or read from a font file named by its
// path; such files stay registered for the rest of the process so later
// calls can name the font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/regions/region.h"

namespace gw {

// One element of a glyph path; y up, millimetres after layout.
struct TextElement {
    std::int32_t kind = 0;  // 0 move, 1 line, 2 quadratic curve, 3 cubic curve, 4 close
    Point2 p0;  // move, line: the point; quadratic: the control; cubic: first control
    Point2 p1;  // quadratic: the end point; cubic: the second control
    Point2 p2;  // cubic: the end point
};

struct TextPathsResult {
    std::vector<TextElement> elements;  // line after line, glyph after glyph
    // Index in `elements` where each character cluster (a character with
    // the marks shaped onto it, or the characters of one ligature) starts.
    std::vector<std::size_t> clusterStarts;
    std::string font;   // "Family (PostScriptName)" of the font used; empty when none opened
    std::string error;  // empty on success
};

struct TextOutlineResult {
    Region region;      // centred on the requested point
    // Each character cluster's own flattened loops, placed as the region
    // is, before they were united: tells which letter a dot belongs to.
    std::vector<Loops2> clusters;
    std::string font;   // as in TextPathsResult, also set when outlining failed
    std::string error;  // empty on success
};

// The font used when none is named.
inline constexpr const char* kDefaultFont = "Arial Black";
// Longest text accepted, in bytes.
inline constexpr std::size_t kMaxTextBytes = 65536;

// height: cap height in mm; tracking: extra space after every character in
// mm; lineSpacing multiplies the line pitch; align: "left", "right", else
// centred. A font text ending in .ttf, .otf, .ttc or .otc names a file.
TextPathsResult textPaths(const std::string& text, const std::string& font, double height,
                          double tracking, double lineSpacing, const std::string& align);

// The layout itself, with a font name (never a file); textPaths calls it.
TextPathsResult textPathsLayout(const std::string& text, const std::string& font, double height,
                                double tracking, double lineSpacing, const std::string& align);

TextOutlineResult textOutline(const std::string& text, const std::string& font, double height,
                              double tracking, double lineSpacing, const std::string& align,
                              double centreX, double centreY);

// Empty when the font used answers the request, else the warning to give:
// "font '<requested>' is not installed; used <used>". The request (empty
// means the default font) and the font used are compared by their ASCII
// letters and digits, lower-cased: the request must occur within the font
// used.
std::string fontSubstitutionWarning(const std::string& requested, const std::string& used);

// True when a font text names a font file (.ttf, .otf, .ttc or .otc, in any
// case) rather than an installed font; such files are read directly.
bool namesFontFile(const std::string& font);

}  // namespace gw
