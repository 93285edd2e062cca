/*
 * Lays a coded script out as a new image: zeros, the title, the code tree at TREE_OFFSET and the
 * text stream right behind it. build_image checks the options, has code_script make the tree and
 * stream, checks that they fit, and only then writes to *out. A copier header, if asked for,
 * shifts everything in the file, while the offsets reported in *out count from the start of the
 * image behind it.
 */
#include "coder/fresh_image.h"

#include <algorithm>

#include "image_format.h"
#include "messages.h"

namespace {

std::string commas(uint64_t n) { return grouped(n).text; }

// The file the code needs must fit the length asked for, or the window.
bool check_fit(uint64_t needed, uint64_t table, uint64_t stream, const image_options& options,
               report* found) {
  std::string parts = " (" + commas(table) + " bytes of code tree and " + commas(stream) +
                      " of text stream after the " + commas(TREE_OFFSET) + " before the tree" +
                      (options.copier_header ? " and the 512 of the copier header)" : ")");
  // needed and file_length both include the copier header, so they compare directly, and an exact
  // fit passes. A file_length of 0 means that none was asked for, which leaves the limit below.
  if (options.file_length != 0 && needed > options.file_length) {
    found->error("the script needs a file of " + commas(needed) + " bytes" + parts +
                 ", which does not fit in the file length of " + commas(options.file_length));
    return false;
  }
  if (needed > MAX_FILE_SIZE) {
    found->error("the script needs a file of " + commas(needed) + " bytes" + parts +
                 ", more than the " + commas(MAX_FILE_SIZE) + " that an image may have");
    return false;
  }
  return true;
}

}  // namespace

bool check_options(const image_options& options, report* found) {
  if (options.title.size() > TITLE_SIZE) {
    found->error("the title \"" + options.title + "\" is longer than the " +
                 std::to_string(TITLE_SIZE) + " bytes of the SNES title field");
    return false;
  }
  // The shortest length accepted ends where the tree would begin; whether the tree and text fit as
  // well is known only after coding, in check_fit.
  uint32_t lowest = TREE_OFFSET + (options.copier_header ? COPIER_HEADER_SIZE : 0);
  if (options.file_length != 0 &&
      (options.file_length < lowest || options.file_length > MAX_FILE_SIZE)) {
    found->error("a file length of " + commas(options.file_length) + " is outside " +
                 commas(lowest) + ".." + commas(MAX_FILE_SIZE) + ", the lengths kestrix loads" +
                 (options.copier_header ? " with the code tree behind a copier header" : ""));
    return false;
  }
  return true;
}

std::vector<uint8_t> blank_image(uint32_t image_length, bool copier_header,
                                 const std::string& title) {
  uint32_t start = copier_header ? COPIER_HEADER_SIZE : 0;
  std::vector<uint8_t> file(start + image_length, 0);
  // image_length leaves out the header, so start is added to each position. In an image too short
  // for the whole title, the part that fits is written; the rest of a longer field stays zero.
  for (size_t i = 0; i < title.size() && start + TITLE_OFFSET + i < file.size(); i++) {
    file[start + TITLE_OFFSET + i] = static_cast<uint8_t>(title[i]);
  }
  return file;
}

bool build_image(const script_text& script, const image_options& options, built_image* out,
                 report* found) {
  if (!check_options(options, found)) return false;
  coded_script code;
  if (!code_script(script, options, &code, found)) return false;
  uint32_t start = options.copier_header ? COPIER_HEADER_SIZE : 0;
  // Summed in 64 bits so that check_fit sees the true size. The narrowing casts below rely on that
  // check having passed.
  uint64_t needed = uint64_t{start} + TREE_OFFSET + code.table.size() + code.stream.size();
  if (!check_fit(needed, code.table.size(), code.stream.size(), options, found)) return false;

  out->text_start = TREE_OFFSET + static_cast<uint32_t>(code.table.size());
  out->text_end = out->text_start + static_cast<uint32_t>(code.stream.size());
  out->line_offsets.clear();
  for (uint32_t o : code.line_offsets) out->line_offsets.push_back(out->text_start + o);
  // Without a length the image ends with the stream. Otherwise the header comes off: 2,097,664
  // with a 512-byte header leaves 2,097,152. This cannot go below zero, as check_options has
  // refused anything shorter than the header plus TREE_OFFSET.
  uint32_t length = options.file_length == 0 ? out->text_end : options.file_length - start;
  out->file = blank_image(length, options.copier_header, options.title);
  uint8_t* image = out->file.data() + start;
  std::copy(code.table.begin(), code.table.end(), image + TREE_OFFSET);
  std::copy(code.stream.begin(), code.stream.end(), image + out->text_start);
  return true;
}

bool build_image(const std::vector<std::string>& lines, const image_options& options,
                 built_image* out, report* found) {
  return build_image(make_script(lines), options, out, found);
}
