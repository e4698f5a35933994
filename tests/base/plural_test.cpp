// Russian plural forms of counts.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/plural.hpp"

namespace zort {
namespace {

// The last two digits decide before the last one does: 21 takes the form of 1, but 111 ends in 11
// and takes the form of 5. The sign does not matter, so -1 reads like 1. INT64_MIN ends in 08 and
// has no positive counterpart in int64_t, so plain negation would overflow.
TEST(Plural, FormByTheLastTwoDigits) {
    struct Case {
        int64_t n;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 компонентов"},     {1, "1 компонент"},       {2, "2 компонента"},      {4, "4 компонента"},
        {5, "5 компонентов"},     {11, "11 компонентов"},   {12, "12 компонентов"},   {14, "14 компонентов"},
        {20, "20 компонентов"},   {21, "21 компонент"},     {22, "22 компонента"},    {25, "25 компонентов"},
        {101, "101 компонент"},   {111, "111 компонентов"}, {112, "112 компонентов"}, {1001, "1001 компонент"},
        {-1, "-1 компонент"},     {-12, "-12 компонентов"}, {INT64_MAX, "9223372036854775807 компонентов"},
        {INT64_MIN, "-9223372036854775808 компонентов"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(countOf(c.n, "компонент", "компонента", "компонентов"), c.text);
    }
}

}  // namespace
}  // namespace zort
