#include "kernel/ops/lend_ops.h"

#include "kernel/recipe/op_dispatch.h"

namespace gw {

void lendSettingAndPartOps() {}

}  // namespace gw
