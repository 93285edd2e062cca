#include "line_printer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "code_tree.h"

// The text stream is the coded script lines back to back, with no length, no
// count and no end marker. A coded line is the codes of its characters with
// no gap between them, a code being the bits of a path from the root to a
// leaf (0: first word, 1: second word). Bits are taken most significant
// first, and a code may cross a byte boundary. A line ends with the first leaf
// whose first or second character is the line-end code 10; the bits left in
// its last byte are padding, and the next line starts at the next byte.

namespace {

// Characters go out one at a time as they are decoded; the stream's own
// buffer is all the buffering there is, so skip its lock on every byte.
inline void emit(char c, FILE* out) {
#ifdef _WIN32
  _putc_nolock(c, out);
#else
  putc_unlocked(c, out);
#endif
}

void emit_text(const char* text, size_t size, FILE* out) {
#ifdef _WIN32
  fwrite(text, 1, size, out);  // msvcrt has no unlocked fwrite
#else
  fwrite_unlocked(text, 1, size, out);
#endif
}

// Where decoded text goes. The walk is written once over each of four
// sinks: an output stream (the command line); a block of memory (the page,
// which has no stream worth the name: see to_memory); nowhere, when only
// where the lines begin is wanted; and a caller's buffer of codes, for the
// builder, which reads a line's characters back as codes.
// A control code, 0-31 other than 10, is shown as "{%03d}".
void print_escape(unsigned c, FILE* out) {
  const char escape[5] = {'{', '0', static_cast<char>('0' + c / 10),
                          static_cast<char>('0' + c % 10), '}'};
  emit_text(escape, sizeof escape, out);
}

struct to_stream {
  FILE* out;
  void room_for_a_byte() const {}
  void put(char c) const { emit(c, out); }
  void put(const char* text, size_t size) const { emit_text(text, size, out); }
  void control(unsigned c) const { print_escape(c, out); }
};

// The most text one byte of the stream can give: eight codes, each a leaf
// of two control codes written "{NNN}", then the "]" and line end that
// close the line if the image ends after that byte; and a line's frame,
// "[" and the number, "][0x" and the offset, "][", and "]" with the line
// end.
constexpr size_t MOST_TEXT_OF_A_BYTE = 8 * 2 * 5 + 2;
constexpr size_t MOST_FRAME = 1 + 10 + 4 + 8 + 2 + 2;

// Memory, written through a cursor that the walk keeps in a register: the
// sink lives on the walk's stack and its address is never taken, so no
// store of a character can be taken to move the cursor (a C library stream
// reloads its own after every byte, and in WebAssembly that costs as much as
// the walk). Room is made once for each byte fetched, for the most text the
// byte can give, so that a character is stored with no test of its own. On
// failure to grow, the text written so far is kept and the walk goes on
// writing nothing.
struct to_memory {
  char* p;
  char* limit;
  memory_text* text;
  void make_room(size_t wanted) {
    if (static_cast<size_t>(limit - p) < wanted) grow(wanted);
  }
  void room_for_a_byte() { make_room(MOST_TEXT_OF_A_BYTE); }
  void put(char c) { *p++ = c; }
  void put(const char* from, size_t size) {
    memcpy(p, from, size);
    p += size;
  }
  void control(unsigned c) {
    const char escape[5] = {'{', '0', static_cast<char>('0' + c / 10),
                            static_cast<char>('0' + c % 10), '}'};
    put(escape, sizeof escape);
  }
  void grow(size_t wanted);
  size_t at() const { return text->failed ? 0 : static_cast<size_t>(p - text->bytes); }
  void keep_place(const uint32_t (&place)[PLACE_FIELDS]);
};

// A line's place, kept after the others; a block that cannot grow, or an
// index past 32 bits, fails the text as a block of text would.
void to_memory::keep_place(const uint32_t (&place)[PLACE_FIELDS]) {
  if (text->failed) return;
  if (text->place_capacity - text->place_count < PLACE_FIELDS) {
    size_t capacity = text->place_capacity < 1024 ? 1024 : text->place_capacity * 2;
    void* bigger = realloc(text->places, capacity * sizeof(uint32_t));
    if (bigger == nullptr) {
      text->failed = true;
      return;
    }
    text->places = static_cast<uint32_t*>(bigger);
    text->place_capacity = capacity;
  }
  memcpy(text->places + text->place_count, place, sizeof place);
  text->place_count += PLACE_FIELDS;
}

void to_memory::grow(size_t wanted) {
  // Out of memory: what is written stays, and the rest goes to a scratch
  // block, over and over, and is never kept. (The page, the one user of
  // this sink, runs one walk at a time.)
  static char scratch[MOST_TEXT_OF_A_BYTE + MOST_FRAME];
  if (!text->failed) {
    size_t used = static_cast<size_t>(p - text->bytes);
    text->size = used;
    size_t capacity = text->capacity < (1u << 16) ? 1u << 16 : text->capacity;
    while (capacity - used < wanted) capacity *= 2;
    char* bigger = static_cast<char*>(realloc(text->bytes, capacity));
    if (bigger != nullptr) {
      text->bytes = bigger;
      text->capacity = capacity;
      p = bigger + used;
      limit = bigger + capacity;
      return;
    }
    text->failed = true;
  }
  p = scratch;
  limit = scratch + sizeof scratch;
}

struct to_nowhere {
  void room_for_a_byte() const {}
  void put(char) const {}
  void control(unsigned) const {}
};
// The characters as codes, control codes as themselves, into a buffer of
// the caller's; those past its room are counted, not stored.
struct to_codes {
  char* codes;
  uint32_t room;
  uint32_t* count;
  void room_for_a_byte() const {}
  void put(char c) const {
    if (*count < room) codes[*count] = c;
    ++*count;
  }
  void control(unsigned c) const { put(static_cast<char>(c)); }
};

// Where the parts of a line's header stand, from its "[": the "]" after
// the number, and the "0x" of the offset.
struct header_parts {
  uint32_t number_to, offset_from;
};

// "[%04d][0x%06X][" by hand: it is printed once per line, and printf's
// parsing of its format would cost more than decoding a short line. Into
// memory it hands back where its parts stand; to a stream, nothing, so
// that the command line's walk does not work them out for each line.
template <typename Out>
auto print_header(uint32_t line, uint32_t offset, Out& out) {
  char text[32];
  char* p = text + sizeof text;
  *--p = '[';
  *--p = ']';
  for (int i = 0; i < 6 || offset != 0; i++, offset >>= 4) *--p = "0123456789ABCDEF"[offset & 15];
  *--p = 'x';
  char* offset_from = --p;
  *p = '0';
  *--p = '[';
  char* number_to = --p;
  *p = ']';
  for (int i = 0; i < 4 || line != 0; i++, line /= 10) *--p = static_cast<char>('0' + line % 10);
  *--p = '[';
  out.put(p, static_cast<size_t>(text + sizeof text - p));
  if constexpr (std::is_same_v<Out, to_memory>) {
    return header_parts{static_cast<uint32_t>(number_to - p),
                        static_cast<uint32_t>(offset_from - p)};
  }
}

// Prints a leaf's characters; true when it ends the line. Codes 32-127 go
// out as they are, brackets and braces too; a first character 10 ends the
// line before the second is looked at; a second character 0 is none.
// Plain characters, by far the most common, are tested for first.
template <typename Out>
inline bool print_leaf(uint16_t word, Out& out) {
  unsigned c = first_char(word);
  if (c >= FIRST_PLAIN_CHAR) {
    out.put(static_cast<char>(c));
  } else if (c == LINE_END) {
    return true;
  } else {
    out.control(c);
  }
  c = second_char(word);
  if (c >= FIRST_PLAIN_CHAR) {
    out.put(static_cast<char>(c));
  } else if (c == LINE_END) {
    return true;
  } else if (c != NO_CHAR) {
    out.control(c);
  }
  return false;
}

enum step_result { GO_ON, LINE_ENDS, IMAGE_ENDS };

// One step of the walk with one bit: to the child it selects, and a leaf's
// characters out if that is where it leads.
template <typename Tree, typename Out>
inline step_result step(const Tree& tree, unsigned bit, uint16_t* word, Out& out) {
  if (!tree.word(child_offset(*word), bit, word)) return IMAGE_ENDS;
  if (!is_leaf(*word)) return GO_ON;
  if (print_leaf(*word, out)) return LINE_ENDS;
  *word = 0;
  return GO_ON;
}

// Decodes and prints the characters of the line whose first byte is at *pos,
// leaving *pos at the byte after its last. False when the image ends first.
// A byte is fetched only when the walk wants a bit and none is left, so the
// bits after the line's last code are never read. The eight steps of a byte
// are written out so that each bit's place is a constant.
template <typename Tree, typename Out>
bool print_line_text(const rom_image& image, const Tree& tree, uint32_t* pos, Out& out) {
  uint16_t word = 0;  // where the walk stands; 0, a reference to the root, starts each code
  for (;;) {
    const uint8_t* next = image_bytes(image, *pos, 1);
    if (next == nullptr) return false;
    ++*pos;
    out.room_for_a_byte();
    const unsigned byte = *next;
    step_result r;
    if ((r = step(tree, (byte >> 7) & 1, &word, out)) != GO_ON ||
        (r = step(tree, (byte >> 6) & 1, &word, out)) != GO_ON ||
        (r = step(tree, (byte >> 5) & 1, &word, out)) != GO_ON ||
        (r = step(tree, (byte >> 4) & 1, &word, out)) != GO_ON ||
        (r = step(tree, (byte >> 3) & 1, &word, out)) != GO_ON ||
        (r = step(tree, (byte >> 2) & 1, &word, out)) != GO_ON ||
        (r = step(tree, (byte >> 1) & 1, &word, out)) != GO_ON ||
        (r = step(tree, byte & 1, &word, out)) != GO_ON) {
      return r == LINE_ENDS;
    }
  }
}

template <typename Tree, typename Out>
dump_end print_all(const rom_image& image, const Tree& tree, uint32_t pos, uint32_t last_line,
                   Out& out) {
  // Each line takes at least one byte, so the stream runs out long before
  // the line number could wrap, even for last_line 0xFFFFFFFF.
  dump_end result;
  for (uint32_t line = 0; pos < image.length; line++) {
    result.lines++;
    result.last_offset = pos;
    bool whole;
    if constexpr (std::is_same_v<Out, to_memory>) {
      out.make_room(MOST_FRAME);
      const size_t from = out.at();
      const header_parts header = print_header(line, pos, out);
      const size_t text_from = out.at();
      whole = print_line_text(image, tree, &pos, out);
      const size_t text_to = out.at();
      out.put(']');
      out.put('\n');
      if (out.text->keep_places) {
        if (text_to >= UINT32_MAX) out.text->failed = true;
        const auto at = [](size_t n) { return static_cast<uint32_t>(n); };
        out.keep_place({at(from), at(text_to + 1), at(from + header.number_to),
                        at(from + header.offset_from), at(text_from), at(text_to), line});
      }
    } else {
      print_header(line, pos, out);
      whole = print_line_text(image, tree, &pos, out);
      out.put(']');
      out.put('\n');
    }
    if (!whole) {
      result.cut = true;
      return result;
    }
    if (line == last_line) return result;
  }
  return result;
}

template <typename Tree>
uint32_t line_starts(const rom_image& image, const Tree& tree, uint32_t pos, uint32_t count,
                     uint32_t* starts, uint32_t* end) {
  uint32_t whole = 0;
  *end = pos;
  while (whole < count && pos < image.length) {
    uint32_t start = pos;
    to_nowhere nowhere;
    if (!print_line_text(image, tree, &pos, nowhere)) break;
    starts[whole++] = start;
    *end = pos;
  }
  return whole;
}

}  // namespace

