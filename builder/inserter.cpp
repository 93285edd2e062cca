/*
 * Puts a coded script into a loaded image in place of its old text. insert_script first finds
 * where the old lines lie and how far the new text may reach, then codes the script, and touches
 * the bytes only once the result is known to fit. The insertion struct carries the results between
 * the steps: the span end sets the limit, and the old and new starts drive the pointer rewriting.
 * describe_insertion and offsets_csv only read a finished insertion.
 */
#include "inserter.h"

#include <algorithm>
#include <cstdio>

#include "code_tree.h"
#include "image_format.h"
#include "line_printer.h"  // find_line_starts
#include "messages.h"
#include "wording.h"

namespace {

// Where the original's lines 0 to count-1 begin, and where the last ends:
// known already, or found by kestrix's decoder walk.
bool find_old_lines(const rom_image& image, size_t count, const std::vector<uint32_t>& known,
                    insertion* out, std::vector<std::string>* errors) {
  uint32_t text_start = 0;
  reason_text reason;
  if (find_text_start(image, &text_start, &reason) != nullptr) {
    errors->push_back(std::string("the original: Input past end of file (") + reason.text + ")");
    return false;
  }
  out->old_text_start = text_start;
  // Offsets handed in are used only when there is exactly one per line plus the final end; a list
  // of any other size, an empty one included, leads to the walk below.
  if (known.size() == count + 1) {
    out->old_starts.assign(known.begin(), known.end() - 1);
    // UINT32_MAX stands for the image end and must become a real offset here, since span_end is
    // used below as a bound for reading and filling.
    out->span_end = known.back() == UINT32_MAX ? image.length : known.back();
    return true;
  }
  out->old_starts.assign(count, 0);
  uint32_t end = text_start;
  uint32_t whole = find_line_starts(image, TREE_OFFSET, text_start, static_cast<uint32_t>(count),
                                    out->old_starts.data(), &end);
  if (whole < count) {
    // The walk stopped early. With bytes still left at end, a line begins there but does not
    // finish; otherwise the image simply held too few lines.
    if (end < image.length) {
      errors->push_back("the original's " + line_name(whole) + ", from " + hex(end) +
                        ", is cut off by the image end at " + hex(image.length) +
                        ": it cannot be replaced");
    } else {
      errors->push_back("the original holds " + count_of(whole, "line", "lines") +
                        " before its image ends, fewer than the script's " + grouped(count).text);
    }
    return false;
  }
  out->span_end = end;
  return true;
}

// The span, and the room past it that --room-to gives, which must be free.
bool find_limit(const rom_image& image, const insert_options& options, insertion* out,
                std::vector<std::string>* errors) {
  out->limit = out->span_end;
  if (options.room_to == 0) return true;
  if (options.room_to > image.length) {
    errors->push_back("--room-to " + hex(options.room_to) + " lies past the image end at " +
                      hex(image.length));
    return false;
  }
  // Besides refusing a useless value, this keeps the unsigned subtraction below from wrapping
  // round.
  if (options.room_to < out->span_end) {
    errors->push_back("--room-to " + hex(options.room_to) + " lies inside the old span, which " +
                      "ends at " + hex(out->span_end));
    return false;
  }
  const uint8_t* bytes = image_bytes(image, out->span_end, options.room_to - out->span_end);
  for (uint32_t i = 0; bytes != nullptr && i < options.room_to - out->span_end; i++) {
    // One byte that differs from the fill value refuses the whole room, as it may be data the game
    // uses.
    if (bytes[i] != options.fill) {
      char held[8];
      snprintf(held, sizeof held, "0x%02X", bytes[i]);
      errors->push_back("--room-to " + hex(options.room_to) + ": the byte at " +
                        hex(out->span_end + i) + " holds " + held + ", not the fill byte, so " +
                        "the room after the span is not free");
      return false;
    }
  }
  out->limit = options.room_to;
  return true;
}

// A refusal that helps: how much is over, and the lines that grew most.
void say_too_big(const insertion& out, const std::vector<uint32_t>& new_ends, uint64_t needed_end,
                 std::vector<std::string>* errors) {
  std::vector<std::pair<int64_t, size_t>> growth;
  // A line's size is the distance to the next line's start, and for the last line to the span's
  // end. Growth is stored negated so that a plain ascending sort puts the largest first, ties
  // going to the lower line number: a line going from 10 bytes to 14 is stored as -4.
  for (size_t i = 0; i < out.old_starts.size(); i++) {
    uint32_t old_end = i + 1 < out.old_starts.size() ? out.old_starts[i + 1] : out.span_end;
    int64_t grew =
        int64_t{new_ends[i]} - out.new_starts[i] - (int64_t{old_end} - out.old_starts[i]);
    growth.push_back({-grew, i});
  }
  std::sort(growth.begin(), growth.end());
  std::string most;
  // Names at most five lines, and stops at the first that did not grow, as all after it in the
  // sorted list did not either.
  for (size_t k = 0; k < growth.size() && k < 5 && growth[k].first < 0; k++) {
    most += (k == 0 ? "" : ", ") + line_name(growth[k].second) + " (+" +
            grouped(static_cast<uint64_t>(-growth[k].first)).text + ")";
  }
  errors->push_back("the new script runs to " + hex(needed_end) + ", " +
                    byte_count(needed_end - out.limit).text + " past " + hex(out.limit) +
                    (out.limit == out.span_end ? ", the end of the old span" : ", the room given") +
                    (most.empty() ? "" : "; the lines that grew most: " + most));
}

}  // namespace

