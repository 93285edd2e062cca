// Where the original's script ends. The format does not say: the text
// stream has no length and no count of lines, and kestrix, asked for every
// line, decodes on through whatever follows (free room, code, graphics) to
// the image's end. The image shows it, though. A game's free room is a run
// of 0x00 or 0xFF bytes, and no coded line is such a run: the script ends
// where the line that would follow would begin a run of at least FREE_RUN
// such bytes, or where its lines run into the image's end. Or the person
// says how many lines it has (--script-lines).
#ifndef KESTRIX_SCRIPT_EXTENT_H
#define KESTRIX_SCRIPT_EXTENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"
#include "rom_image.h"
#include "text/script_text.h"

constexpr uint32_t FREE_RUN = 32;

enum class script_end_by { free_room, image_end, given };

struct script_extent {
  uint32_t text_start = 0;
  std::vector<uint32_t> starts;  // each line's first byte
  uint32_t end = 0;              // the byte after the last line's last code
  script_end_by by = script_end_by::image_end;
  uint8_t free_byte = 0;    // with free_room: the byte the room holds,
  uint32_t free_bytes = 0;  // and how many of it follow the script
};

// The run of 0x00 or 0xFF bytes that begins at `offset`: its byte and its
// length, 0 when there is none there.
uint32_t free_run_at(const rom_image& image, uint32_t offset, uint8_t* byte);

// The script of the image's code tree and stream: `given_lines` lines when
// that is not 0, otherwise up to the evidence above. False, with what was
// seen and the ways out in *found, when the end cannot be told or the
// given lines are not there. It is the two steps below, which a caller
// that needs the text start sooner takes one at a time.
bool find_script_extent(const rom_image& image, uint32_t given_lines, script_extent* extent,
                        report* found);
// Where the text stream begins (extent->text_start, all else cleared), as
// kestrix finds it; false, with kestrix's message in *found, when it
// cannot be found.
bool find_script_start(const rom_image& image, script_extent* extent, report* found);
// The walk of the lines from extent->text_start, which find_script_start
// found, through the whole script: where each line begins, as kestrix's
// decoder finds it, taken a byte at a time, not a bit (about a quarter of
// the dump's work).
bool walk_script(const rom_image& image, uint32_t given_lines, script_extent* extent,
                 report* found);

// Whether the script, its end found from the evidence, ends right after
// the line that begins at `line_start`: one line's decode, where the walk
// decodes them all, and the same answer as the walk's when a line begins
// there.
bool script_ends_after(const rom_image& image, uint32_t line_start);

// Appends the extent's lines from `from` on to *script, each as the
// image codes it: the text of the original's own lines.
void add_extent_lines(const rom_image& image, const script_extent& extent, size_t from,
                      script_text* script);

// "where 14,509 bytes of 0xFF (free room) start", "where the image ends":
// what a script's end rests on, for messages and the survey.
std::string end_evidence(const script_extent& extent);
// The same as a word, for the page: "free-room", "image-end", "script-lines".
const char* end_by_name(script_end_by by);

#endif
