// A team's way through translation tools, as kestrix-image runs it: the
// dump out as a PO or CSV file, filled in by a script as a tool would, and
// back into the cartridge with its plan. gettext's programs and Python's
// csv module are the judges of the files between.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "putback/rom_checksum.h"
#include "support.h"

namespace {

void write_text(const std::string& path, const std::string& text) {
  write_scratch(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A game's lines, nearly all distinct, some long enough to wrap in a PO
// file, with control codes and characters PO escapes.
std::vector<std::string> game_lines(unsigned seed) {
  const char* const WORDS[] = {"tide",    "ship,", "Oswin:",    "\"Papers\"", "first.", "a\\b",
                               "harbour", "seal?", "(quietly)", "bell",       "north.", "never"};
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  for (int i = 0; i < 60; i++) {
    std::string line = i % 3 == 0 ? "\x01" : "";
    line += "Lira " + std::to_string(i) + ":";
    for (size_t w = rng() % (i % 7 == 0 ? 30 : 9); w > 0; w--) {
      line += std::string(" ") + WORDS[rng() % 12];
    }
    if (i % 5 == 0) line += "\x02";
    lines.push_back(line);
  }
  return lines;
}

constexpr uint32_t POINTERS_AT = 0x10000;

uint32_t lorom(uint32_t offset) { return (offset >> 15) << 16 | 0x8000 | (offset & 0x7FFF); }

// A cartridge of `lines`: free room after its script, a table of 3-byte
// LoROM pointers to its lines at POINTERS_AT, and a right checksum, which
// a put-back writes anew.
std::string cartridge(const std::vector<std::string>& lines, const std::string& name) {
  built_image built;
  image_options options;
  options.file_length = 0x100000;
  report found;
  EXPECT_TRUE(build_image(lines, options, &built, &found)) << found;
  for (size_t i = 0; i < lines.size(); i++) {
    uint32_t v = lorom(built.line_offsets[i]);
    for (unsigned b = 0; b < 3; b++) {
      built.file[POINTERS_AT + 3 * i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  }
  rom_checksum sums = read_rom_checksum(view_of(built.file, 0));
  uint16_t words[2] = {static_cast<uint16_t>(sums.sum ^ 0xFFFF), sums.sum};
  for (unsigned k = 0; k < 4; k++) {
    built.file[sums.header + 0x1C + k] = static_cast<uint8_t>(words[k / 2] >> (8 * (k % 2)));
  }
  EXPECT_TRUE(read_rom_checksum(view_of(built.file, 0)).right());
  std::string path = scratch_path(name);
  write_scratch(path, built.file);
  return path;
}

// The texts between a dump's frames, and the frames' offsets.
std::vector<std::string> texts_of(const std::string& dump) {
  std::vector<std::string> texts;
  for (size_t from = 0, end; (end = dump.find('\n', from)) != std::string::npos; from = end + 1) {
    if (dump[from] != '[') continue;
    size_t text = dump.find("][", from + 8) + 2;
    texts.push_back(dump.substr(text, end - 1 - text));
  }
  return texts;
}
std::vector<uint32_t> starts_of(const std::string& dump) {
  std::vector<uint32_t> starts;
  for (size_t at = dump.find("][0x"); at != std::string::npos; at = dump.find("][0x", at + 1)) {
    starts.push_back(static_cast<uint32_t>(std::stoul(dump.substr(at + 4, 6), nullptr, 16)));
  }
  return starts;
}

// A dump with each line's text in capitals.
std::string capitals_dump(const std::string& dump) {
  std::string out;
  for (size_t from = 0, end; (end = dump.find('\n', from)) != std::string::npos; from = end + 1) {
    std::string row = dump.substr(from, end - from);
    if (!row.empty() && row[0] == '[') {
      size_t text = row.find("][", 8) + 2;
      row = row.substr(0, text) + upper(row.substr(text));
    }
    out += row + "\n";
  }
  return out;
}

// Fills the msgstr of each entry whose line number `which` takes (every,
// even) with its msgid in capitals, as a translation tool would: the
// script reads each entry's strings whatever their wrapping.
const char* const FILL_PO =
    "import re, sys\n"
    "text = open(sys.argv[1], encoding='utf-8').read()\n"
    "which = sys.argv[3]\n"
    "def joined(pieces): return ''.join(re.findall(r'\"((?:[^\"\\\\]|\\\\.)*)\"', pieces))\n"
    "def unescaped(s): return re.sub(r'\\\\(.)', lambda m: m.group(1), s)\n"
    "def escaped(s): return s.replace('\\\\', '\\\\\\\\').replace('\"', '\\\\\"')\n"
    "out = []\n"
    "for entry in text.split('\\n\\n'):\n"
    "  m = re.search(r'msgctxt \"(\\d+)\"\\nmsgid ((?:\".*\"\\n)+)msgstr \"\"$', entry)\n"
    "  if m and (which == 'every' or int(m.group(1)) % 2 == 0):\n"
    "    entry = entry[:m.end(2)] + 'msgstr \"' + escaped(unescaped(joined(m.group(2))).upper()) + "
    "'\"'\n"
    "  out.append(entry)\n"
    "open(sys.argv[2], 'w', encoding='utf-8').write('\\n\\n'.join(out))\n";

std::string filled_po(const std::string& pot, const std::string& which) {
  std::string po = pot + "." + which + ".po";
  run_result r = run_tool({"python3", "-c", FILL_PO, pot, po, which}, "python3");
  EXPECT_EQ(r.status, 0) << r.err;
  return po;
}

struct team {
  std::vector<std::string> lines = game_lines(1);
  std::string image = cartridge(lines, "cart.smc");
  std::string plan = scratch_path("cart.plan");
  std::string dump = scratch_path("cart-dump.txt");
  std::string pot = scratch_path("cart.pot");
  std::string dumped;
  team() {
    run_result surveyed = run_builder({"--survey", image});
    EXPECT_EQ(surveyed.status, 0) << surveyed.err;
    EXPECT_NE(surveyed.out.find("\npointer-table 0x010000,60,3,lorom"), std::string::npos)
        << surveyed.out;
    write_text(plan, surveyed.out);
    dumped = run_kestrix({image, "59"}).out;
    write_text(dump, dumped);
    run_result exported = run_builder({"--to-po", dump, "--image", image});
    EXPECT_EQ(exported.status, 0) << exported.err;
    write_text(pot, exported.out);
  }
  // The put-back of SCRIPT with the plan: its status and summary.
  run_result put(const std::vector<std::string>& kind, const std::string& script,
                 const std::string& out) {
    std::vector<std::string> args = {"--plan", plan, "--into", image};
    args.insert(args.end(), kind.begin(), kind.end());
    args.insert(args.end(), {script, out});
    return run_builder(args);
  }
};

// The export passes msgfmt --check, and is what msgcat writes of it.
TEST(Translation, ExportPassesMsgfmtAndMsgcatKeepsIt) {
  team t;
  run_result checked = run_tool({"msgfmt", "--check", "-o", t.pot + ".mo", t.pot}, "gettext");
  EXPECT_EQ(checked.status, 0) << checked.err;
  run_result copy = run_tool({"msgcat", t.pot}, "gettext");
  EXPECT_EQ(copy.out, read_text(t.pot));
  EXPECT_NE(copy.out.find("\"Project-Id-Version: MORV\\n\""), std::string::npos) << copy.out;
  EXPECT_NE(copy.out.find("\"X-Kestrix-Lines: 60\\n\""), std::string::npos);
}

// Export, fill every msgstr by a script, put it back with the plan: the
// very image that the same text put back as a dump gives. The CSV, filled
// through Python's csv module, gives it too.
TEST(Translation, WholeRoundTripEqualsTheDumpsPutBack) {
  team t;
  std::string po = filled_po(t.pot, "every");
  std::string from_po = scratch_path("from-po.smc"), from_dump = scratch_path("from-dump.smc");
  run_result r = t.put({"--po"}, po, from_po);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("make_image: 60 of 60 lines translated; the rest kept as the original has "
                       "them\n"),
            std::string::npos)
      << r.err;
  std::string dump = scratch_path("upper-dump.txt");
  write_text(dump, capitals_dump(t.dumped));
  ASSERT_EQ(t.put({"--framed"}, dump, from_dump).status, 0);
  EXPECT_EQ(read_text(from_po), read_text(from_dump));
  std::string po_image = read_text(from_po);
  EXPECT_TRUE(
      read_rom_checksum(view_of(std::vector<uint8_t>(po_image.begin(), po_image.end()), 0)).right())
      << "the put-back of a PO writes the checksum anew, as that of a dump does";

  std::string csv = scratch_path("cart.csv"), filled = scratch_path("cart-filled.csv");
  run_result exported = run_builder({"--to-csv", t.dump});
  ASSERT_EQ(exported.status, 0) << exported.err;
  write_text(csv, exported.out);
  run_result py = run_tool(
      {"python3", "-c",
       "import csv, re, sys\n"
       "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f: rows = list(csv.reader(f))\n"
       "for row in rows[1:]: row[3] = row[2].upper()\n"
       "with open(sys.argv[2], 'w', newline='', encoding='utf-8-sig') as f: "
       "csv.writer(f).writerows(rows)\n",
       csv, filled},
      "python3");
  ASSERT_EQ(py.status, 0) << py.err;
  std::string from_csv = scratch_path("from-csv.smc");
  r = t.put({"--csv"}, filled, from_csv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(from_csv), read_text(from_dump));
}

// Half translated and re-wrapped by msgcat: the translated lines read as
// translated, the rest as the original has them, every pointer follows,
// and the summary counts the lines translated.
TEST(Translation, HalfTranslatedKeepsTheRestAndEveryPointerFollows) {
  team t;
  std::string po = filled_po(t.pot, "even"), wrapped = po + ".wrapped";
  ASSERT_EQ(run_tool({"msgcat", "-w", "50", po, "-o", wrapped}, "gettext").status, 0);
  std::string out = scratch_path("half.smc");
  run_result r = t.put({"--po"}, wrapped, out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("make_image: 30 of 60 lines translated; the rest kept as the original has "
                       "them\n"),
            std::string::npos)
      << r.err;
  std::string after = run_kestrix({out, "59"}).out;
  std::vector<std::string> was = texts_of(t.dumped), now = texts_of(after);
  ASSERT_EQ(now.size(), 60u);
  for (size_t i = 0; i < 60; i++) {
    EXPECT_EQ(now[i], i % 2 == 0 ? upper(was[i]) : was[i]) << "line " << i;
  }
  std::vector<uint32_t> starts = starts_of(after);
  std::string file = read_text(out);
  for (size_t i = 0; i < 60; i++) {
    uint32_t v = 0;
    for (size_t b = 3; b-- > 0;) v = v << 8 | static_cast<uint8_t>(file[POINTERS_AT + 3 * i + b]);
    EXPECT_EQ(v, lorom(starts[i])) << "entry " << i;
  }
}

// A new export merged into an old translation by msgmerge keeps its
// translations; the line the image changed comes back fuzzy, and keeps
// the image's new text.
TEST(Translation, MsgmergeOfANewExportKeepsTheTranslations) {
  team t;
  std::string old_po = filled_po(t.pot, "every");
  std::vector<std::string> changed = t.lines;
  changed[5] = "Lira 5: a line the new version of the game says otherwise.";
  std::string image = cartridge(changed, "cart-v2.smc");
  std::string dump = scratch_path("v2-dump.txt"), pot = scratch_path("v2.pot");
  write_text(dump, run_kestrix({image, "59"}).out);
  write_text(pot, run_builder({"--to-po", dump}).out);
  std::string merged = scratch_path("merged.po");
  run_result m = run_tool({"msgmerge", "--quiet", old_po, pot, "-o", merged}, "gettext");
  ASSERT_EQ(m.status, 0) << m.err;
  std::string out = scratch_path("merged.smc"), plan = scratch_path("v2.plan");
  write_text(plan, run_builder({"--survey", image}).out);
  run_result r = run_builder({"--plan", plan, "--po", "--into", image, merged, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("59 of 60 lines translated"), std::string::npos) << r.err;
  std::vector<std::string> now = texts_of(run_kestrix({out, "59"}).out);
  ASSERT_EQ(now.size(), 60u);
  EXPECT_EQ(now[5], changed[5]);
  EXPECT_EQ(now[6], upper(texts_of(t.dumped)[6]));
}

// A PO of another image: each line whose original text is not this
// image's is warned about by number; an entry for a line this image does
// not have is refused, and nothing is written.
TEST(Translation, AnotherImagesPoIsWarnedAboutAndItsExtraLinesRefused) {
  team t;
  std::vector<std::string> other = t.lines;
  other[3] = "Lira 3: another game's line.";
  std::string image = cartridge(other, "other.smc");
  std::string out = scratch_path("other-out.smc");
  run_result r = run_builder({"--po", "--into", image, t.pot, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("make_image: warning: 0003: the PO's original text is not the image's\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("warning: 0004:"), std::string::npos) << r.err;
  EXPECT_EQ(texts_of(run_kestrix({out, "3"}).out)[3], other[3]) << "an untranslated line keeps "
                                                                   "the image's own text";

  std::string extra =
      read_text(t.pot) + "\nmsgctxt \"0060\"\nmsgid \"Past the end.\"\nmsgstr \"\"\n";
  std::string po = scratch_path("extra.po"), refused = scratch_path("extra.smc");
  write_text(po, extra);
  r = run_builder({"--po", "--into", t.image, po, refused});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": line 0060 is not in the image, whose script has 60 lines"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(refused));
}

// A \n in a translation and a broken string are refused by place, and
// nothing is written.
TEST(Translation, FaultsOfATranslationAreRefusedByPlace) {
  team t;
  std::string text = read_text(filled_po(t.pot, "every"));
  struct fault {
    std::string po, error;
  };
  std::string first = "msgstr \"{001}LIRA 0:";
  size_t at = text.find(first);
  ASSERT_NE(at, std::string::npos) << text;
  std::string line =
      std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1);
  std::string cut = text;
  cut.erase(cut.find('\n', at) - 1, 1);  // its closing quote
  const fault faults[] = {
      {text.substr(0, at) + "msgstr \"\\n" + text.substr(at + 8),
       ":" + line + ":9: a \\n in the translation of line 0000"},
      {cut, ":" + line + ":"},
  };
  for (const fault& f : faults) {
    std::string po = scratch_path("fault.po"), out = scratch_path("fault.smc");
    write_text(po, f.po);
    run_result r = t.put({"--po"}, po, out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(po + f.error), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
  }
}

// The options go together as their help says.
TEST(Translation, OptionsThatDoNotGoTogetherAreUsageErrors) {
  team t;
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--to-po", t.dump, "--into", t.image},
       "--to-po DUMP takes no other option or argument but --table FILE and --image IMAGE"},
      {{"--to-po", t.dump, "--to-csv", t.dump}, "--to-po and --to-csv: give one of them"},
      {{"--po", "--framed", t.pot, "out.smc"},
       "--framed, --po and --csv each say what SCRIPT is: give one of them"},
      {{"--csv", "--use-fuzzy", t.pot, "out.smc"},
       "--use-fuzzy goes with --po, whose entries can be fuzzy"},
      {{"--image", t.image, t.pot, "out.smc"},
       "--image IMAGE goes with --to-po DUMP or --to-csv DUMP"},
  };
  for (const auto& [args, error] : cases) {
    run_result r = run_builder(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("make_image: ") + error);
  }
}

}  // namespace
