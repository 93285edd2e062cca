// What a builder stage found besides its result: errors, which stop it, and
// warnings, which do not. Every stage reports into one of these and hands it
// back; only the front ends (kestrix-image, the page) print it.
//
// Each entry keeps the command line's own words, which kestrix-image prints
// as they are, and besides them, as data, its place (a file's line and
// column, the script line) and its subject: what a front end needs to word
// the entry its own way (the page names its controls, not options).
//
// A damaged dump or a wrong table description can hold thousands of faults:
// each list keeps its first MAX_KEPT, counts the rest, and ends with "and N
// more", so that a person can mend what is shown and run again.
#ifndef KESTRIX_BUILDER_REPORT_H
#define KESTRIX_BUILDER_REPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"

constexpr size_t MAX_KEPT = 20;
constexpr size_t NO_LINE = SIZE_MAX;

enum class entry_kind { error, warning, note };

// Where an entry stands: a place in a text file the person wrote (a dump,
// a plan, a character table), the script line it is about, either or both.
struct report_place {
  std::string file;             // empty: no file
  size_t line = 0, column = 0;  // in the file, from 1; 0: not known
  size_t script_line = NO_LINE;
};
report_place script_line_place(size_t script_line);
report_place file_place(const std::string& file, size_t line = 0, size_t column = 0,
                        size_t script_line = NO_LINE);

// What an entry is about, as data: a type ("too-long") and its fields,
// kept as JSON members for the page.
struct report_subject {
  std::string type;  // empty: none
  std::string fields;
  report_subject& number(const char* name, uint64_t value);
  report_subject& flag(const char* name, bool value);
  report_subject& text(const char* name, std::string_view value);
  report_subject& numbers(const char* name, const std::vector<uint64_t>& values);
  // A list of records of their own fields (their types unused).
  report_subject& list(const char* name, const std::vector<report_subject>& items);
};
report_subject subject(const char* type);

struct report_entry {
  entry_kind kind = entry_kind::error;
  std::string text;  // the command line's words, after "kestrix-image: " and "warning: "
  report_place place;
  report_subject subject;
};

struct report {
  void error(std::string what, report_place where = {}, report_subject about = {});
  void warn(std::string what, report_place where = {}, report_subject about = {});
  // Appends what `other` found, after what this one holds.
  void take(const report& other);
  bool failed() const { return errors_found != 0; }
  size_t error_count() const { return errors_found; }
  // True once no more errors are kept, only counted: a caller may then
  // spare itself the making of a long message.
  bool errors_full() const { return errors_.size() >= MAX_KEPT; }

  // What a front end prints: each kept entry, then "and N more" if any.
  std::vector<report_entry> errors() const;
  std::vector<report_entry> warnings() const;
  // The same, the words alone.
  std::vector<std::string> error_lines() const;
  std::vector<std::string> warning_lines() const;

 private:
  std::vector<report_entry> errors_, warnings_;
  size_t errors_found = 0, warnings_found = 0;
};

// A refusal of kestrix's own loader or checks, as kestrix-image words it:
// "NAME: MESSAGE (REASON)", with the message and the reason as its subject.
void core_failure(const std::string& name, failure_message message, const reason_text& reason,
                  report* found);

// The entries for the page, as JSON: the report's warnings, then its
// errors (as kestrix-image prints them), then `notes` (a summary's lines):
//   [{"kind":"error|warning|note","text":"...","file":"dump.txt"|null,
//     "line":4|null,"column":21|null,"scriptLine":3|null,
//     "subject":{"type":"...",...}|null}]
// "text" is the command line's words, without "kestrix-image: " and
// "warning: ". An "and N more" entry has the subject {"type":"more",
// "count":N}. The subjects' types and fields are listed in
// web/kestrix_web.cpp, beside kestrix_web_report.
std::string report_json(const report& found, const std::vector<std::string>& notes = {});
// Several reports' entries, one after the other, in one array.
std::string report_json(const std::vector<const report*>& reports,
                        const std::vector<std::string>& notes = {});

#endif
