#include "putback/survey.h"

#include <gtest/gtest.h>

#include "support.h"

namespace {

struct plan_case {
  const char* name;
  std::string text;
  std::vector<std::string> words;  // empty: refused
  const char* error;
};

NAMED_CASE(plan_case)

// A plan as an editor may leave it: a BOM, CR LF, comments after a value,
// blank lines. Anything but a put-back option is refused by its line.
const plan_case PLANS[] = {
    {"as_the_survey_writes",
     "# kestrix-image plan for rom.smc\nscript-lines 320\nroom-to 0x0EC000\nfill 0xFF\n"
     "pointer-table 0x0D3000,320,3,lorom   # lines 0000-0319, in order\n",
     {"--script-lines", "320", "--room-to", "0x0EC000", "--fill", "0xFF", "--pointer-table",
      "0x0D3000,320,3,lorom"},
     nullptr},
    {"bom_crlf_and_blank_lines",
     "\xEF\xBB\xBFscript-lines 5\r\n\r\n  \r\nfill 0\r\n",
     {"--script-lines", "5", "--fill", "0"},
     nullptr},
    {"an_option_no_plan_holds",
     "script-lines 5\ninto other.smc\n",
     {},
     "p.plan:2: \"into\" is not an option a plan may hold (script-lines, room-to, fill, "
     "pointer-table, pointer-split, table)"},
    {"no_value", "room-to   # the end\n", {}, "p.plan:1: room-to needs a value"},
};

class ReadPlan : public testing::TestWithParam<plan_case> {};

TEST_P(ReadPlan, GivesTheOptionsOrNamesTheLine) {
  const plan_case& c = GetParam();
  std::vector<std::string> words;
  std::string error;
  bool read = read_plan(c.text, "p.plan", &words, &error);
  EXPECT_EQ(read, c.error == nullptr) << error;
  if (c.error == nullptr) {
    EXPECT_EQ(words, c.words);
  } else {
    EXPECT_EQ(error, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Plans, ReadPlan, testing::ValuesIn(PLANS), case_name<plan_case>);

// An image whose script ends where the image does: no room, no table, and
// the plan says so; what it writes reads back as the options it stands for.
TEST(Survey, PlanOfAFreshImageReadsBack) {
  built_image built;
  std::string error;
  ASSERT_TRUE(
      build_image(std::vector<std::string>(12, "Lira: Yes."), image_options{}, &built, &error));
  survey_result s;
  report found;
  ASSERT_TRUE(survey_image(view_of(built.file, 0), &s, &found));
  EXPECT_EQ(s.script.starts, built.line_offsets);
  EXPECT_TRUE(s.tables.empty());
  std::string plan = plan_text("x.smc", s);
  EXPECT_NE(plan.find("; the image ends there\nscript-lines 12\n"), std::string::npos) << plan;
  std::vector<std::string> words;
  ASSERT_TRUE(read_plan(plan, "x.plan", &words, &error)) << error;
  EXPECT_EQ(words, (std::vector<std::string>{"--script-lines", "12"}));
  // With a character table, the plan names it, and reads back with it.
  words.clear();
  ASSERT_TRUE(read_plan(plan_text("x.smc", s, "fr.tbl"), "x.plan", &words, &error)) << error;
  EXPECT_EQ(words, (std::vector<std::string>{"--script-lines", "12", "--table", "fr.tbl"}));
}

}  // namespace
