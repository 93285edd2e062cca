#include "putback/inserter.h"

#include <algorithm>
#include <cstdio>

#include "base/wording.h"
#include "coder/keep_tree.h"
#include "image_format.h"
#include "line_printer.h"  // line_codes
#include "messages.h"

namespace {

// A script with more lines than the original's would put its last ones
// past the script's end, over whatever follows it there.
// Whether the script's lines from `from` on are all empty, and the free
// room where the first would begin reads as an empty line too: an empty
// last line can code as a single 0x00 byte, and then the free room seems
// to begin where it does.
bool empty_lines_in_free_room(const script_text& given, size_t from, const rom_image& image,
                              const script_extent& e) {
  if (e.by != script_end_by::free_room) return false;
  for (size_t i = from; i < given.size(); i++) {
    if (!given.line(i).empty()) return false;
  }
  char codes[16];
  uint32_t end = 0;
  return line_codes(image, TREE_OFFSET, e.end, codes, sizeof codes, &end) == 0;
}

bool check_line_count(const script_text& script, const rom_image& image, const script_extent& e,
                      report* found) {
  size_t given = script.size(), lines = e.starts.size();
  if (given <= lines) return true;
  if (empty_lines_in_free_room(script, lines, image, e)) {
    bool one = given == lines + 1;
    found->error((one ? line_name(lines) + " is empty, and its code looks"
                      : "lines " + four_digits(lines) + "-" + four_digits(given - 1) +
                            " are empty, and their code looks") +
                     " like free room: if " +
                     (one ? "it is a script line" : "they are script lines") +
                     ", give --script-lines " + std::to_string(given),
                 script_line_place(lines),
                 subject("empty-lines-in-free-room")
                     .number("lines", lines)
                     .number("given", given)
                     .number("at", e.end));
    return false;
  }
  std::string cut = lines == 0 ? "the original's script has no lines"
                               : "cut the dump after " + line_name(lines - 1);
  found->error("the dump runs past the script's end: " + line_name(lines) + " would begin at " +
                   hex(e.end) + ", " + end_evidence(e) + "; " + cut +
                   (e.by == script_end_by::given ? "" : ", or give --script-lines"),
               script_line_place(lines),
               subject("past-script-end")
                   .number("lines", lines)
                   .number("at", e.end)
                   .text("endBy", end_by_name(e.by)));
  return false;
}

// The original's lines that the script does not hold, as the original has
// them, after the script's own: they are coded again with the rest, so that
// they still read as they did.
void keep_the_rest(const rom_image& image, const script_extent& e, script_text* script) {
  add_extent_lines(image, e, script->size(), script);
}

// The span, and the room past it that --room-to gives, which must be free.
bool find_room(const rom_image& image, const insert_options& options, uint32_t span_end,
               uint32_t* room_end, report* found) {
  *room_end = span_end;
  if (options.room_to == 0) return true;
  const std::string room = "--room-to " + hex(options.room_to);
  auto about = [&](const char* type) { return subject(type).number("roomTo", options.room_to); };
  if (options.room_to > image.length) {
    found->error(room + " lies past the image end at " + hex(image.length), {},
                 about("room-past-image-end").number("imageEnd", image.length));
    return false;
  }
  if (options.room_to < span_end) {
    found->error(room + " lies inside the script's span, which ends at " + hex(span_end), {},
                 about("room-inside-span").number("spanEnd", span_end));
    return false;
  }
  const uint8_t* bytes = image_bytes(image, span_end, options.room_to - span_end);
  for (uint32_t i = 0; bytes != nullptr && i < options.room_to - span_end; i++) {
    if (bytes[i] == options.fill) continue;
    uint8_t free_byte = 0;
    uint32_t run = free_run_at(image, span_end, &free_byte);
    if (run >= options.room_to - span_end) {
      found->error(
          room + ": the room holds " + hex(free_byte, 2) + ", not the fill byte " +
              hex(options.fill, 2) + ": add --fill " + hex(free_byte, 2),
          {},
          about("room-holds-other-byte").number("byte", free_byte).number("fill", options.fill));
    } else {
      found->error(room + ": the byte at " + hex(span_end + i) + " holds " + hex(bytes[i], 2) +
                       ", not the fill byte, so the room after the script is not free",
                   {},
                   about("room-not-free")
                       .number("at", span_end + i)
                       .number("byte", bytes[i])
                       .number("fill", options.fill));
    }
    return false;
  }
  *room_end = options.room_to;
  return true;
}

// The script coded with a new tree, or the original's own: as the options
// force, or else whichever ends the stream sooner. The original's tree is
// tried only where it can code every character of the script; a script
// that got shorter may well code smaller with it, the new table being
// larger than what the new tree saves.
bool code(const script_text& script, const rom_image& image, const insert_options& options,
          uint32_t old_text_start, script_code* out) {
  coded_script* coded = &out->coded;
  out->kept_tree = options.keep_tree;
  if (options.keep_tree) {
    out->text_start = old_text_start;  // the table stays, and the stream where it began
    if (code_with_tree(script, image, options.tree.pad_bits, options.tree.threads, coded,
                       &out->found))
      return true;
    out->found.error(
        "leave out --keep-tree to code the script with a new code tree, which "
        "codes every letter of it",
        {}, subject("keep-tree-refused"));
    return false;
  }
  if (!code_script(script, options.tree, coded, &out->found)) return false;
  out->text_start = TREE_OFFSET + static_cast<uint32_t>(coded->table.size());
  if (options.new_tree) return true;
  // The same table as the original's is the same code: nothing to try.
  const uint8_t* own_table = image_bytes(image, TREE_OFFSET, old_text_start - TREE_OFFSET);
  if (own_table != nullptr && coded->table.size() == old_text_start - TREE_OFFSET &&
      std::equal(coded->table.begin(), coded->table.end(), own_table)) {
    return true;
  }
  // Made only if it wins: where the own tree cannot code the script, or
  // its stream cannot end sooner, the new one is used.
  const uint64_t new_end = uint64_t{out->text_start} + coded->stream.size();
  coded_script own;
  if (new_end <= old_text_start ||
      !code_with_tree_if_shorter(script, image, options.tree.pad_bits, options.tree.threads,
                                 new_end - old_text_start, &own)) {
    return true;
  }
  *coded = std::move(own);
  out->text_start = old_text_start;
  out->kept_tree = true;
  return true;
}

// A refusal that helps: how much is over, the lines that grew most, and the
// free room after the script that would take it.
void say_too_big(const rom_image& image, const insert_options& options, const insertion& out,
                 uint64_t needed_end, report* found) {
  const std::vector<uint32_t>& old_starts = out.original.starts;
  std::vector<std::pair<int64_t, size_t>> growth;
  for (size_t i = 0; i < old_starts.size(); i++) {
    uint32_t old_end = i + 1 < old_starts.size() ? old_starts[i + 1] : out.original.end;
    uint64_t new_end = i + 1 < old_starts.size() ? out.new_starts[i + 1] : needed_end;
    int64_t grew =
        static_cast<int64_t>(new_end - out.new_starts[i]) - (int64_t{old_end} - old_starts[i]);
    if (grew > 0) growth.push_back({-grew, i});
  }
  std::sort(growth.begin(), growth.end());
  std::string most;
  std::vector<report_subject> grown;
  for (size_t k = 0; k < growth.size() && k < 5; k++) {
    auto grew = static_cast<uint64_t>(-growth[k].first);
    most += (k == 0 ? "" : ", ") + line_name(growth[k].second) + " (+" + grouped(grew).text + ")";
    grown.push_back(report_subject{}.number("line", growth[k].second).number("bytes", grew));
  }
  uint32_t span_end = out.original.end;
  found->error("the new script runs to " + hex(needed_end) + ", " +
                   byte_count(needed_end - out.room_end).text + " past " + hex(out.room_end) +
                   (out.room_end == span_end ? ", the end of the old span" : ", the room given") +
                   (most.empty() ? "" : "; the lines that grew most: " + most),
               {},
               subject("too-long")
                   .number("end", needed_end)
                   .number("over", needed_end - out.room_end)
                   .number("roomEnd", out.room_end)
                   .flag("roomGiven", out.room_end != span_end)
                   .list("grew", grown));
  uint8_t free_byte = 0;
  uint32_t run = options.room_to == 0 ? free_run_at(image, span_end, &free_byte) : 0;
  if (run == 0) return;
  std::string follow = byte_count(run).text + std::string(" of ") + hex(free_byte, 2) +
                       " follow the script at " + hex(span_end);
  std::string fill = free_byte == options.fill ? "" : " --fill " + hex(free_byte, 2);
  const bool fits = needed_end <= uint64_t{span_end} + run;
  report_subject room = subject("free-room")
                            .number("at", span_end)
                            .number("bytes", run)
                            .number("byte", free_byte)
                            .flag("fits", fits)
                            .number("roomTo", span_end + run)
                            .number("fill", free_byte);
  if (fits) {
    found->error(follow + ": --room-to " + hex(span_end + run) + fill + " would fit it", {}, room);
  } else {
    found->error(follow + ", to " + hex(span_end + run) + ": too few even with them", {}, room);
  }
}

// The new table and stream, then the fill, over the span; then the tables.
// `bytes` is image offset 0 of the file being rewritten.
void assemble(const coded_script& coded, const insertion& out, uint8_t fill,
              const std::vector<pointer_write>& writes, uint8_t* bytes) {
  std::copy(coded.table.begin(), coded.table.end(), bytes + TREE_OFFSET);
  std::copy(coded.stream.begin(), coded.stream.end(), bytes + out.text_start);
  if (out.text_end < out.original.end) {
    std::fill(bytes + out.text_end, bytes + out.original.end, fill);
  }
  apply_pointer_writes(writes, bytes);
}

// The pointer tables lie outside what is rewritten, or they would point
// into themselves.
bool check_tables_apart(const std::vector<pointer_table>& tables, uint32_t written_end,
                        report* found) {
  bool apart = true;
  for (const pointer_table& t : tables) {
    // A split table's arrays, one by one; the entries of another, whole.
    for (unsigned i = 0; i < (t.split ? t.bytes : 1); i++) {
      uint32_t from = entry_byte(t, 0, i);
      uint32_t to = entry_byte(t, t.count - 1, t.split ? i : t.bytes - 1) + 1;
      if (from < written_end && to > TREE_OFFSET) {
        found->error(t.text + ": the table, " + hex(from) + "-" + hex(to) +
                     ", overlaps the script's span " + hex(TREE_OFFSET) + "-" + hex(written_end));
        apart = false;
        break;
      }
    }
  }
  return apart;
}

}  // namespace