uint32_t line_codes(const rom_image& image, uint32_t tree, uint32_t start, char* codes,
                    uint32_t room, uint32_t* end) {
  uint32_t count = 0, pos = start;
  const uint8_t* root = image_bytes(image, tree, TREE_REACH);
  to_codes out{codes, room, &count};
  bool whole = root != nullptr ? print_line_text(image, whole_tree{root}, &pos, out)
                               : print_line_text(image, partial_tree{image, tree}, &pos, out);
  *end = pos;
  return whole ? count : UINT32_MAX;
}

uint32_t find_line_starts(const rom_image& image, uint32_t tree, uint32_t text_start,
                          uint32_t count, uint32_t* starts, uint32_t* end) {
  const uint8_t* root = image_bytes(image, tree, TREE_REACH);
  if (root != nullptr) return line_starts(image, whole_tree{root}, text_start, count, starts, end);
  return line_starts(image, partial_tree{image, tree}, text_start, count, starts, end);
}

dump_end print_lines(const rom_image& image, uint32_t tree, uint32_t text_start, uint32_t last_line,
                     FILE* out) {
  const uint8_t* root = image_bytes(image, tree, TREE_REACH);
  to_stream stream{out};
  dump_end end = root != nullptr
                     ? print_all(image, whole_tree{root}, text_start, last_line, stream)
                     : print_all(image, partial_tree{image, tree}, text_start, last_line, stream);
  // Nothing but the writes to `out` ran here, so errno still tells why the
  // last of them that failed did.
  if (ferror(out)) end.write_error = errno != 0 ? errno : EIO;
  return end;
}

void append_text(memory_text* text, const char* bytes, size_t size) {
  to_memory out{text->bytes + text->size, text->bytes + text->capacity, text};
  out.make_room(size);
  out.put(bytes, size);
  if (!text->failed) text->size = static_cast<size_t>(out.p - text->bytes);
}

dump_end print_lines_to_memory(const rom_image& image, uint32_t tree, uint32_t text_start,
                               uint32_t last_line, memory_text* text) {
  const uint8_t* root = image_bytes(image, tree, TREE_REACH);
  to_memory out{text->bytes + text->size, text->bytes + text->capacity, text};
  dump_end end = root != nullptr
                     ? print_all(image, whole_tree{root}, text_start, last_line, out)
                     : print_all(image, partial_tree{image, tree}, text_start, last_line, out);
  if (text->failed) {
    end.write_error = ENOMEM;
  } else {
    text->size = static_cast<size_t>(out.p - text->bytes);
  }
  return end;
}

void release_text(memory_text* text) {
  free(text->bytes);
  free(text->places);
  *text = memory_text{};
}
