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
  const char* sections[] = {"first", "fresh-image", "put-back", "letters", "translation", "code"};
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

// A line written as on the command line, dashes and all, is told how a
// plan writes it.
TEST(ReadPlan, LineWithDashesIsToldToDropThem) {
  std::vector<plan_entry> entries;
  report found;
  EXPECT_FALSE(
      read_plan("fill 0\n  --room-to 0x0F0000  # more room\n", "p.plan", &entries, &found));
  EXPECT_EQ(found.error_lines(),
            std::vector<std::string>{"p.plan:2: write it without the dashes: room-to 0x0F0000"});
}

struct plan_case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> plans;  // name, text
  std::vector<std::string> given;                          // on the command line
  std::vector<std::string> errors;                         // empty: it applies
};

NAMED_CASE(plan_case)

const plan_case PLAN_CASES[] = {
    {"a_value_that_is_no_number",
     {{"rom.plan", "script-lines 320\n# the room\nroom-to  0x0F129O\n"}},
     {},
     {"rom.plan:3:10: \"0x0F129O\" is not a number (write it as 2097152, 2,097,152 or 0x200000)"}},
    {"a_value_out_of_range",
     {{"p.plan", "fill 0x1FF\n"}},
     {},
     {"p.plan:1:6: \"0x1FF\" is out of range: 0 to 255"}},
    {"a_table_badly_written",
     {{"p.plan", "pointer-table 0x1000,4,1,lorom\n"}},
     {},
     {"p.plan:1:15: \"0x1000,4,1,lorom\": BYTES: \"1\" is out of range: 2 to 4"}},
    {"every_bad_value_at_once",
     {{"p.plan", "fill 256\nscript-lines 0\n"}},
     {},
     {"p.plan:1:6: \"256\" is out of range: 0 to 255",
      "p.plan:2:14: \"0\" is out of range: 1 to 2,097,152"}},
    {"two_plans_that_agree",
     {{"a.plan", "room-to 0x0F0000\npointer-table 0x10000,4,3,lorom\n"},
      {"b.plan", "pointer-table 0x010000,4,3,lorom\nroom-to 983,040\nfill 0xFF\n"}},
     {},
     {}},
    {"two_plans_that_do_not",
     {{"a.plan", "room-to 0x0F0000\n"}, {"b.plan", "fill 0\nroom-to 0x0F8000\n"}},
     {},
     {"b.plan:2:9: room-to 0x0F8000, where a.plan:1:9 gives room-to 0x0F0000: room-to takes one "
      "value; give it in one plan"}},
    {"the_command_line_over_both",
     {{"a.plan", "room-to 0x0F0000\n"}, {"b.plan", "room-to 0x0F8000\n"}},
     {"--room-to"},
     {}},
};

class ApplyPlans : public testing::TestWithParam<plan_case> {};

// Plans merge: their tables add up, one named in both counting once; an
// option of one value given two values is refused by both places; every
// fault of a value is named by its plan, line and column, as the dump
// reader names its own.
TEST_P(ApplyPlans, MergeOrNameThePlaceOfWhatIsWrong) {
  const plan_case& c = GetParam();
  std::vector<plan_entry> entries;
  report found;
  for (const auto& [name, text] : c.plans) ASSERT_TRUE(read_plan(text, name, &entries, &found));
  option_settings s;
  EXPECT_EQ(apply_plan(entries, c.given, &s, &found), c.errors.empty());
  EXPECT_EQ(found.error_lines(), c.errors);
  if (std::string(c.name) == "two_plans_that_agree") {
    EXPECT_EQ(s.put.room_to, 0x0F0000u);
    EXPECT_EQ(s.put.fill, 0xFF);
    ASSERT_EQ(s.put.pointer_tables.size(), 1u);
    EXPECT_EQ(s.put.pointer_tables[0].text, "a.plan:2:15: pointer-table 0x10000,4,3,lorom");
  }
}

INSTANTIATE_TEST_SUITE_P(Plans, ApplyPlans, testing::ValuesIn(PLAN_CASES), case_name<plan_case>);

// A plan's paths are its own: a relative one is read from the plan's
// folder, whatever folder the tool runs in.
TEST(ApplyPlan, PathsAreReadFromThePlansFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"carts/morvane/rom.plan", "carts/morvane/fr.tbl"},
      {"rom.plan", "fr.tbl"},
#ifdef _WIN32
      {"carts\\morvane\\rom.plan", "carts\\morvane\\fr.tbl"},
#endif
  };
  for (const auto& [plan, path] : cases) {
    std::vector<plan_entry> entries;
    report found;
    ASSERT_TRUE(read_plan("table fr.tbl\n", plan, &entries, &found));
    option_settings s;
    ASSERT_TRUE(apply_plan(entries, {}, &s, &found));
    EXPECT_EQ(s.table, path) << plan;
  }
  std::vector<plan_entry> entries;
  report found;
  ASSERT_TRUE(read_plan("table /usr/share/fr.tbl\n", "carts/rom.plan", &entries, &found));
  option_settings s;
  ASSERT_TRUE(apply_plan(entries, {}, &s, &found));
  EXPECT_EQ(s.table, "/usr/share/fr.tbl");
}

}  // namespace