bool insert_script(const script_text& script, const rom_image& original,
                   const insert_options& options, insertion* out, std::vector<std::string>* errors,
                   std::vector<uint8_t>* original_file) {
  *out = insertion{};
  // The caller's list may already hold messages, so failure is judged by growth of the list, not
  // by its being non-empty.
  size_t errors_before = errors->size();
  // The order matters: find_limit starts from the span_end that find_old_lines sets.
  if (!find_old_lines(original, script.size(), options.known_starts, out, errors) ||
      !find_limit(original, options, out, errors)) {
    return false;
  }
  coded_script code;
  std::string error;
  if (options.keep_tree) {
    if (!code_with_tree(script, original, options.code.pad_bits, &code, errors)) return false;
    out->text_start = out->old_text_start;  // the table stays, and the stream where it began
  } else {
    if (!code_script(script, options.code, &code, &error)) {
      errors->push_back(error);
      return false;
    }
    // A new tree may differ in size from the old one, so the stream's start moves with it: a table
    // of 0x200 bytes puts it at TREE_OFFSET + 0x200.
    out->text_start = TREE_OFFSET + static_cast<uint32_t>(code.table.size());
  }
  // Summed in 64 bits, so that a huge stream fails the limit test instead of wrapping to a small
  // offset.
  uint64_t needed_end = uint64_t{out->text_start} + code.stream.size();
  for (uint32_t o : code.line_offsets) out->new_starts.push_back(out->text_start + o);
  if (needed_end > out->limit) {
    std::vector<uint32_t> new_ends;
    for (size_t i = 0; i < out->new_starts.size(); i++) {
      new_ends.push_back(i + 1 < out->new_starts.size() ? out->new_starts[i + 1]
                                                        : static_cast<uint32_t>(needed_end));
    }
    say_too_big(*out, new_ends, needed_end, errors);
    return false;
  }
  // The cast loses nothing, since needed_end is at most limit, itself a 32-bit offset.
  out->text_end = static_cast<uint32_t>(needed_end);

  // The whole file as it was, then the new table and stream, then the fill.
  if (original_file != nullptr) {
    // From here the original's view and the new file share the same bytes, so everything that
    // reads the old text or tree has to be done before this point.
    out->file = std::move(*original_file);
  } else {
    out->file.assign(original.buffer, original.buffer + original.start + original.length);
  }
  // Offsets count from the image, not the file, so the copier header is skipped here. The pointer
  // holds only while the vector is not resized.
  uint8_t* image = out->file.data() + original.start;
  std::copy(code.table.begin(), code.table.end(), image + TREE_OFFSET);
  std::copy(code.stream.begin(), code.stream.end(), image + out->text_start);
  // With a span ending at 0x9000 and text ending at 0x8F00, 0x100 bytes are filled. Text that ran
  // on into the room leaves nothing to fill.
  if (out->text_end < out->span_end) {
    std::fill(image + out->text_end, image + out->span_end, options.fill);
  }
  for (size_t i = 0; i < out->old_starts.size(); i++) {
    if (out->old_starts[i] != out->new_starts[i]) out->moved++;
  }

  // The pointer tables lie outside what was rewritten, or they would point
  // into themselves.
  uint32_t written_end = std::max(out->span_end, out->text_end);
  for (const pointer_table& table : options.pointer_tables) {
    // Both ranges exclude their end, so a table that ends exactly at TREE_OFFSET or begins exactly
    // at written_end is accepted.
    uint64_t table_end = uint64_t{table.at} + uint64_t{table.count} * table.bytes;
    if (table.at < written_end && table_end > TREE_OFFSET) {
      errors->push_back("--pointer-table " + table.text + ": the table, " + hex(table.at) + "-" +
                        hex(table_end) + ", overlaps the script's span " + hex(TREE_OFFSET) + "-" +
                        hex(written_end));
      // Goes on to the next table, so that one run reports the trouble in all of them.
      continue;
    }
    uint32_t rewritten = 0;
    if (rewrite_pointer_table(table, out->old_starts, out->new_starts, image, original.length,
                              &rewritten, errors)) {
      out->pointers += rewritten;
    }
  }
  // Table errors show up only after the bytes were changed, so the half-made file is dropped here.
  if (errors->size() != errors_before) {
    out->file.clear();
    return false;
  }
  return true;
}

