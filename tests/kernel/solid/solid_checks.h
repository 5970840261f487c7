// Checks the solid kernel's tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kernel/nurbs/brep.h"
#include "kernel/solid/kernel.h"

namespace gw::kernel {

// The kernel's message for what make throws, or "no error".
template <class F>
std::string messageOf(F&& make) {
    try {
        make();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// The shape comes back from the kernel as one valid brep, solid or not.
inline void expectOneValidBrep(const Shape& s, bool solid) {
    const auto breps = toBreps(s);
    ASSERT_EQ(breps.size(), 1u);
    EXPECT_TRUE(breps[0]->isValid());
    EXPECT_EQ(breps[0]->isSolid(), solid);
}

// Every result must come back from the kernel as valid breps; solids as
// closed ones.
inline void expectSoundBreps(const Shape& shape, bool solid) {
    const auto breps = toBreps(shape);
    ASSERT_FALSE(breps.empty());
    for (const auto& b : breps) {
        EXPECT_TRUE(b->isValid());
        EXPECT_EQ(b->isSolid(), solid);
    }
}

}  // namespace gw::kernel
