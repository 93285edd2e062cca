/*
 * Runs command lines through parse_command inside the test process and checks the verdict, the
 * error text and the values stored. A table of cases feeds one parameterised test, which compares
 * acceptance or the exact refusal. A separate test then takes one long command line, checks the
 * fields it set, and lays a plan's entries over the same command. That second half depends on the
 * first: apply_plan gets the command and its record of given options as parse_command left them.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include "support.h"

namespace {

// One row is one command line with its expected outcome. The error is compared as a whole string,
// so rewording a message in the parser means changing its row here too.
struct command_case {
  const char* name;
  std::vector<std::string> args;  // after the program's name
  const char* error;              // nullptr: the command reads
};

NAMED_CASE(command_case)

// Every option, and each refusal, in the process: what parse_command
// makes of the words, or why it will not.
const command_case COMMANDS[] = {
    {"fresh", {"s.txt", "out.smc"}, nullptr},
    {"after_the_options_end", {"--", "-s.txt", "out.smc"}, nullptr},
    {"every_fresh_option",
     {"--framed", "-f", "--header", "--length", "0x100000", "--title", "Morvane", "--depth-first",
      "--no-pairs", "--end-second", "0", "--pad-bits", "255", "--leaf-bit7", "s.txt", "out.smc"},
     nullptr},
    {"every_put_back_option",
     {"--into",
      "rom.smc",
      "--fill",
      "0xFF",
      "--room-to",
      "2,000,000",
      "--keep-tree",
      "--keep-checksum",
      "--script-lines",
      "320",
      "--offsets",
      "m.csv",
      "--pointer-table",
      "0x10000,320,3,lorom",
      "--pointer-split",
      "0x100,0x200,320,lorom",
      "-n",
      "--plan",
      "p.plan",
      "s.txt",
      "out.smc"},
     nullptr},
    {"survey", {"--survey", "rom.smc"}, nullptr},
    {"grouped_badly",
     {"--length", "2097,152", "s.txt", "out.smc"},
     "--length: \"2097,152\" is not a number (write it as 2097152, 2,097,152 or 0x200000)"},
    {"short_group",
     {"--pad-bits", "2,55", "s.txt", "out.smc"},
     "--pad-bits: \"2,55\" is not a number (write it as 2097152, 2,097,152 or 0x200000)"},
    {"bare_0x",
     {"--pad-bits", "0x", "s.txt", "out.smc"},
     "--pad-bits: \"0x\" is not a number (write it as 2097152, 2,097,152 or 0x200000)"},
    {"hex_with_junk",
     {"--pad-bits", "0x5z", "s.txt", "out.smc"},
     "--pad-bits: \"0x5z\" is not a number (write it as 2097152, 2,097,152 or 0x200000)"},
    {"past_64_bits",
     {"--pad-bits", "18446744073709551617", "s.txt", "out.smc"},
     "--pad-bits: \"18446744073709551617\" is out of range: 0 to 255"},
    {"fill_256",
     {"--into", "r", "--fill", "256", "s.txt", "out.smc"},
     "--fill: \"256\" is out of range: 0 to 255"},
    {"title_with_delete",
     {"--title", "MORV\x7f", "s.txt", "out.smc"},
     "--title: \"MORV\\177\" holds a character that is not printable ASCII"},
    {"header_with_into",
     {"--into", "r", "--header", "--title", "X", "s.txt", "out.smc"},
     "--header shapes a fresh image; with --into the original keeps its own"},
    {"into_only_without_into",
     {"--room-to", "0x0F0000", "s.txt", "out.smc"},
     "--room-to goes with --into ORIGINAL"},
    {"tree_option_with_kept_tree",
     {"--into", "r", "--keep-tree", "--depth-first", "s.txt", "out.smc"},
     "--depth-first shapes a new code tree; --keep-tree keeps the original's"},
    {"table_of_1_byte",
     {"--into", "r", "--pointer-table", "0x10,4,1,lorom", "s.txt", "out.smc"},
     "--pointer-table: \"0x10,4,1,lorom\": BYTES: \"1\" is out of range: 2 to 4"},
    {"table_of_0_entries",
     {"--into", "r", "--pointer-table", "0x10,0,3,lorom", "s.txt", "out.smc"},
     "--pointer-table: \"0x10,0,3,lorom\": COUNT: \"0\" is out of range: 1 to 2,097,152"},
    {"table_with_a_sixth_field",
     {"--into", "r", "--pointer-table", "0x10,4,3,lorom,0,7", "s.txt", "out.smc"},
     "--pointer-table: \"0x10,4,3,lorom,0,7\": write it as AT,COUNT,BYTES,MAP with ,BASE, "
     ",stride=S and ,unused=V after it if need be"},
    {"survey_with_more",
     {"--survey", "rom.smc", "out.smc"},
     "--survey IMAGE takes no other option or argument but --table FILE"},
    {"unknown_short", {"-x", "s.txt", "out.smc"}, "unknown option \"-x\""},
    {"value_missing", {"s.txt", "out.smc", "--offsets"}, "--offsets needs a value"},
    {"one_too_many",
     {"a", "b", "c"},
     "expected SCRIPT and IMAGE, got 3 arguments (\"c\" is one too many)"},
};

// Adds nothing to the fixture but the parameter type. The plain TEST further down shares the suite
// name without using this class.
class ParseCommand : public testing::TestWithParam<command_case> {};

TEST_P(ParseCommand, ReadsTheWordsOrSaysWhatIsWrong) {
  const command_case& c = GetParam();
  // The program's name takes the first place, as in main's argv, so a row's args begin at index 1.
  std::vector<std::string> words = {"make_image"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings' own buffers, so words must be complete before this loop:
  // a later insert could move the strings and leave argv dangling. No null pointer closes the
  // array; its length travels as argc.
  for (std::string& w : words) argv.push_back(&w[0]);
  command parsed;
  bool help = false;
  report found;
  bool read = parse_command(static_cast<int>(argv.size()), argv.data(), &parsed, &help, &found);
  EXPECT_FALSE(help);
  // Not an ASSERT, so a wrong verdict still lets the message check below run and show both
  // failures.
  EXPECT_EQ(read, c.error == nullptr) << found;
  if (c.error != nullptr) {
    // Comparing the whole list demands exactly one error: a second line fails the case even if the
    // first is right. For fill_256 the list must be just "--fill: "256" is out of range: 0 to
    // 255".
    EXPECT_EQ(found.error_lines(), std::vector<std::string>{c.error});
  }
}

// Each row becomes a test of its own, so a new case needs only a new row. GoogleTest requires the
// generated names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, ParseCommand, testing::ValuesIn(COMMANDS),
                         case_name<command_case>);

// What the options set, where a value is read: digit groups, hexadecimal,
// the tables in order, and the put-back's tree taking the tree options.
TEST(ParseCommand, ValuesLandWhereTheyBelong) {
  std::vector<std::string> words = {"make_image",
                                    "--into",
                                    "rom.smc",
                                    "--room-to",
                                    "2,000,000",
                                    "--fill",
                                    "0xFF",
                                    "--script-lines",
                                    "320",
                                    "--pointer-table",
                                    "0x10000,320,3,lorom,stride=5",
                                    "--pointer-split",
                                    "0x100,0x200,0x300,320,hirom",
                                    "--pad-bits",
                                    "7",
                                    "-n",
                                    "--keep-checksum",
                                    "--",
                                    "-s.txt",
                                    "out.smc"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  command c;
  bool help = false;
  report found;
  // Stops here on a refusal, since the checks below would otherwise read a command that was not
  // fully parsed.
  ASSERT_TRUE(parse_command(static_cast<int>(argv.size()), argv.data(), &c, &help, &found))
      << found;
  EXPECT_EQ(c.put.room_to, 2000000u);
  EXPECT_EQ(c.put.fill, 0xFF);
  EXPECT_EQ(c.put.script_lines, 320u);
  // Both kinds of table option share this list in command-line order, and the size must hold
  // before the indexing below.
  ASSERT_EQ(c.put.pointer_tables.size(), 2u);
  EXPECT_EQ(c.put.pointer_tables[0].stride, 5u);
  EXPECT_TRUE(c.put.pointer_tables[1].split);
  // The split option has no byte count of its own: three addresses, 0x100, 0x200 and 0x300, stand
  // before the count 320, giving 3 bytes per pointer.
  EXPECT_EQ(c.put.pointer_tables[1].bytes, 3u);
  EXPECT_EQ(c.put.tree.pad_bits, 7);
  EXPECT_TRUE(c.dry_run);
  EXPECT_TRUE(c.put.keep_checksum);
  // The "--" before it makes this word a path despite its leading dash.
  EXPECT_EQ(c.script_path, "-s.txt");
  EXPECT_EQ(c.image_path, "out.smc");

  // A plan's options under the command line's: one-value options the
  // command line gave keep its value; tables add up.
  std::vector<plan_entry> plan;
  // Both one-value options differ from the command line's, 999 against 320 and 0x0F0000 against
  // 2,000,000, so a wrong override would show.
  ASSERT_TRUE(
      read_plan("script-lines 999\nroom-to 0x0F0000\n"
                "pointer-table 0x20000,320,2,offset,0x0E8000\n",
                "p.plan", &plan, &found));
  // The message is evaluated only on failure, so front() is not called on the empty list a success
  // may leave.
  ASSERT_TRUE(apply_plan(plan, c.given, &c, &found)) << found.error_lines().front();
  EXPECT_EQ(c.put.script_lines, 320u);
  EXPECT_EQ(c.put.room_to, 2000000u);
  // Two tables from the command line and one from the plan.
  EXPECT_EQ(c.put.pointer_tables.size(), 3u);
}

}  // namespace
