// Writes a recipe that traces a picture, and the picture it traces: an
// anti-aliased dark ring on white, 360 pixels across with a 200-pixel hole,
// traced 20 mm wide and made a 1.5 mm tier.
//
// draw_traced_ring <folder>: writes <folder>/ring.png and
// <folder>/traced_ring.json.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/kernel/regions/drawn_pictures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: draw_traced_ring <folder>\n";
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    drawn::Picture picture(480, 440);
    picture.ring(240, 220, 180, 100);
    picture.save((dir / "ring.png").string());
    std::ofstream(dir / "traced_ring.json")
        << R"({"name": "traced ring", "metal": "18k_yellow", "ops": [)"
        << R"({"id": "outline", "op": "image_outline", "path": "ring.png", "width": 20},)"
        << R"({"id": "body", "op": "tier", "profile": "outline", "thickness": 1.5}]})" << "\n";
    return 0;
}
