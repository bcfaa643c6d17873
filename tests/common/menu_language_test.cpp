// The menu language's two forms: the index the settings database and the CIM
// class hold, and the code the scaler takes and reports.
#include <gtest/gtest.h>

#include "MIVArMenuLanguage.h"

namespace {

TEST(MenuLanguage, IndexAndScalerCodeBothWays) {
  const struct {
    int index, code;
  } table[] = {{0, 1}, {1, 4}, {2, 2}, {3, 0}, {4, 3}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}};
  for (const auto& row : table) {
    EXPECT_EQ(MenuLanguageCode(row.index), row.code) << "index " << row.index;
    EXPECT_EQ(MenuLanguageIndex(row.code), row.index) << "code " << row.code;
  }
  // No code for an index outside 0 to 9; a code no index has is kept.
  for (int index : {-1, 10, 255}) EXPECT_EQ(MenuLanguageCode(index), -1) << "index " << index;
  for (int code : {10, 255}) EXPECT_EQ(MenuLanguageIndex(code), code) << "code " << code;
}

}  // namespace
