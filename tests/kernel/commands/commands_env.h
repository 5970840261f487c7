// The command families lent to the model once for the whole test binary,
// as the program does at start-up.
#pragma once

#include <gtest/gtest.h>

#include "kernel/commands/modeling.h"
#include "kernel/solid/kernel.h"

namespace gw::testing {

class CommandFamiliesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        kernel::lendObjectMeshers();
        lendCommandFamilies();
    }
};

inline const ::testing::Environment* const kCommandFamilies =
    ::testing::AddGlobalTestEnvironment(new CommandFamiliesEnvironment);

}  // namespace gw::testing