script_code code_for_original(const script_text& script, const rom_image& original,
                              uint32_t text_start, const insert_options& options) {
  script_code made;
  made.ok = code(script, original, options, text_start, &made);
  return made;
}

bool insert_script(const script_text& given, std::vector<uint8_t>* file, uint32_t image_start,
                   script_extent extent, const script_code* ahead, const insert_options& options,
                   insertion* out, report* found) {
  *out = insertion{};
  const rom_image original{file->data(), image_start,
                           static_cast<uint32_t>(file->size() - image_start)};
  script_extent& e = out->original;
  e = std::move(extent);
  if (!check_line_count(given, original, e, found) ||
      !find_room(original, options, e.end, &out->room_end, found)) {
    return false;
  }
  out->given_lines = static_cast<uint32_t>(given.size());
  script_code own;  // made here when none was made ahead of the whole script
  const script_code* made = ahead;
  script_text whole;  // the script and the original's lines after it, when it has fewer
  if (given.size() < e.starts.size()) {
    whole = given;
    keep_the_rest(original, e, &whole);
  }
  const script_text& script = given.size() < e.starts.size() ? whole : given;
  if (given.size() < e.starts.size() || ahead == nullptr) {
    own = code_for_original(script, original, e.text_start, options);
    made = &own;
  }
  found->take(made->found);
  if (!made->ok) return false;
  uint64_t needed_end = uint64_t{made->text_start} + made->coded.stream.size();
  // Just over (by at most 1% of the span): the thorough coder may fit it.
  script_code thorough;
  const uint64_t span = e.end - TREE_OFFSET;
  if (needed_end > out->room_end && (needed_end - out->room_end) * 100 <= span && !options.fast &&
      !options.keep_tree && options.tree.pairs && !options.tree.smallest) {
    insert_options harder = options;
    harder.tree.smallest = true;
    thorough.ok = code(script, original, harder, e.text_start, &thorough);
    uint64_t thorough_end = uint64_t{thorough.text_start} + thorough.coded.stream.size();
    if (thorough.ok) out->fast_over = needed_end - out->room_end;
    if (thorough.ok && thorough_end < needed_end) {
      made = &thorough;
      needed_end = thorough_end;
    }
  }
  const coded_script& coded = made->coded;
  out->text_start = made->text_start;
  out->kept_tree = made->kept_tree;
  for (uint32_t o : coded.line_offsets) out->new_starts.push_back(out->text_start + o);
  if (needed_end > out->room_end) {
    say_too_big(original, options, *out, needed_end, found);
    if (out->fast_over != 0) {
      found->error(std::string("the thorough coder was tried too: ") +
                   byte_count(needed_end - out->room_end).text + " over with it, " +
                   byte_count(out->fast_over).text + " with the fast coder");
    }
    return false;
  }
  out->text_end = static_cast<uint32_t>(needed_end);
  for (size_t i = 0; i < e.starts.size(); i++) out->moved += e.starts[i] != out->new_starts[i];

  std::vector<pointer_write> writes;
  line_moves lines{e.starts, out->new_starts, e.end};
  if (!check_tables_apart(options.pointer_tables, std::max(e.end, out->text_end), found) ||
      !plan_pointer_tables(options.pointer_tables, original, lines, &writes, &out->pointers,
                           found)) {
    return false;
  }
  assemble(coded, *out, options.fill, writes, file->data() + image_start);
  return true;
}

