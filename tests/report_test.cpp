#include "base/report.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> numbered(const std::string& what, int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i < to; i++) lines.push_back(what + " " + std::to_string(i));
  return lines;
}

// What one stage found, taken after another's: in that order, still kept
// to the first MAX_KEPT, and what was only counted on either side counted.
TEST(Report, TakenFindingsFollowAndKeepTheCap) {
  report first, second;
  for (const std::string& e : numbered("first", 0, 15)) first.error(e);
  for (const std::string& e : numbered("second", 0, 30)) second.error(e);
  second.warn("a warning");
  first.take(second);

  std::vector<std::string> want = numbered("first", 0, 15);
  for (const std::string& e : numbered("second", 0, 5)) want.push_back(e);
  want.push_back("and 25 more");
  EXPECT_EQ(first.error_lines(), want);
  EXPECT_EQ(first.error_count(), 45u);
  EXPECT_EQ(first.warning_lines(), std::vector<std::string>{"a warning"});
}

}  // namespace
