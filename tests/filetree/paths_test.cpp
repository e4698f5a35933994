#include <gtest/gtest.h>

#include <string>

#include "filetree/paths.hpp"
#include "support/tempdir.hpp"

namespace zort {
namespace {

TEST(LocalTest, ANameWithANulByteIsRefused) {
    test::TempDir root;
    // Whole, "..\0" is an ordinary name inside the root; cut at the NUL it is the root's parent.
    for (std::string name : {std::string("..\0/x", 5), std::string("a/b/../..\0/x", 12), std::string("x\0", 2)}) {
        auto p = local(root.path(), name);
        ASSERT_FALSE(p) << *p;
        EXPECT_EQ(p.error().text(), "invalid packaged path");
    }
}

}  // namespace
}  // namespace zort