std::string describe_insertion(size_t lines, const std::string& image, const std::string& original,
                               const insert_options& options, const insertion& done) {
  std::string text =
      count_of(lines, "line", "lines") + " put into " + image + " from " + original + ": " +
      (options.keep_tree ? "its own code tree kept"
                         : "code tree " + hex(TREE_OFFSET) + "-" + hex(done.text_start)) +
      ", text stream " + hex(done.text_start) + "-" + hex(done.text_end);
  // Text that ends exactly at the span's end counts as inside it, with 0 bytes left free.
  if (done.text_end <= done.span_end) {
    text += "; of the old span, to " + hex(done.span_end) + ", " +
            byte_count(done.span_end - done.text_end).text + " left free";
  } else {
    text += "; past the old span's end at " + hex(done.span_end) + ", " +
            byte_count(done.text_end - done.span_end).text + " of the room used, " +
            byte_count(done.limit - done.text_end).text + " left to " + hex(done.limit);
  }
  text += "; " + count_of(done.moved, "line", "lines") + " moved";
  if (!options.pointer_tables.empty()) {
    text += "; " + count_of(done.pointers, "pointer entry", "pointer entries") + " rewritten";
  }
  return text;
}

std::vector<uint8_t> offsets_csv(const insertion& done) {
  std::string text = "line,old_offset,new_offset\n";
  for (size_t i = 0; i < done.old_starts.size(); i++) {
    // The longest row fits: 20 digits of line number, two offsets of 10 characters, two commas,
    // the newline and the terminator make 44.
    char row[64];
    snprintf(row, sizeof row, "%zu,0x%06X,0x%06X\n", i, static_cast<unsigned>(done.old_starts[i]),
             static_cast<unsigned>(done.new_starts[i]));
    text += row;
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}
