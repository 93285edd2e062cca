#include "bench_image.h"

#include <cstdint>
#include <random>
#include <vector>

#include "image_format.h"

namespace {

const uint32_t IMAGE_LENGTH = MAX_FILE_SIZE;  // the whole file: no copier header

const char* const WORDS[] = {
    "the",   "of",     "and",     "to",       "a",       "in",      "is",    "you",    "that",
    "it",    "he",     "was",     "for",      "on",      "are",     "as",    "with",   "his",
    "they",  "I",      "at",      "be",       "this",    "have",    "from",  "or",     "one",
    "had",   "by",     "word",    "but",      "not",     "what",    "all",   "were",   "we",
    "when",  "your",   "can",     "said",     "there",   "use",     "an",    "each",   "which",
    "she",   "do",     "how",     "their",    "if",      "will",    "up",    "other",  "about",
    "out",   "many",   "then",    "them",     "these",   "so",      "some",  "her",    "would",
    "make",  "like",   "him",     "into",     "time",    "has",     "look",  "two",    "more",
    "write", "go",     "see",     "number",   "no",      "way",     "could", "people", "my",
    "than",  "first",  "water",   "been",     "call",    "who",     "oil",   "its",    "now",
    "find",  "long",   "down",    "day",      "did",     "get",     "come",  "made",   "may",
    "part",  "ship",   "harbour", "tide",     "lantern", "captain", "gold",  "sword",  "north",
    "storm", "keeper", "island",  "night",    "sea",     "crew",    "seal",  "tower",  "king",
    "road",  "river",  "village", "merchant", "letter",  "key",     "door",  "fire",   "song",
};
const char* const NAMES[] = {"Lira", "Ferrow", "Pim", "Oswin", "Guard", "Old Sailor", "Marta"};
const char* const ENDS[] = {".", "!", "?", "...", ",", ".", "."};

std::string make_line(std::mt19937& rng) {
  std::string line;
  if (rng() % 3 == 0) line += "\x01";  // a speaker's line
  if (rng() % 2 == 0) line += std::string(NAMES[rng() % 7]) + ": ";
  size_t target = 20 + rng() % 101;
  bool capital = true;
  while (line.size() < target) {
    std::string word = WORDS[rng() % (sizeof WORDS / sizeof *WORDS)];
    if (capital) word[0] = static_cast<char>(toupper(word[0]));
    line += word;
    capital = false;
    if (rng() % 7 == 0) {
      line += ENDS[rng() % 7];
      capital = line.back() != ',';
    }
    line += ' ';
  }
  line.resize(target);
  if (line.back() == ' ') line.back() = '.';
  if (rng() % 5 == 0) line += "\x02";  // wait for a key
  return line;
}

// A game's script: nearly every line its own. Several thousand words made
// of syllables beside the common ones, many names, numbers, control codes
// for speakers, pauses and choices, as samples/dialogue.txt has them.
struct game_script {
  std::vector<std::string> words, names;
  explicit game_script(std::mt19937& rng) {
    const char* const syllables[] = {
        "ka",  "ri",  "mor", "va",  "ne", "tel", "os",  "wyn",  "bra",  "dun", "el",  "ith",
        "gar", "lo",  "sen", "thi", "ur", "ven", "as",  "quil", "ho",   "rim", "sta", "fe",
        "lan", "dor", "ce",  "mi",  "pe", "zo",  "ash", "ley",  "brin", "tor", "wen", "cal"};
    const size_t n = sizeof syllables / sizeof *syllables;
    for (int i = 0; i < 4000; i++) {
      std::string w;
      for (int k = 1 + static_cast<int>(rng() % 3); k > 0; k--) w += syllables[rng() % n];
      words.push_back(w);
    }
    for (int i = 0; i < 300; i++) {
      std::string name = words[rng() % words.size()];
      name[0] = static_cast<char>(toupper(name[0]));
      names.push_back(name);
    }
  }
  std::string word(std::mt19937& rng) const {
    if (rng() % 10 < 6) return WORDS[rng() % (sizeof WORDS / sizeof *WORDS)];
    return words[rng() % words.size()];
  }
  std::string line(std::mt19937& rng) const {
    std::string text;
    switch (rng() % 6) {
      case 0:  // a choice
        text = "\x03" + word(rng) + "\x04" + word(rng) + " " + word(rng) + "\x04" + word(rng);
        return text;
      case 1:  // a narrator's line
        break;
      default:  // a speaker's
        text = "\x01" + names[rng() % names.size()] + ": ";
    }
    size_t target = text.size() + 15 + rng() % 90;
    bool capital = true;
    while (text.size() < target) {
      std::string w = rng() % 40 == 0 ? std::to_string(rng() % 1000) : word(rng);
      if (capital) w[0] = static_cast<char>(toupper(w[0]));
      text += w;
      capital = false;
      if (rng() % 7 == 0) {
        text += ENDS[rng() % 7];
        capital = text.back() != ',';
      }
      text += ' ';
    }
    text.back() = rng() % 3 == 0 ? '?' : '.';
    if (rng() % 4 == 0) text += "\x02";  // wait for a key
    return text;
  }
};

}  // namespace

