// Shared fixtures: hand-made images, output capture and tool runs.
#ifndef KESTRIX_TEST_SUPPORT_H
#define KESTRIX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/report.h"
#include "cli/file_io.h"
#include "coder/fresh_image.h"
#include "putback/put_back.h"
#include "rom_image.h"

// Table-driven suites: each case record has a `name`. It names the case's
// test (INSTANTIATE_TEST_SUITE_P(..., case_name<T>)), and it is all that a
// listing or a failure prints of the case (NAMED_CASE(T) beside the record)
// instead of its bytes.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}
#define NAMED_CASE(Case)                                                       \
  [[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Case& c) { \
    return os << c.name;                                                       \
  }

// The lines of a script, one string each.
std::vector<std::string> lines_of(const script_text& script);

// Tree words for hand-made tables.
inline uint16_t leaf(unsigned first, unsigned second = 0) {
  return static_cast<uint16_t>(0x8000 | first << 8 | second);
}
inline uint16_t ref(unsigned node_offset) { return static_cast<uint16_t>(node_offset); }

// Writes little-endian words, or bytes, at an image offset of `file`.
void put_words(std::vector<uint8_t>* file, uint32_t start, uint32_t offset,
               const std::vector<uint16_t>& words);
void put_bytes(std::vector<uint8_t>* file, uint32_t start, uint32_t offset,
               const std::vector<uint8_t>& bytes);

// A file whose code tree table, from TREE_OFFSET, is `tree`, followed at once
// by the text stream `stream`; the image ends right after the stream unless
// `image_length` asks for more. *text_start is where the stream begins.
std::vector<uint8_t> hand_made_file(const std::vector<uint16_t>& tree,
                                    const std::vector<uint8_t>& stream, bool header,
                                    uint32_t image_length, uint32_t* text_start);

// An image offset as a LoROM address; entries of a 3-byte LoROM table of
// those `offsets`, from image offset `at` of `file` (image start `start`).
uint32_t lorom_address(uint32_t offset);
void put_lorom_entries(std::vector<uint8_t>* file, uint32_t start, uint32_t at,
                       const std::vector<uint32_t>& offsets);

// The image's bytes (after any copier header) laid out to a power of two
// as the ROM header's checksum counts them, the part past the largest power
// of two below the length repeated until it fills it (and that part first
// likewise), and their sum, modulo 0x10000, with a matching checksum pair
// at `header`; and that pair written at `header`.
std::vector<uint8_t> counted_out(const std::vector<uint8_t>& image);
uint16_t judged_checksum(std::vector<uint8_t> image, uint32_t header);
void put_checksum(std::vector<uint8_t>* file, uint32_t start, uint32_t header, uint16_t checksum);

// A rom_image over `file` (not owned) with the given image start.
rom_image view_of(const std::vector<uint8_t>& file, uint32_t start);

// What `write` printed to the stream it was handed.
std::string capture(const std::function<void(FILE*)>& write);

// An image offset as the messages write it: "0x0E8470".
std::string hex_text(uint32_t offset);

// One framed output line, made with printf's own formatting.
std::string framed_line(uint32_t number, uint32_t offset, const std::string& text);
// The output of a complete run on `lines` at `offsets`, banner included.
std::string expected_dump(const std::vector<std::string>& lines,
                          const std::vector<uint32_t>& offsets, size_t count);

extern const char* const DUMP_BANNER;  // the banner line and the empty line

// A path in this test process's scratch folder, made on first use under
// $TEST_TMPDIR or /tmp and removed with everything in it when the process
// exits.
std::string scratch_path(const std::string& name);
// The builder's file helpers, failing the test on an error.
void write_scratch(const std::string& path, const std::vector<uint8_t>& bytes);
std::string read_text(const std::string& path);

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};
// Runs kestrix ($KESTRIX_EXE, under $KESTRIX_RUNNER when set) with `args`. `shell`, when given, is
// a /bin/sh command line in which "$@" stands for the tool and its arguments
// ('exec "$@" > /dev/full', 'cat image | "$@"').
run_result run_kestrix(const std::vector<std::string>& args, const std::string& shell = "");
// The same for the image builder, make_image.
run_result run_builder(const std::vector<std::string>& args, const std::string& shell = "");

// `text` as one word of a /bin/sh command line, whatever it holds: in
// single quotes, each of its own as '\''.
std::string shell_word(const std::string& text);

// Any other program, found on PATH (msgcat, python3), with `args`.
run_result run_program(const std::vector<std::string>& argv, const std::string& shell = "");

// The same for a tool of the field, which judges the builder's files: the
// test fails when it is not installed, naming `package`, the Debian
// package that has it.
run_result run_tool(const std::vector<std::string>& argv, const std::string& package);

// The library that makes the builder's file calls fail or wait, as
// $KESTRIX_FAULT says (tests/file_faults.cpp).
extern const char* const FILE_FAULTS;

// A report's first error, or "" for none; its errors, one a line, where a
// failed check shows it.
std::string first_error(const report& found);
std::ostream& operator<<(std::ostream& os, const report& found);

// What Python prints running `program`, with `data` the JSON text `json`
// as its json module reads it: the judge of the JSON made for the page.
// "" when python3 cannot run it or the JSON does not read.
std::string python_on_json(const std::string& json, const std::string& program);

// The line end that the tool under test writes: LF, or CR LF when
// $KESTRIX_CRLF is set (a Windows build).
std::string crlf(const std::string& text);

// A put-back of `dump` ("dump.txt") into `original` ("rom.smc") as
// "new.smc", with the default options.
put_back_request request_for(const std::string& dump, const std::vector<uint8_t>& original);

#endif
