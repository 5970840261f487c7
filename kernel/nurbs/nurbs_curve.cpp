#include "kernel/nurbs/nurbs_curve.h"
