#include "putback/put_back.h"

#include <utility>

#include "coder/stream_coding.h"  // run_shares
#include "putback/rom_checksum.h"
#include "rom_image.h"
#include "text/csv_file.h"
#include "text/po_file.h"
#include "text/script_notation.h"

namespace {

// The original as kestrix loads it: its length in the window and its title,
// bare or behind a copier header, with kestrix's own messages; then where
// its text stream begins. Sets w->image_start and w->extent.text_start.
bool check_original(const std::vector<uint8_t>& original, const std::string& name,
                    original_walk* w) {
  reason_text reason;
  failure_message message = check_file_length(original.size(), &reason);
  rom_image view;
  if (message == nullptr) {
    message =
        check_rom_title(original.data(), static_cast<uint32_t>(original.size()), &view, &reason);
  }
  if (message != nullptr) {
    core_failure(name, message, reason, &w->found);
    return false;
  }
  w->image_start = view.start;
  return find_script_start(view, &w->extent, &w->found);
}

rom_image view_of(const std::vector<uint8_t>& original, uint32_t image_start) {
  return rom_image{original.data(), image_start,
                   static_cast<uint32_t>(original.size() - image_start)};
}

// Whether `script` is all that will be coded, the original's whole script,
// before the walk has said how many lines that has: then coding it beside
// the walk loses nothing. Told by --script-lines, or else by the dump's own
// last frame: the original's script ends right after the line it names.
// Where that frame is from another image and misleads, the put-back codes
// again with the walk's lines (insert_script); a plain script, without
// frames, is coded once the walk is done.
bool whole_script(const script_text& script, bool framed, const rom_image& view,
                  const insert_options& options) {
  if (options.script_lines != 0) return script.size() == options.script_lines;
  return framed && !script.origins.empty() && script_ends_after(view, script.origins.back().offset);
}

// A dump from another image: its offsets are not where the original's
// lines begin. Worth a word, since the lines then replace other lines.
void check_dump_offsets(const put_back_request& request, const std::vector<line_origin>& origins,
                        const insertion& done, report* found) {
  const std::vector<uint32_t>& starts = done.original.starts;
  for (size_t i = 0; i < origins.size() && i < starts.size(); i++) {
    if (origins[i].offset != starts[i]) {
      found->warn(request.dump_name + "'s offsets are not " + request.original_name +
                      "'s: was the dump made from another image?",
                  script_line_place(i),
                  subject("other-image")
                      .number("line", i)
                      .number("dumpOffset", origins[i].offset)
                      .number("imageOffset", starts[i]));
      return;
    }
  }
}

// What every put-back does once it has its script: the insertion and its
// checks, the summary, and the ROM header's checksum.
bool insert_and_settle(put_back_request* request, const original_walk& walked,
                       const script_text& script, const script_code* ahead,
                       put_back_result* result) {
  report& found = result->found;
  const rom_checksum checksum_was =
      read_rom_checksum(view_of(request->original, walked.image_start));
  std::vector<uint8_t> file = std::move(request->original);
  bool in = insert_script(script, &file, walked.image_start, walked.extent, ahead, request->options,
                          &result->done, &found);
  if (request->framed) check_dump_offsets(*request, script.origins, result->done, &found);
  if (!in) return false;
  warn_unnamed_lines(request->options, result->done, &found);
  result->summary = describe_insertion(request->image_name, request->original_name,
                                       request->options, result->done, request->dry_run);
  std::string checksum =
      settle_rom_checksum(checksum_was, request->options.keep_checksum, request->dry_run,
                          request->original_name, &file, walked.image_start);
  if (!checksum.empty()) result->summary.push_back(checksum);
  result->image = std::move(file);
  return true;
}

// A translated file into the original: its untranslated lines need the
// original's text, so the walk comes first, then the reading.
bool put_translation_back(put_back_request request, put_back_result* result) {
  report& found = result->found;
  original_walk own;
  if (request.walked == nullptr) {
    own = walk_original(request.original, request.original_name, request.options.script_lines);
  }
  const original_walk& walked = request.walked != nullptr ? *request.walked : own;
  found.take(walked.found);
  if (!walked.ok) return false;
  const rom_image view = view_of(request.original, walked.image_start);
  script_text original;
  add_extent_lines(view, walked.extent, 0, &original);
  script_text script;
  std::string count;
  bool read = read_translation(request.dump, request.dump_name, request.translated, &original,
                               request.table, request.use_fuzzy, &script, &count, &found);
  std::string().swap(request.dump);
  if (!read) return false;
  if (!insert_and_settle(&request, walked, script, nullptr, result)) return false;
  result->summary.push_back(count);
  return true;
}

}  // namespace

