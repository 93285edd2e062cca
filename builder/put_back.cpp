#include "put_back.h"

#include "rom_image.h"
#include "script_notation.h"

namespace {

// The original as kestrix loads it: its length in the window and its title,
// bare or behind a copier header, with kestrix's own messages.
bool check_original(const put_back_request& request, uint32_t* image_start, report* found) {
  reason_text reason;
  failure_message message = check_file_length(request.original.size(), &reason);
  rom_image view;
  if (message == nullptr) {
    message = check_rom_title(request.original.data(),
                              static_cast<uint32_t>(request.original.size()), &view, &reason);
  }
  if (message != nullptr) {
    found->error(request.original_name + ": " + message + " (" + reason.text + ")");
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

bool put_back(put_back_request request, put_back_result* result) {
  report& found = result->found;
  script_text script;
  bool read = request.framed
                  ? read_dump(request.dump, request.dump_name, &script, &found, request.table)
                  : read_script(request.dump, request.dump_name, &script, &found, request.table);
  uint32_t image_start = 0;
  if (!read || !check_original(request, &image_start, &found)) return false;
  std::vector<uint8_t> file = std::move(request.original);
  std::vector<line_origin> origins = request.framed ? script.origins : std::vector<line_origin>{};
  bool in =
      insert_script(std::move(script), &file, image_start, request.options, &result->done, &found);
  check_dump_offsets(request, origins, result->done, &found);
  if (!in) return false;
  result->image = std::move(file);
  result->summary =
      describe_insertion(request.image_name, request.original_name, request.options, result->done);
  return true;
}
