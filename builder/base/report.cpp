#include "base/report.h"

#include "messages.h"

namespace {

void keep(std::vector<std::string>* kept, size_t* found, std::string what) {
  if (kept->size() < MAX_KEPT) kept->push_back(std::move(what));
  ++*found;
}

std::vector<std::string> with_rest(const std::vector<std::string>& kept, size_t found) {
  std::vector<std::string> lines = kept;
  if (found > kept.size())
    lines.push_back("and " + std::string(grouped(found - kept.size()).text) + " more");
  return lines;
}

}  // namespace

void report::error(std::string what) { keep(&errors_, &errors_found, std::move(what)); }
void report::warn(std::string what) { keep(&warnings_, &warnings_found, std::move(what)); }

void report::take(const report& other) {
  for (const std::string& e : other.errors_) error(e);
  for (const std::string& w : other.warnings_) warn(w);
  errors_found += other.errors_found - other.errors_.size();
  warnings_found += other.warnings_found - other.warnings_.size();
}

std::vector<std::string> report::error_lines() const { return with_rest(errors_, errors_found); }
std::vector<std::string> report::warning_lines() const {
  return with_rest(warnings_, warnings_found);
}