bool read_translation(const std::string& text, const std::string& name, translation_kind kind,
                      const script_text* original, const char_table* table, bool use_fuzzy,
                      script_text* script, std::string* summary, report* found) {
  translation_file file;
  bool read = kind == translation_kind::csv ? read_csv(text, name, &file, found)
                                            : read_po(text, name, &file, found);
  size_t translated = 0;
  if (!read || !translated_script(file, original, table, use_fuzzy, script, &translated, found)) {
    return false;
  }
  *summary = translated_count(translated, script->size());
  return true;
}

original_walk walk_original(const std::vector<uint8_t>& original, const std::string& name,
                            uint32_t script_lines) {
  original_walk w;
  w.ok = check_original(original, name, &w) &&
         walk_script(view_of(original, w.image_start), script_lines, &w.extent, &w.found);
  return w;
}

bool put_back(put_back_request request, put_back_result* result) {
  if (request.translated != translation_kind::none) {
    return put_translation_back(std::move(request), result);
  }
  report& found = result->found;
  // The walk of the original's script (all of its lines, about a quarter
  // of kestrix's dump in work) needs nothing of the dump, and reading and
  // coding the dump need nothing of the walk but what the original is and
  // where its stream begins, checked first: where there are threads, the
  // two run at once, unless the caller walked it ahead. The script is coded ahead only
  // when it is the whole script (whole_script); a dump with fewer lines is
  // coded once, with the original's other lines, when the walk has them.
  // The original's faults are told after the dump's, and only if it read.
  original_walk own;
  const bool walk_here = request.walked == nullptr;
  const original_walk& walked = walk_here ? own : *request.walked;
  const bool checked =
      walk_here ? check_original(request.original, request.original_name, &own) : walked.ok;
  const rom_image view = view_of(request.original, walked.image_start);
  const uint32_t text_start = walked.extent.text_start;
  auto walk = [&] {
    if (walk_here && checked) {
      own.ok = walk_script(view, request.options.script_lines, &own.extent, &own.found);
    }
  };
  script_text script;
  script_code ahead;
  bool was_read = false, coded_ahead = false;
  auto read_and_code = [&] {
    was_read = request.framed
                   ? read_dump(request.dump, request.dump_name, &script, &found, request.table)
                   : read_script(request.dump, request.dump_name, &script, &found, request.table);
    std::string().swap(request.dump);  // the script holds what it said: 3 MB less at the peak
    if (!was_read || !checked) return;
    coded_ahead = walk_here ? whole_script(script, request.framed, view, request.options)
                            : script.size() == walked.extent.starts.size();
    if (coded_ahead) ahead = code_for_original(script, view, text_start, request.options);
  };
  // On one thread (asked for, or in the page and the Windows build), share
  // 0 does both.
  const unsigned shares = coder_threads(SIZE_MAX, request.options.tree.threads) > 1 ? 2 : 1;
  run_shares(shares, [&](unsigned share) {
    if (share == 0) read_and_code();
    if (share == shares - 1) walk();
  });
  if (!was_read) return false;
  found.take(walked.found);
  if (!walked.ok) return false;
  return insert_and_settle(&request, walked, script, coded_ahead ? &ahead : nullptr, result);
}
