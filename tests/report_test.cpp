#include "base/report.h"

#include <gtest/gtest.h>

#include "support.h"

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

// Each entry as the page reads it: kind, the command line's words, place
// and subject as data; what MAX_KEPT left out as one "and N more" entry;
// the summary's lines last, as notes. Python's json module is the judge
// of the JSON.
TEST(ReportJson, EntriesKeepKindWordsPlaceAndSubjectAsPythonReadsThem) {
  report r;
  r.warn("dump.txt: the UTF-8 byte order mark at its start dropped", file_place("dump.txt", 1, 1));
  r.error("dump.txt:4:21: \"\\t\" in \"quotes\"", file_place("dump.txt", 4, 21, 2),
          subject("too-long")
              .number("over", 1234)
              .flag("roomGiven", false)
              .text("name", "r\xC3\xA9m \"1\"")
              .list("grew", {report_subject{}.number("line", 3).number("bytes", 12)})
              .numbers("lines", {7, 9}));
  for (int i = 0; i < 22; i++) r.error("line " + std::to_string(i), script_line_place(5));
  std::string json = report_json(r, {"34 lines put into new.smc"});
  std::string read = python_on_json(
      json,
      "for e in data:\n"
      "  print('|'.join(str(e[k]) for k in ('kind', 'text', 'file', 'line', 'column',\n"
      "    'scriptLine')) + '|' + json.dumps(e['subject'], sort_keys=True, ensure_ascii=False))");
  if (read.empty()) GTEST_SKIP() << "python3 cannot read the JSON, or is not here: " << json;
  std::string want =
      "warning|dump.txt: the UTF-8 byte order mark at its start dropped|dump.txt|1|1|None|null\n"
      "error|dump.txt:4:21: \"\\t\" in \"quotes\"|dump.txt|4|21|2|{\"grew\": [{\"bytes\": 12, "
      "\"line\": 3}], \"lines\": [7, 9], \"name\": \"r\xC3\xA9m \\\"1\\\"\", \"over\": 1234, "
      "\"roomGiven\": false, \"type\": \"too-long\"}\n";
  for (int i = 0; i < 19; i++)
    want += "error|line " + std::to_string(i) + "|None|None|None|5|null\n";
  want += "error|and 3 more|None|None|None|None|{\"count\": 3, \"type\": \"more\"}\n";
  want += "note|34 lines put into new.smc|None|None|None|None|null\n";
  EXPECT_EQ(read, want);
  // The words are what the command line prints.
  EXPECT_EQ(r.error_lines().back(), "and 3 more");
  EXPECT_EQ(r.error_lines().size(), MAX_KEPT + 1);
}

// One adapter words the core's refusals as kestrix-image prints them, and
// keeps kestrix's message and reason apart for the page.
TEST(ReportJson, CoreRefusalKeepsKestrixsMessageAndReason) {
  report r;
  reason_text reason;
  set_reason(&reason, "%s", "950,271 bytes, fewer than the 950,272 of the smallest image");
  core_failure("rom.smc", "File too short", reason, &r);
  EXPECT_EQ(r.error_lines(),
            std::vector<std::string>{"rom.smc: File too short (950,271 bytes, fewer than the "
                                     "950,272 of the smallest image)"});
  EXPECT_NE(report_json(r).find("\"subject\":{\"type\":\"refused\",\"name\":\"rom.smc\","
                                "\"message\":\"File too short\",\"reason\":\"950,271 bytes"),
            std::string::npos)
      << report_json(r);
}

}  // namespace
