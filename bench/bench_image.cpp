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

}  // namespace

bool make_bench_image(built_image* out, std::string* error) {
  std::mt19937 rng(1989);
  std::vector<std::string> distinct;
  for (int i = 0; i < 600; i++) distinct.push_back(make_line(rng));
  std::vector<std::string> lines;
  for (int i = 0; i < 30000; i++) lines.push_back(distinct[rng() % distinct.size()]);
  // Grow or shrink the tail of the script until the coded lines end on the
  // image's last byte; the code barely changes between rounds, so a few
  // rounds settle it. Empty lines fine-tune: each takes one byte.
  image_options options;
  for (int round = 0; round < 100; round++) {
    if (!build_image(lines, options, out, error)) return false;
    int64_t gap = int64_t{IMAGE_LENGTH} - out->text_end;
    if (gap == 0) return true;
    if (gap > 200) {
      for (int64_t n = gap / 40; n > 0; n--) lines.push_back(distinct[rng() % distinct.size()]);
    } else if (gap > 0) {
      lines.insert(lines.end(), static_cast<size_t>(gap), "");
    } else {
      lines.resize(lines.size() - static_cast<size_t>(-gap));
    }
  }
  *error = "the benchmark script did not settle on the image length";
  return false;
}
