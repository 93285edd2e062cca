#include "putback/put_back.h"

#include <utility>

#include "coder/stream_coding.h"  // run_shares
#include "rom_image.h"
#include "text/script_notation.h"

namespace {

// The original as kestrix loads it: its length in the window and its title,
// bare or behind a copier header, with kestrix's own messages.
bool check_original(const std::vector<uint8_t>& original, const std::string& name,
                    uint32_t* image_start, report* found) {
  reason_text reason;
  failure_message message = check_file_length(original.size(), &reason);
  rom_image view;
  if (message == nullptr) {
    message =
        check_rom_title(original.data(), static_cast<uint32_t>(original.size()), &view, &reason);
  }
  if (message != nullptr) {
    found->error(name + ": " + message + " (" + reason.text + ")");
    return false;
  }
  *image_start = view.start;
  return true;
}

// A dump from another image: its offsets are not where the original's
// lines begin. Worth a word, since the lines then replace other lines.
void check_dump_offsets(const put_back_request& request, const std::vector<line_origin>& origins,
                        const insertion& done, report* found) {
  const std::vector<uint32_t>& starts = done.original.starts;
  for (size_t i = 0; i < origins.size() && i < starts.size(); i++) {
    if (origins[i].offset != starts[i]) {
      found->warn(request.dump_name + "'s offsets are not " + request.original_name +
                  "'s: was the dump made from another image?");
      return;
    }
  }
}

}  // namespace

original_walk walk_original(const std::vector<uint8_t>& original, const std::string& name,
                            uint32_t script_lines) {
  original_walk w;
  if (!check_original(original, name, &w.image_start, &w.found)) return w;
  const rom_image view{original.data(), w.image_start,
                       static_cast<uint32_t>(original.size() - w.image_start)};
  w.ok = find_script_extent(view, script_lines, &w.extent, &w.found);
  return w;
}

bool put_back(put_back_request request, put_back_result* result) {
  report& found = result->found;
  // The walk of the original's script (a decode of all of it, as long as
  // kestrix's dump) needs nothing of the dump, and reading and coding the
  // dump need nothing of the walk: where there are threads, the two run at
  // once, unless the caller walked it ahead. The original's faults are told
  // after the dump's, and only if it read.
  uint32_t image_start = 0;
  report unused;  // the walk tells the same faults
  const bool original_ok =
      check_original(request.original, request.original_name, &image_start, &unused);
  const rom_image view{request.original.data(), image_start,
                       static_cast<uint32_t>(request.original.size() - image_start)};
  original_walk own;
  auto walk = [&] {
    if (request.walked == nullptr) {
      own = walk_original(request.original, request.original_name, request.options.script_lines);
    }
  };
  script_text script;
  script_code ahead;
  bool was_read = false;
  auto read_and_code = [&] {
    was_read = request.framed
                   ? read_dump(request.dump, request.dump_name, &script, &found, request.table)
                   : read_script(request.dump, request.dump_name, &script, &found, request.table);
    std::string().swap(request.dump);  // the script holds what it said: 3 MB less at the peak
    if (was_read && original_ok) ahead = code_for_original(script, view, request.options);
  };
  run_shares(coder_threads(SIZE_MAX, request.options.tree.threads) > 1 ? 2 : 1,
             [&](unsigned share) { share == 0 ? read_and_code() : walk(); });
  if (!was_read) return false;
  const original_walk& walked = request.walked != nullptr ? *request.walked : own;
  found.take(walked.found);
  if (!walked.ok) return false;
  std::vector<uint8_t> file = std::move(request.original);
  bool in = insert_script(script, &file, walked.image_start, walked.extent, &ahead, request.options,
                          &result->done, &found);
  if (request.framed) check_dump_offsets(request, script.origins, result->done, &found);
  if (!in) return false;
  warn_unnamed_lines(request.options, result->done, &found);
  result->image = std::move(file);
  result->summary = describe_insertion(request.image_name, request.original_name, request.options,
                                       result->done, request.dry_run);
  return true;
}
