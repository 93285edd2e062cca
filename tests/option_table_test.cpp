#include "putback/option_table.h"

#include <gtest/gtest.h>

#include <set>

#include "base/json.h"
#include "support.h"

namespace {

// The table is read by the command line, the plan reader and the page: a
// name twice, a plan's place twice or a value form without its name would
// make them disagree.
TEST(OptionTable, EachNameAliasAndPlanPlaceOnce) {
  std::set<std::string> names, aliases;
  std::set<unsigned> places;
  for (const option_spec& o : option_table()) {
    SCOPED_TRACE(o.name);
    EXPECT_TRUE(names.insert(o.name).second);
    EXPECT_EQ(find_option(o.name), &o);
    if (o.alias != nullptr) {
      EXPECT_TRUE(aliases.insert(o.alias).second);
      EXPECT_EQ(find_alias(o.alias), &o);
    }
    EXPECT_EQ(o.value_name == nullptr, o.form == value_form::none);
    if (o.plan != 0) {
      EXPECT_TRUE(places.insert(o.plan).second);
      EXPECT_NE(o.form, value_form::none) << "a plan's line gives a value";
    }
    if (o.form == value_form::number || o.form == value_form::offset) {
      EXPECT_LE(o.min, o.max);
    }
    EXPECT_NE(o.help[0], '\0');
  }
  for (unsigned p = 1; p <= places.size(); p++) EXPECT_EQ(places.count(p), 1u) << p;
  EXPECT_EQ(find_option("--fill"), nullptr);
  EXPECT_EQ(find_alias("n"), nullptr);
}

struct json_case {
  const char* name;
  std::string text, json;
};

NAMED_CASE(json_case)

const json_case JSON_STRINGS[] = {
    {"plain", "room-to", "\"room-to\""},
    {"quote_and_backslash", "say \"\\", "\"say \\\"\\\\\""},
    {"line_end_tab_return", "a\nb\tc\r", "\"a\\nb\\tc\\r\""},
    {"other_control_characters", std::string("\x01\x1f", 2) + std::string(1, '\0'),
     "\"\\u0001\\u001f\\u0000\""},
    {"utf8_kept", "7E=\xC3\xA9", "\"7E=\xC3\xA9\""},
    {"delete_kept", "\x7f", "\"\x7f\""},
};

class JsonString : public testing::TestWithParam<json_case> {};

TEST_P(JsonString, EscapesWhatJsonRequiresAndKeepsTheRest) {
  EXPECT_EQ(json_string(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Strings, JsonString, testing::ValuesIn(JSON_STRINGS),
                         case_name<json_case>);

std::string or_none(const char* text) { return text == nullptr ? "None" : text; }

// The page's copy of the table: JSON that Python reads, row for row the
// table, with the forms, groups and parts of --help by name.
TEST(OptionTable, PageJsonReadsBackAsTheTable) {
  const std::string json = option_table_json();
  std::string read = python_on_json(
      json,
      "for o in data:\n"
      "  print('|'.join(str(o[k]) for k in ('name', 'alias', 'value', 'valueName', 'min', 'max',\n"
      "    'plan', 'many', 'group', 'section', 'help')).replace('\\n', '/'))");
  if (read.empty()) GTEST_SKIP() << "python3 cannot read the JSON, or is not here: " << json;
  const char* forms[] = {"none", "number", "offset", "path", "text", "table", "split"};
  const char* groups[] = {nullptr, "fresh-image", "needs-into", "new-tree"};
  const char* sections[] = {"first", "fresh-image", "put-back", "letters", "code"};
  std::string want;
  for (const option_spec& o : option_table()) {
    bool ranged = o.form == value_form::number || o.form == value_form::offset;
    std::string help = o.help;
    for (char& c : help) c = c == '\n' ? '/' : c;
    want += std::string(o.name) + "|" + or_none(o.alias) + "|" + forms[static_cast<int>(o.form)] +
            "|" + or_none(o.value_name) + "|" + (ranged ? std::to_string(o.min) : "None") + "|" +
            (ranged ? std::to_string(o.max) : "None") + "|" + (o.plan != 0 ? "True" : "False") +
            "|" + (o.many ? "True" : "False") + "|" + or_none(groups[static_cast<int>(o.group)]) +
            "|" + sections[static_cast<int>(o.section)] + "|" + help + "\n";
  }
  EXPECT_EQ(read, want);
  // The shape the page was promised, on one row.
  EXPECT_NE(json.find("{\"name\":\"room-to\",\"alias\":null,\"value\":\"offset\","
                      "\"valueName\":\"OFFSET\",\"min\":950273,\"max\":2097152,\"plan\":true,"
                      "\"many\":false,\"group\":\"needs-into\",\"section\":\"put-back\",\"help\":"),
            std::string::npos)
      << json;
}

// Each plan line's option and value, with the value's place, so that a
// message about the value can name it; a BOM, CR LF, indents and comments
// as editors leave them.
TEST(ReadPlan, EntriesKeepTheirValuesPlace) {
  std::vector<plan_entry> entries;
  report found;
  ASSERT_TRUE(
      read_plan("\xEF\xBB\xBFscript-lines 320\r\n# a comment\r\n\r\n"
                "  room-to\t 0x0EC000   # to the table\r\npointer-split 1,2,3,lorom",
                "p.plan", &entries, &found));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].option, find_option("script-lines"));
  EXPECT_EQ(entries[0].value, "320");
  EXPECT_EQ(entries[0].line, 1u);
  EXPECT_EQ(entries[0].column, 14u);
  EXPECT_EQ(entries[1].option, find_option("room-to"));
  EXPECT_EQ(entries[1].value, "0x0EC000");
  EXPECT_EQ(entries[1].line, 4u);
  EXPECT_EQ(entries[1].column, 12u);
  EXPECT_EQ(entries[2].option, find_option("pointer-split"));
  EXPECT_EQ(entries[2].line, 5u);
  EXPECT_EQ(entries[2].column, 15u);
  EXPECT_FALSE(found.failed());
}

// A plan's value is read as the command line's is, and its error names
// the option as the command line writes it.
TEST(ApplyPlan, ValuesAreReadAsOnTheCommandLine) {
  std::vector<plan_entry> entries;
  report found;
  ASSERT_TRUE(read_plan("fill 0x1FF\n", "p.plan", &entries, &found));
  option_settings s;
  EXPECT_FALSE(apply_plan(entries, {}, &s, &found));
  EXPECT_EQ(found.error_lines(),
            std::vector<std::string>{"--fill: \"0x1FF\" is out of range: 0 to 255"});
}

}  // namespace
