#include <gtest/gtest.h>
#include "audiofx/hxv/hxv.h"
TEST(Hxv, Placeholder) { EXPECT_EQ(hxv_get_worksize(), 454240); }