namespace {

// The script coded to end at `end` exactly.
bool settled_image(bool distinct_lines, uint32_t end, built_image* out, std::string* error) {
  std::mt19937 rng(1989);
  std::vector<std::string> distinct;
  std::vector<std::string> lines;
  std::mt19937 vocabulary(2026);  // its own, so that the first image stays as it was
  game_script game(vocabulary);
  if (!distinct_lines) {
    for (int i = 0; i < 600; i++) distinct.push_back(make_line(rng));
    for (int i = 0; i < 30000; i++) lines.push_back(distinct[rng() % distinct.size()]);
  } else {
    for (int i = 0; i < 30000; i++) lines.push_back(game.line(rng));
    distinct = lines;  // the tail grows with lines of its own too
  }
  auto more = [&] { return distinct_lines ? game.line(rng) : distinct[rng() % distinct.size()]; };
  // Grow or shrink the tail of the script until the coded lines end on the
  // end's last byte; the code barely changes between rounds, so a few
  // rounds settle it. Empty lines fine-tune: each takes one byte.
  image_options options;
  for (int round = 0; round < 100; round++) {
    // Measured by the coder alone: a script that would overrun the image
    // is what the last round may leave, and build_image refuses it.
    coded_script coded;
    report found;
    bool made = code_script(make_script(lines), options, &coded, &found);
    int64_t gap =
        int64_t{end} - TREE_OFFSET - static_cast<int64_t>(coded.table.size() + coded.stream.size());
    if (made && gap == 0) made = build_image(lines, options, out, &found);
    if (!made) *error = found.error_lines().front();
    if (!made || gap == 0) return made;
    if (gap > 200) {
      for (int64_t n = gap / 40; n > 0; n--) lines.push_back(more());
    } else if (gap > 0) {
      lines.insert(lines.end(), static_cast<size_t>(gap), "");
    } else {
      lines.resize(lines.size() - static_cast<size_t>(-gap));
    }
  }
  *error = "the benchmark script did not settle on the image length";
  return false;
}

}  // namespace

bool make_bench_image(bool distinct_lines, built_image* out, std::string* error) {
  return settled_image(distinct_lines, IMAGE_LENGTH, out, error);
}

bool make_code_image(built_image* out, std::string* error) {
  constexpr uint32_t SCRIPT_END = IMAGE_LENGTH - 0x10000, ROOM = 0x8000, TABLE_AT = 0x80000;
  if (!settled_image(true, SCRIPT_END, out, error)) return false;
  std::vector<uint8_t>& file = out->file;
  file.resize(IMAGE_LENGTH, 0);
  std::mt19937 rng(77);
  for (uint32_t i = 0; i < IMAGE_LENGTH; i++) {
    bool title = i >= TITLE_OFFSET && i < TITLE_OFFSET + TITLE_SIZE;
    if ((i < TREE_OFFSET && !title) || i >= SCRIPT_END + ROOM)
      file[i] = static_cast<uint8_t>(rng());
  }
  // The game's table of its lines: 3-byte LoROM addresses, in line order.
  if (TABLE_AT + 3 * out->line_offsets.size() > TREE_OFFSET) {
    *error = "the benchmark's pointer table does not fit before the code tree";
    return false;
  }
  for (size_t k = 0; k < out->line_offsets.size(); k++) {
    uint32_t o = out->line_offsets[k];
    uint32_t address = (o >> 15) << 16 | 0x8000 | (o & 0x7FFF);
    for (unsigned b = 0; b < 3; b++) {
      file[TABLE_AT + 3 * k + b] = static_cast<uint8_t>(address >> (8 * b));
    }
  }
  return true;
}
