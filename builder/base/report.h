// What a builder stage found besides its result: errors, which stop it, and
// warnings, which do not. Every stage reports into one of these and hands it
// back; only the front ends (kestrix-image, the page) print it.
//
// A damaged dump or a wrong table description can hold thousands of faults:
// each list keeps its first MAX_KEPT, counts the rest, and ends with "and N
// more", so that a person can mend what is shown and run again.
#ifndef KESTRIX_BUILDER_REPORT_H
#define KESTRIX_BUILDER_REPORT_H

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t MAX_KEPT = 20;

struct report {
  void error(std::string what);
  void warn(std::string what);
  // Appends what `other` found, after what this one holds.
  void take(const report& other);
  bool failed() const { return errors_found != 0; }
  size_t error_count() const { return errors_found; }
  // True once no more errors are kept, only counted: a caller may then
  // spare itself the making of a long message.
  bool errors_full() const { return errors_.size() >= MAX_KEPT; }

  // What a front end prints: each kept line, then "and N more" if any.
  std::vector<std::string> error_lines() const;
  std::vector<std::string> warning_lines() const;

 private:
  std::vector<std::string> errors_, warnings_;
  size_t errors_found = 0, warnings_found = 0;
};

#endif
