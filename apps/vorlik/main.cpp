// The vorlik executable: one command per process, picked by the first word.
#include "apps/vorlik/cli.h"
#include "kernel/base/freed_memory.h"

int main(int argc, char** argv) {
    if (vorlik::wants_huge_pages(argc, argv)) gw::restartWithHugePages(argv);
    gw::keepFreedMemory();
    return vorlik::main(argc, argv);
}
