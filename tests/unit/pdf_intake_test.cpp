#include <gtest/gtest.h>

#include "pdf/intake.h"

namespace pv {
namespace {

TEST(ShortErr, KeepsTheInnermostShortReason) {
  EXPECT_EQ(shortErr(Error("validate C:\\Users\\x\\000.pdf: xref table: corrupt")), "corrupt");
  EXPECT_EQ(shortErr(Error(": leading separator only")), ": leading separator only");
  EXPECT_EQ(shortErr(Error("no separator")), "no separator");
  // A tail of 160 bytes or more is not taken; the whole text is cut instead.
  std::string longTail = "ctx: " + std::string(170, 'b');
  EXPECT_EQ(shortErr(Error(longTail)), longTail.substr(0, 160) + "\u2026");
}

TEST(ShortErr, CutsLongReasonsOnACharacterBoundary) {
  EXPECT_EQ(shortErr(Error(std::string(300, 'a'))), std::string(160, 'a') + "\u2026");
  // 159 ASCII bytes, then a two-byte letter straddling the 160-byte cut.
  std::string s = std::string(159, 'a') + "\u00e9" + std::string(50, 'z');
  EXPECT_EQ(shortErr(Error(s)), std::string(159, 'a') + "\u2026");
  EXPECT_EQ(shortErr(Error(std::string(160, 'a'))), std::string(160, 'a'));
}

}  // namespace
}  // namespace pv
