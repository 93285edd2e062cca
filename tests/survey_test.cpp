#include "putback/survey.h"

#include <gtest/gtest.h>

#include <random>

#include "putback/inserter.h"
#include "putback/option_table.h"
#include "support.h"

namespace {

// A plan read into the option words it stands for ("--script-lines",
// "320", ...), or the reader's message.
bool read_plan(const std::string& text, const std::string& name, std::vector<std::string>* words,
               report* found) {
  std::vector<plan_entry> entries;
  bool read = ::read_plan(text, name, &entries, found);
  for (const plan_entry& e : entries) {
    words->insert(words->end(), {"--" + std::string(e.option->name), e.value});
  }
  return read;
}

struct plan_case {
  const char* name;
  std::string text;
  std::vector<std::string> words;  // empty: refused
  const char* error;
};

NAMED_CASE(plan_case)

// A plan as an editor may leave it: a BOM, CR LF, comments after a value,
// blank lines. Anything but a put-back option is refused by its line.
const plan_case PLANS[] = {
    {"as_the_survey_writes",
     "# kestrix-image plan for rom.smc\nscript-lines 320\nroom-to 0x0EC000\nfill 0xFF\n"
     "pointer-table 0x0D3000,320,3,lorom   # lines 0000-0319, in order\n",
     {"--script-lines", "320", "--room-to", "0x0EC000", "--fill", "0xFF", "--pointer-table",
      "0x0D3000,320,3,lorom"},
     nullptr},
    {"bom_crlf_and_blank_lines",
     "\xEF\xBB\xBFscript-lines 5\r\n\r\n  \r\nfill 0\r\n",
     {"--script-lines", "5", "--fill", "0"},
     nullptr},
    {"an_option_no_plan_holds",
     "script-lines 5\ninto other.smc\n",
     {},
     "p.plan:2: \"into\" is not an option a plan may hold (script-lines, room-to, fill, "
     "pointer-table, pointer-split, table)"},
    {"no_value", "room-to   # the end\n", {}, "p.plan:1: room-to needs a value"},
};

class ReadPlan : public testing::TestWithParam<plan_case> {};

TEST_P(ReadPlan, GivesTheOptionsOrNamesTheLine) {
  const plan_case& c = GetParam();
  std::vector<std::string> words;
  report found;
  bool read = read_plan(c.text, "p.plan", &words, &found);
  EXPECT_EQ(read, c.error == nullptr) << found;
  if (c.error == nullptr) {
    EXPECT_EQ(words, c.words);
  } else {
    EXPECT_EQ(first_error(found), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Plans, ReadPlan, testing::ValuesIn(PLANS), case_name<plan_case>);

// An image whose script ends where the image does: no room, no table, and
// the plan says so; what it writes reads back as the options it stands for.
TEST(Survey, PlanOfAFreshImageReadsBack) {
  built_image built;
  report made;
  ASSERT_TRUE(
      build_image(std::vector<std::string>(12, "Lira: Yes."), image_options{}, &built, &made));
  survey_result s;
  report found;
  ASSERT_TRUE(survey_image(view_of(built.file, 0), &s, &found));
  EXPECT_EQ(s.script.starts, built.line_offsets);
  EXPECT_TRUE(s.tables.empty());
  std::string plan = plan_text("x.smc", s);
  EXPECT_NE(plan.find("; the image ends there\nscript-lines 12\n"), std::string::npos) << plan;
  std::vector<std::string> words;
  ASSERT_TRUE(read_plan(plan, "x.plan", &words, &found)) << found;
  EXPECT_EQ(words, (std::vector<std::string>{"--script-lines", "12"}));
  // With a character table, the plan names it, and reads back with it.
  words.clear();
  ASSERT_TRUE(read_plan(plan_text("x.smc", s, "fr.tbl"), "x.plan", &words, &found)) << found;
  EXPECT_EQ(words, (std::vector<std::string>{"--script-lines", "12", "--table", "fr.tbl"}));
}

// A cartridge as games are built: bytes like code and graphics (noise)
// before the script and after its free room, the script of 60 lines, and
// the tables a case writes into it.
constexpr uint32_t CART_LENGTH = 0x100000;
constexpr uint32_t CART_ROOM = 0x400;  // zeros after the script
constexpr uint32_t LINES = 60;

std::vector<std::string> cart_lines() {
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < LINES; i++) {
    lines.push_back((i % 4 == 0 ? "\x01" : "") + std::string("Lira: the lantern ") +
                    std::to_string(i) + (i % 3 == 0 ? " is lit." : " waits by the harbour."));
  }
  return lines;
}

struct cartridge {
  std::vector<uint8_t> file;
  built_image built;
  uint32_t room_end = 0;  // where the noise after the free room begins
};

cartridge make_cartridge(uint32_t seed) {
  cartridge c;
  report found;
  EXPECT_TRUE(build_image(cart_lines(), image_options{}, &c.built, &found)) << found;
  c.file = c.built.file;
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < TREE_OFFSET; i++) {
    if (i < TITLE_OFFSET || i >= TITLE_OFFSET + TITLE_SIZE) c.file[i] = static_cast<uint8_t>(rng());
  }
  c.room_end = c.built.text_end + CART_ROOM;
  c.file.resize(c.room_end, 0);
  while (c.file.size() < CART_LENGTH) c.file.push_back(static_cast<uint8_t>(rng()));
  return c;
}

// A table as a case lays it out. `lines` gives each entry's line, or
// UNUSED for a slot that holds `unused`. A split table's arrays stand in
// the order `split` names them ("lhb": low bytes, high, bank), `gap` bytes
// apart; `at` is the first array's start.
constexpr int UNUSED = -1;
// `at` IN_ROOM stands in the free room after the script, a base FIRST_LINE
// is the script's first line; `count_word` puts the number of entries in
// the 2 bytes before the table.
constexpr uint32_t IN_ROOM = UINT32_MAX, FIRST_LINE = 1;
struct layout {
  uint32_t at = 0;
  unsigned bytes = 3;
  pointer_map map = pointer_map::lorom;
  uint32_t base = 0;
  uint32_t stride = 0;  // 0: `bytes`
  std::string split;    // "": entries one after another
  uint32_t gap = 0;
  std::vector<int> lines;
  uint64_t unused = 0;
  bool count_word = false;
};

// The layout in `cart`, its places resolved.
layout placed(layout t, const cartridge& cart) {
  if (t.at == IN_ROOM) t.at = cart.built.text_end + CART_ROOM / 2;
  if (t.base == FIRST_LINE) t.base = cart.built.text_start;
  return t;
}

// The address the game stores for an image offset, as the maps say.
uint64_t address_of(const layout& t, uint32_t offset) {
  uint64_t a = offset;
  if (t.map == pointer_map::lorom) a = (offset >> 15) << 16 | 0x8000 | (offset & 0x7FFF);
  if (t.map == pointer_map::hirom) a = 0xC00000 | offset;
  a -= t.base;
  return t.bytes == 4 ? a : a & ((uint64_t{1} << (8 * t.bytes)) - 1);
}

uint32_t count_of(const layout& t) { return static_cast<uint32_t>(t.lines.size()); }

// The image offset of byte i of entry k.
uint32_t byte_at(const layout& t, uint32_t k, unsigned i) {
  if (t.split.empty()) return t.at + k * (t.stride == 0 ? t.bytes : t.stride) + i;
  size_t array = t.split.find("lhb"[i]);
  return t.at + static_cast<uint32_t>(array) * (count_of(t) + t.gap) + k;
}

uint64_t held_at(const layout& t, const std::vector<uint8_t>& file, uint32_t k) {
  uint64_t v = 0;
  for (unsigned i = t.bytes; i-- > 0;) v = v << 8 | file[byte_at(t, k, i)];
  return v;
}

void write_layout(const layout& t, const std::vector<uint32_t>& starts,
                  std::vector<uint8_t>* file) {
  if (t.count_word) {
    (*file)[t.at - 2] = static_cast<uint8_t>(count_of(t));
    (*file)[t.at - 1] = static_cast<uint8_t>(count_of(t) >> 8);
  }
  for (uint32_t k = 0; k < count_of(t); k++) {
    int line = t.lines[k];
    uint64_t v = line == UNUSED ? t.unused : address_of(t, starts[static_cast<size_t>(line)]);
    for (unsigned i = 0; i < t.bytes; i++)
      (*file)[byte_at(t, k, i)] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// The option a translator would write for the table.
std::string option_of(const layout& t) {
  const char* maps[] = {"offset", "lorom", "hirom"};
  std::string text;
  if (t.split.empty()) {
    text = hex_text(t.at) + "," + std::to_string(count_of(t)) + "," + std::to_string(t.bytes);
  } else {
    for (unsigned i = 0; i < t.bytes; i++) text += (i ? "," : "") + hex_text(byte_at(t, 0, i));
    text += "," + std::to_string(count_of(t));
  }
  text += std::string(",") + maps[static_cast<int>(t.map)];
  if (t.base != 0) text += "," + hex_text(t.base);
  if (t.stride != 0 && t.stride != t.bytes) text += ",stride=" + std::to_string(t.stride);
  if (std::find(t.lines.begin(), t.lines.end(), UNUSED) != t.lines.end()) {
    char value[16];
    snprintf(value, sizeof value, "0x%0*llX", 2 * static_cast<int>(t.bytes),
             static_cast<unsigned long long>(t.unused));
    text += std::string(",unused=") + value;
  }
  return text;
}

// Lines first to first + n - 1, in order.
std::vector<int> in_order(int first, int n) {
  std::vector<int> lines;
  for (int i = 0; i < n; i++) lines.push_back(first + i);
  return lines;
}
// Every line once, shuffled.
std::vector<int> shuffled(uint32_t seed) {
  std::vector<int> lines = in_order(0, LINES);
  std::mt19937 rng(seed);
  std::shuffle(lines.begin(), lines.end(), rng);
  return lines;
}
// `lines` with every `every`-th entry an unused slot, the last one aside:
// unused slots at a table's ends cannot be told from the bytes around it,
// and leaving them out of the table changes nothing that a put-back writes.
std::vector<int> with_gaps(std::vector<int> lines, size_t every) {
  for (size_t k = every - 1; k + 1 < lines.size(); k += every) lines[k] = UNUSED;
  return lines;
}

struct table_case {
  const char* name;
  std::vector<layout> tables;       // what the survey must find, each whole
  std::vector<layout> decoys = {};  // written too, but no table
};

NAMED_CASE(table_case)

layout entries(uint32_t at, unsigned bytes, pointer_map map, std::vector<int> lines) {
  layout t;
  t.at = at;
  t.bytes = bytes;
  t.map = map;
  t.lines = std::move(lines);
  return t;
}
// Arrays of the entries' bytes, in the order `order` names them.
layout arrays(uint32_t at, const char* order, uint32_t gap, pointer_map map,
              std::vector<int> lines) {
  layout t = entries(at, static_cast<unsigned>(strlen(order)), map, std::move(lines));
  t.split = order;
  t.gap = gap;
  return t;
}
layout based(layout t, uint32_t base) {
  t.base = base;
  return t;
}
layout strided(layout t, uint32_t stride) {
  t.stride = stride;
  return t;
}
layout with(layout t, uint64_t unused) {
  t.unused = unused;
  return t;
}
layout counted(layout t) {
  t.count_word = true;
  return t;
}

using pm = pointer_map;
const table_case TABLE_CASES[] = {
    // Widths, maps, strides and bases.
    {"lorom_3_bytes_in_order", {entries(0x10000, 3, pm::lorom, in_order(0, LINES))}},
    {"offset_3_bytes_shuffled", {entries(0x10001, 3, pm::offset, shuffled(3))}},
    {"offset_4_bytes_shuffled", {entries(0x10002, 4, pm::offset, shuffled(4))}},
    {"hirom_4_bytes", {entries(0x18001, 4, pm::hirom, shuffled(5))}},
    {"hirom_3_byte_records_of_6", {strided(entries(0x20000, 3, pm::hirom, shuffled(6)), 6)}},
    {"lorom_4_byte_records_of_8", {strided(entries(0x20003, 4, pm::lorom, in_order(3, 50)), 8)}},
    {"two_bytes_from_the_tree", {based(entries(0x30000, 2, pm::offset, shuffled(7)), TREE_OFFSET)}},
    {"two_bytes_from_the_first_line",
     {based(entries(0x30001, 2, pm::offset, in_order(0, LINES)), FIRST_LINE)}},
    {"two_bytes_based_at_the_scripts_bank",
     {strided(based(entries(0x30002, 2, pm::offset, shuffled(8)), 0x0E0000), 4)}},
    {"exactly_8_entries", {entries(0x10000, 3, pm::lorom, in_order(20, 8))}},
    {"table_in_the_free_room", {entries(IN_ROOM, 3, pm::lorom, in_order(0, LINES))}},
    {"count_word_before_the_table", {counted(entries(0x10002, 3, pm::lorom, shuffled(9)))}},
    // Unused slots.
    {"unused_slots_of_zeros", {with(entries(0x10000, 3, pm::lorom, with_gaps(shuffled(1), 5)), 0)}},
    {"unused_slots_of_ones",
     {with(entries(0x10003, 3, pm::lorom, with_gaps(in_order(0, LINES), 3)), 0xFFFFFF)}},
    {"unused_slots_of_a_repeated_marker",
     {with(entries(0x20001, 3, pm::hirom, with_gaps(shuffled(2), 4)), 0x123456)}},
    {"two_byte_entries_with_unused_slots",
     {with(based(entries(0x30000, 2, pm::offset, with_gaps(in_order(0, LINES), 6)), 0x0E0000),
           0xFFFF)}},
    // Split tables: the arrays in any order, with any gap between them.
    {"split_bank_high_low_shuffled", {arrays(0x40000, "bhl", 0, pm::lorom, shuffled(10))}},
    {"split_low_bank_high_with_gaps", {arrays(0x40001, "lbh", 0x123, pm::lorom, shuffled(11))}},
    {"split_high_low_bank_far_apart", {arrays(0x40002, "hlb", 0x2000, pm::hirom, in_order(5, 50))}},
    {"split_of_offsets", {arrays(0x40003, "blh", 3, pm::offset, shuffled(12))}},
    {"split_low_high_in_order",
     {based(arrays(0x40004, "lh", 0x40, pm::offset, in_order(0, LINES)), 0x0E0000)}},
    {"split_high_low_from_line_12",
     {based(arrays(0x40005, "hl", 0x500, pm::offset, in_order(12, 48)), TREE_OFFSET)}},
    // What is no table.
    {"padding_of_one_value", {}, {entries(0x50000, 3, pm::lorom, std::vector<int>(24, 5))}},
    {"nothing_but_noise", {}, {}},
};

// The survey on a cartridge holding the case's tables: it finds each,
// whole, as the option a translator would write; and the plan, read back
// and given to the put-back, makes every entry point at its line's new
// start, leaves every unused slot as it was and changes no other byte
// outside the script's span.
class SurveyFinds : public testing::TestWithParam<table_case> {};

TEST_P(SurveyFinds, EachTableWholeAndThePlanRewritesEveryEntry) {
  const table_case& c = GetParam();
  cartridge cart = make_cartridge(5);
  std::vector<layout> tables;
  for (const layout& t : c.tables) tables.push_back(placed(t, cart));
  for (const layout& t : tables) write_layout(t, cart.built.line_offsets, &cart.file);
  for (const layout& t : c.decoys)
    write_layout(placed(t, cart), cart.built.line_offsets, &cart.file);
  survey_result s;
  report found;
  ASSERT_TRUE(survey_image(view_of(cart.file, 0), &s, &found));
  std::vector<std::string> options;
  for (const pointer_table& t : s.tables) options.push_back(describe_table(t));
  std::vector<std::string> wanted;
  for (const layout& t : tables) wanted.push_back(option_of(t));
  std::sort(options.begin(), options.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(options, wanted);
  std::string plan = plan_text("cart.smc", s);
  EXPECT_EQ(plan.find("entries point inside"), std::string::npos) << plan;

  std::vector<plan_entry> entries;
  ASSERT_TRUE(::read_plan(plan, "cart.plan", &entries, &found)) << found.error_lines()[0];
  option_settings given;
  ASSERT_TRUE(apply_plan(entries, {}, &given, &found)) << found.error_lines()[0];
  std::vector<std::string> lines = cart_lines();
  for (size_t i = 1; i < lines.size(); i += 7) lines[i] += " And the tide is turning.";
  std::vector<uint8_t> file = cart.file;
  script_extent extent;
  insertion done;
  ASSERT_TRUE(find_script_extent(view_of(file, 0), given.put.script_lines, &extent, &found));
  ASSERT_TRUE(
      insert_script(make_script(lines), &file, 0, extent, nullptr, given.put, &done, &found))
      << (found.error_lines().empty() ? plan : found.error_lines()[0]);
  ASSERT_GT(done.moved, 0u);
  EXPECT_EQ(done.pointers.entries, [&] {
    uint32_t n = 0;
    for (const layout& t : tables)
      n += count_of(t) - static_cast<uint32_t>(std::count(t.lines.begin(), t.lines.end(), UNUSED));
    return n;
  }());
  std::vector<bool> entry_byte(file.size(), false);
  for (const layout& t : tables) {
    for (uint32_t k = 0; k < count_of(t); k++) {
      for (unsigned i = 0; i < t.bytes; i++) entry_byte[byte_at(t, k, i)] = true;
      int line = t.lines[k];
      if (line == UNUSED) {
        EXPECT_EQ(held_at(t, file, k), t.unused) << "unused slot " << k << " of " << option_of(t);
      } else {
        EXPECT_EQ(held_at(t, file, k), address_of(t, done.new_starts[static_cast<size_t>(line)]))
            << "entry " << k << " of " << option_of(t);
      }
    }
  }
  size_t changed = 0;
  for (size_t i = 0; i < file.size(); i++) {
    bool span = i >= TREE_OFFSET && i < given.put.room_to;
    changed += !span && !entry_byte[i] && file[i] != cart.file[i];
  }
  EXPECT_EQ(changed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SurveyFinds, testing::ValuesIn(TABLE_CASES),
                         case_name<table_case>);

// The plan ends with the lines that no table found names, in runs, as the
// put-back's own warning lists them.
TEST(Survey, PlanEndsWithTheLinesNoTableNames) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; i++) lines.push_back("Lira: bell " + std::to_string(i) + ".");
  built_image built;
  report made;
  ASSERT_TRUE(build_image(lines, image_options{}, &built, &made)) << made;
  std::vector<uint32_t> named;
  for (uint32_t i = 0; i < 40; i++) {
    if (i != 3 && (i < 5 || i > 9) && i != 12) named.push_back(built.line_offsets[i]);
  }
  put_lorom_entries(&built.file, 0, 0x10000, named);
  survey_result s;
  report found;
  ASSERT_TRUE(survey_image(view_of(built.file, 0), &s, &found));
  std::string plan = plan_text("x.smc", s);
  const std::string end = "\n# no table found points at lines 0003, 0005-0009, 0012\n";
  ASSERT_GE(plan.size(), end.size());
  EXPECT_EQ(plan.substr(plan.size() - end.size()), end) << plan;
}

// A count word before a 2-byte table may read as an entry: here it holds
// the number of entries, which is also line 0001's distance from the first
// line, so that it reads as line 0001's start. The table starts after it.
TEST(SurveyFinds, TableAfterACountWordThatReadsAsALineStart) {
  cartridge cart = make_cartridge(6);
  const std::vector<uint32_t>& starts = cart.built.line_offsets;
  int n = static_cast<int>(starts[1] - starts[0]);
  ASSERT_LE(n, static_cast<int>(LINES));
  layout t = counted(based(entries(0x30000, 2, pm::offset, in_order(0, n)), starts[0]));
  write_layout(t, starts, &cart.file);
  survey_result s;
  report found;
  ASSERT_TRUE(survey_image(view_of(cart.file, 0), &s, &found));
  ASSERT_EQ(s.tables.size(), 1u);
  EXPECT_EQ(describe_table(s.tables[0]), option_of(t)) << plan_text("cart.smc", s);
  EXPECT_NE(plan_text("cart.smc", s)
                .find("\n# 0x02FFFE: read as the count word of the table at 0x030000, though it "
                      "reads as a line's start too"),
            std::string::npos)
      << plan_text("cart.smc", s);
}

// Noise around a longer script, whose 3,000 lines fill more of the 65,536
// values of 2 bytes: no table and no note comes of chance.
TEST(SurveyFinds, NothingInNoise) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; i++)
    lines.push_back("Oswin: " + std::to_string(i * 7919 % 100003) + ".");
  built_image built;
  report made;
  ASSERT_TRUE(build_image(lines, image_options{}, &built, &made)) << made;
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::vector<uint8_t> file = built.file;
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < TREE_OFFSET; i++) {
      if (i < TITLE_OFFSET || i >= TITLE_OFFSET + TITLE_SIZE) file[i] = static_cast<uint8_t>(rng());
    }
    file.resize(built.text_end + CART_ROOM, 0);
    while (file.size() < MAX_FILE_SIZE) file.push_back(static_cast<uint8_t>(rng()));
    survey_result s;
    report found;
    ASSERT_TRUE(survey_image(view_of(file, 0), &s, &found));
    EXPECT_EQ(plan_text("noise.smc", s).find("pointer-"), std::string::npos)
        << plan_text("noise.smc", s);
    EXPECT_TRUE(s.notes.empty()) << s.notes[0];
  }
}