std::vector<std::string> describe_insertion(const std::string& image, const std::string& original,
                                            const insert_options& options, const insertion& done,
                                            bool dry_run) {
  std::vector<std::string> lines;
  const script_extent& e = done.original;
  size_t all = e.starts.size();
  if (done.given_lines < all) {
    const bool one = done.given_lines + 1 == all;
    std::string which =
        one ? line_name(done.given_lines) + " was"
            : "lines " + four_digits(done.given_lines) + "-" + four_digits(all - 1) + " were";
    std::string kept = !dry_run ? "kept" : one ? "it would be kept" : "they would be kept";
    lines.push_back(which + " not in the dump: " + kept + " as the original has them");
  }
  std::string text =
      count_of(all, "line", "lines") + (dry_run ? " would be put" : " put") + " into " + image +
      " from " + original + ": " +
      (done.kept_tree ? "its own code tree kept"
                      : "code tree " + hex(TREE_OFFSET) + "-" + hex(done.text_start)) +
      ", text stream " + hex(done.text_start) + "-" + hex(done.text_end);
  if (done.text_end <= e.end) {
    text += "; of the old span, to " + hex(e.end) + ", " + byte_count(e.end - done.text_end).text +
            " left free";
  } else {
    text += "; past the old span's end at " + hex(e.end) + ", " +
            byte_count(done.text_end - e.end).text + " of the room used, " +
            byte_count(done.room_end - done.text_end).text + " left to " + hex(done.room_end);
  }
  text += "; " + count_of(done.moved, "line", "lines") + " moved";
  if (!options.pointer_tables.empty()) {
    text += "; " + count_of(done.pointers.changed, "pointer entry", "pointer entries") +
            " changed, of " + grouped(done.pointers.entries).text;
  } else {
    text += "; no pointer was rewritten, as no table was given";
  }
  if (done.fast_over != 0) {
    lines.push_back(std::string("the script was ") + byte_count(done.fast_over).text +
                    " over with the fast coder; the thorough one fits it with " +
                    grouped(done.room_end - done.text_end).text + " to spare");
  }
  lines.push_back(text);
  return lines;
}

void warn_unnamed_lines(const insert_options& options, const insertion& done, report* found) {
  const std::vector<uint32_t>& unnamed = done.pointers.unnamed;
  if (options.pointer_tables.empty() || unnamed.empty()) return;
  found->warn(count_of(unnamed.size(), "line", "lines") + (unnamed.size() == 1 ? " has" : " have") +
                  " no pointer entry in the tables given (" + line_list(unnamed) +
                  "); if the game reaches " + (unnamed.size() == 1 ? "it" : "them") +
                  " through a table not given, " + (unnamed.size() == 1 ? "it" : "they") +
                  " will show the wrong text: see --survey",
              {},
              subject("lines-without-pointer")
                  .numbers("lines", std::vector<uint64_t>(unnamed.begin(), unnamed.end())));
}

std::vector<uint8_t> offsets_csv(const insertion& done) {
  std::string text = "line,old_offset,new_offset\n";
  for (size_t i = 0; i < done.original.starts.size(); i++) {
    char row[64];
    snprintf(row, sizeof row, "%zu,0x%06X,0x%06X\n", i,
             static_cast<unsigned>(done.original.starts[i]),
             static_cast<unsigned>(done.new_starts[i]));
    text += row;
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}
