#include "kernel/regions/region.h"
