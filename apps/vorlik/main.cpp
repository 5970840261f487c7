// The vorlik executable: one command per process, picked by the first word.
#include "apps/vorlik/cli.h"

int main(int argc, char** argv) { return vorlik::main(argc, argv); }
