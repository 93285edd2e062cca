/*
 * Collects errors and warnings as entries, and turns them into plain lines or a JSON array. Each
 * entry passes through keep, which stores it while there is room and counts it either way, so the
 * stored lists and the totals can differ. The closing "and N more" entry is made anew from that
 * difference whenever a list is asked for, and is never stored. Subjects gather their fields as
 * ready JSON members, which entry_json later wraps in braces.
 */
#include "base/report.h"

#include "base/json.h"

namespace {

void keep(std::vector<report_entry>* kept, size_t* found, report_entry entry) {
  if (kept->size() < MAX_KEPT) kept->push_back(std::move(entry));
  // Counted even when the entry is dropped: failed() and the "more" entry both rest on this total,
  // not on the list's size.
  ++*found;
}

std::vector<report_entry> with_rest(const std::vector<report_entry>& kept, size_t found,
                                    entry_kind kind) {
  std::vector<report_entry> entries = kept;
  // With 25 found and 20 kept, the copy gets a 21st entry, "and 5 more", of the same kind as the
  // list.
  if (found > kept.size()) {
    uint64_t rest = found - kept.size();
    report_entry more;
    more.kind = kind;
    more.text = "and " + std::string(grouped(rest).text) + " more";
    more.subject = subject("more").number("count", rest);
    entries.push_back(std::move(more));
  }
  return entries;
}

std::vector<std::string> words_of(const std::vector<report_entry>& entries) {
  std::vector<std::string> lines;
  for (const report_entry& e : entries) lines.push_back(e.text);
  return lines;
}

const char* kind_name(entry_kind kind) {
  switch (kind) {
    case entry_kind::error:
      return "error";
    case entry_kind::warning:
      return "warning";
    case entry_kind::note:
      return "note";
  }
  return "error";
}

std::string number_or_null(size_t n, size_t none) { return n == none ? "null" : std::to_string(n); }

std::string entry_json(const report_entry& e) {
  std::string object = "{";
  json_field(&object, "kind", json_string(kind_name(e.kind)));
  json_field(&object, "text", json_string(e.text));
  json_field(&object, "file", e.place.file.empty() ? "null" : json_string(e.place.file));
  json_field(&object, "line", number_or_null(e.place.line, 0));
  json_field(&object, "column", number_or_null(e.place.column, 0));
  json_field(&object, "scriptLine", number_or_null(e.place.script_line, NO_LINE));
  std::string about = "null";
  if (!e.subject.type.empty()) {
    // The fields hold members without braces or a leading comma, so the comma after the type is
    // added only when there are fields; a subject without a type is written as null, whatever its
    // fields.
    about = "{\"type\":" + json_string(e.subject.type) +
            (e.subject.fields.empty() ? "" : "," + e.subject.fields) + "}";
  }
  json_field(&object, "subject", about);
  return object + "}";
}

report_entry entry(entry_kind kind, std::string what, report_place where, report_subject about) {
  report_entry e;
  e.kind = kind;
  e.text = std::move(what);
  e.place = std::move(where);
  e.subject = std::move(about);
  return e;
}

}  // namespace

report_place script_line_place(size_t script_line) {
  report_place p;
  p.script_line = script_line;
  return p;
}

report_place file_place(const std::string& file, size_t line, size_t column, size_t script_line) {
  report_place p;
  p.file = file;
  p.line = line;
  p.column = column;
  p.script_line = script_line;
  return p;
}

report_subject subject(const char* type) { return report_subject{type, ""}; }

report_subject& report_subject::number(const char* name, uint64_t value) {
  // Returns the subject itself, as the other field methods do, so that calls can be chained; the
  // fields appear in the order of the calls.
  json_field(&fields, name, std::to_string(value));
  return *this;
}
report_subject& report_subject::flag(const char* name, bool value) {
  json_field(&fields, name, json_bool(value));
  return *this;
}
report_subject& report_subject::text(const char* name, std::string_view value) {
  json_field(&fields, name, json_string(value));
  return *this;
}
report_subject& report_subject::numbers(const char* name, const std::vector<uint64_t>& values) {
  std::string array = "[";
  // A size of 1 means that only the opening bracket is there, so this is the first value and takes
  // no comma.
  for (uint64_t v : values) array += (array.size() == 1 ? "" : ",") + std::to_string(v);
  json_field(&fields, name, array + "]");
  return *this;
}
report_subject& report_subject::list(const char* name, const std::vector<report_subject>& items) {
  std::string array = "[";
  for (const report_subject& item : items) {
    // Each item's fields become an object of their own; with no fields it is written as {}.
    array += (array.size() == 1 ? "{" : ",{") + item.fields + "}";
  }
  json_field(&fields, name, array + "]");
  return *this;
}

void report::error(std::string what, report_place where, report_subject about) {
  keep(&errors_, &errors_found,
       entry(entry_kind::error, std::move(what), std::move(where), std::move(about)));
}
void report::warn(std::string what, report_place where, report_subject about) {
  keep(&warnings_, &warnings_found,
       entry(entry_kind::warning, std::move(what), std::move(where), std::move(about)));
}

void report::take(const report& other) {
  // Reads the stored entries, not errors(), whose closing "more" entry would otherwise be kept and
  // counted as an error itself.
  for (const report_entry& e : other.errors_) keep(&errors_, &errors_found, e);
  for (const report_entry& w : other.warnings_) keep(&warnings_, &warnings_found, w);
  // keep has already counted the entries the other report stored; this adds those it only counted.
  // If this report has 15 errors and the other found 30 and kept 20, five are stored here, and the
  // total goes 15, 35, 45.
  errors_found += other.errors_found - other.errors_.size();
  warnings_found += other.warnings_found - other.warnings_.size();
}

std::vector<report_entry> report::errors() const {
  return with_rest(errors_, errors_found, entry_kind::error);
}
std::vector<report_entry> report::warnings() const {
  return with_rest(warnings_, warnings_found, entry_kind::warning);
}
std::vector<std::string> report::error_lines() const { return words_of(errors()); }
std::vector<std::string> report::warning_lines() const { return words_of(warnings()); }

void core_failure(const std::string& name, failure_message message, const reason_text& reason,
                  report* found) {
  found->error(
      name + ": " + message + " (" + reason.text + ")", {},
      subject("refused").text("name", name).text("message", message).text("reason", reason.text));
}

std::string report_json(const report& found, const std::vector<std::string>& notes) {
  return report_json(std::vector<const report*>{&found}, notes);
}

std::string report_json(const std::vector<const report*>& reports,
                        const std::vector<std::string>& notes) {
  std::string json = "[";
  auto add = [&](const report_entry& e) { json += (json.size() == 1 ? "" : ",") + entry_json(e); };
  for (const report* found : reports) {
    // The cap holds for each report by itself, so the array can have a "more" entry for every
    // report and kind.
    for (const report_entry& w : found->warnings()) add(w);
    for (const report_entry& e : found->errors()) add(e);
  }
  // Notes do not pass through keep, so all of them are written, however many there are.
  for (const std::string& n : notes) {
    report_entry note;
    note.kind = entry_kind::note;
    note.text = n;
    add(note);
  }
  return json + "]";
}
