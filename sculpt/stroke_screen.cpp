// Stroke paths given as image points of a named view.
#include "sculpt/command_handlers.h"

namespace vorlik_sculpt::commands::handlers {

Outcome<std::vector<std::vector<Vec3>>> screen_stroke_paths(doc::Document&, std::size_t, const json& command,
                                                            std::uint64_t&) {
    const auto view = command.find("view");
    if (view == command.end() || !view->is_string()) return Failure{"screen points need a \"view\""};
    return Failure{"stroke on image points is not implemented"};
}

}  // namespace vorlik_sculpt::commands::handlers
