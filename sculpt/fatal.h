#pragma once
// Broken preconditions inside the sculpt engine (an index outside a list)
// are programming errors: ordinary input never reaches them, and carrying
// on would read or write outside the mesh, so they stop the program.

#include <cstdio>
#include <cstdlib>

namespace vorlik_sculpt {

[[noreturn]] inline void programming_error(const char* what) {
    std::fprintf(stderr, "vorlik_sculpt: programming error: %s\n", what);
    std::abort();
}

}  // namespace vorlik_sculpt
