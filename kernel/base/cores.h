// How many threads the process may run at once.
#pragma once

namespace gw {

// The processors the calling thread may run on (its affinity mask, which
// `taskset` and container limits narrow), at least 1; the count the
// platform reports where the mask cannot be read. Plain thread pools are
// sized by this, as the task scheduler sizes its own.
unsigned usableCores();

}  // namespace gw