// A script in one bank has bank bytes all alike: with one more such byte
// before the bank array, the low and high arrays are still found as they
// are, and the plan says that where the bank array starts is a guess.
TEST(SurveyFinds, BankArrayOfOneBankBesideALikeByteIsNamedAGuess) {
  cartridge cart = make_cartridge(7);
  layout t = arrays(0x40001, "bhl", 0x10, pm::lorom, shuffled(13));
  write_layout(t, cart.built.line_offsets, &cart.file);
  cart.file[0x40000] = cart.file[0x40001];
  survey_result s;
  report found;
  ASSERT_TRUE(survey_image(view_of(cart.file, 0), &s, &found));
  ASSERT_EQ(s.tables.size(), 1u) << plan_text("cart.smc", s);
  EXPECT_EQ(s.tables[0].at[0], byte_at(t, 0, 0));
  EXPECT_EQ(s.tables[0].at[1], byte_at(t, 0, 1));
  EXPECT_EQ(s.tables[0].count, LINES);
  std::string plan = plan_text("cart.smc", s);
  EXPECT_NE(
      plan.find("\n# 0x040000-0x04003C: 61 bytes of the one bank 0x1D, for the bank array of the "
                "60 entries of the split table at " +
                hex_text(byte_at(t, 0, 0))),
      std::string::npos)
      << plan;
}

}  // namespace
