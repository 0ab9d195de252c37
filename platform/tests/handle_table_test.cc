/*
 * Checks HandleTable: Add gives distinct nonzero handles, and Get and Remove return the stored
 * pointer until it is removed. Removed, zero or negative handles give null, and adding null gives
 * 0.
 */
#include "platform/handle_table.h"

#include "gtest/gtest.h"

namespace {

TEST(HandleTable, AddGetRemove) {
  platform::HandleTable<int> table;
  int a = 1, b = 2;
  int32_t ha = table.Add(&a);
  int32_t hb = table.Add(&b);
  EXPECT_NE(ha, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(table.Get(ha), &a);
  EXPECT_EQ(table.Get(hb), &b);
  EXPECT_EQ(table.Remove(ha), &a);
  EXPECT_EQ(table.Get(ha), nullptr);
  EXPECT_EQ(table.Remove(ha), nullptr);
  EXPECT_EQ(table.Get(0), nullptr);
  EXPECT_EQ(table.Get(-5), nullptr);
  EXPECT_EQ(table.Add(nullptr), 0);
}

}  // namespace
