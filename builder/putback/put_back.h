// Putting an edited script back into the translator's image, as one stage
// for every front end (kestrix-image --into, the page): read the dump,
// check the original as kestrix loads it, put the script in, and report.
// The stage prints nothing and writes no file; its caller does both.
#ifndef KESTRIX_PUT_BACK_H
#define KESTRIX_PUT_BACK_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"
#include "putback/inserter.h"
#include "putback/script_extent.h"
#include "text/char_table.h"
#include "text/translation_file.h"

// The part of a put-back that needs only the original: its checks as
// kestrix loads it, and the walk of its script (script_extent.h). A front
// end that puts several dumps into one original (the page) walks it once,
// as soon as it has it, and hands the walk to each put-back.
struct original_walk {
  bool ok = false;
  uint32_t image_start = 0;  // 0, or the copier header's length
  script_extent extent;
  report found;  // why not, when not ok
};
original_walk walk_original(const std::vector<uint8_t>& original, const std::string& name,
                            uint32_t script_lines);

struct put_back_request {
  std::string dump;       // the edited dump's (or plain script's) bytes
  std::string dump_name;  // for messages: "dump.txt", "standard input"
  bool framed = true;     // the text is a kestrix dump
  translation_kind translated = translation_kind::none;  // or a translated file, which
  bool use_fuzzy = false;                                // with this, fuzzy entries count
  std::vector<uint8_t> original;      // the original file's bytes, copier header included
  std::string original_name;          // for messages
  std::string image_name;             // the new file's name, for the summary
  const char_table* table = nullptr;  // letters read as the codes they stand at, or none
  insert_options options;
  bool dry_run = false;  // nothing will be written: the summary says "would be put"
  // walk_original's of `original`, with `original_name` and
  // options.script_lines, or nullptr: the put-back walks it.
  const original_walk* walked = nullptr;
};

struct put_back_result {
  report found;                      // every warning and error, in order of stage
  std::vector<uint8_t> image;        // the new file (the original's buffer, rewritten)
  std::vector<uint8_t> offsets;      // the offsets file (--offsets)
  std::vector<std::string> summary;  // what went where, once it went in
  insertion done;
};

// False when the script cannot go in; *result then holds no image, and
// result->found says why. A translated file's untranslated lines keep the
// original's text, and the summary ends with how many lines were
// translated.
bool put_back(put_back_request request, put_back_result* result);

// Reads a translated PO or CSV file into the script it stands for, as
// translated_script makes it (text/translation_file.h); `original` as
// there. *summary gets the count of lines translated.
bool read_translation(const std::string& text, const std::string& name, translation_kind kind,
                      const script_text* original, const char_table* table, bool use_fuzzy,
                      script_text* script, std::string* summary, report* found);

#endif
