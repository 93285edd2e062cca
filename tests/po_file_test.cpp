// The script as a PO file: written as gettext's own programs write it, with
// msgcat and msgfmt as the judges, and a translated file read back as
// gettext reads it, whatever Poedit, Weblate or msgcat made of its shape.
#include "text/po_file.h"

#include <gtest/gtest.h>

#include <random>

#include "support.h"
#include "text/char_table.h"
#include "text/csv_file.h"
#include "text/po_wrap.h"
#include "text/translation_file.h"

namespace {

std::string file_text(const std::string& path) { return read_text(path); }

void write_text(const std::string& path, const std::string& text) {
  write_scratch(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// msgcat's copy of a PO file's text, with its options.
std::string through_msgcat(const std::string& text, std::vector<std::string> options = {}) {
  static int serial = 0;
  std::string in = scratch_path("msgcat-in-" + std::to_string(++serial) + ".po");
  std::string out = in + ".out";
  write_text(in, text);
  std::vector<std::string> argv = {"msgcat"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {in, "-o", out});
  run_result r = run_tool(argv, "gettext");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? file_text(out) : "";
}

// Lines as a game's script has them: speakers, words of any length,
// punctuation, control codes, the table's letters, quotes and
// backslashes, some lines long enough to wrap several times, some empty.
std::vector<export_line> game_like_lines(size_t count, unsigned seed) {
  const char* const WORDS[] = {"the",
                               "tide",
                               "Harbour-master",
                               "Oswin:",
                               "ship,",
                               "never",
                               "(quietly)",
                               "\"Papers\"",
                               "first.",
                               "a\\b",
                               "well...",
                               "seal?!",
                               "100%",
                               "$5",
                               "C\xE2\x80\x99"
                               "est",
                               "\xC3\xA9"
                               "crit",
                               "Gro\xC3\x9F",
                               "--",
                               "x/y",
                               "[sic]",
                               "{001}",
                               "{012}"};
  std::mt19937 rng(seed);
  std::vector<export_line> lines;
  for (size_t i = 0; i < count; i++) {
    std::string text = i % 4 == 0 ? "{001}" : "";
    size_t words = rng() % 9 == 0 ? 0 : rng() % (rng() % 5 == 0 ? 60 : 14);
    for (size_t w = 0; w < words; w++) {
      if (w != 0) text += rng() % 12 == 0 ? "  " : " ";
      text += WORDS[rng() % (sizeof WORDS / sizeof *WORDS)];
    }
    lines.push_back({text, 0x0E811C + static_cast<uint32_t>(i) * 37});
  }
  return lines;
}

// The export is what msgcat writes of it, byte for byte, and msgfmt
// --check finds nothing wrong with it.
TEST(PoExport, IsWhatMsgcatWritesAndPassesMsgfmtCheck) {
  std::string po = po_template(game_like_lines(400, 5), "MORVANE FR");
  EXPECT_EQ(through_msgcat(po), po);
  std::string path = scratch_path("checked.pot");
  write_text(path, po);
  run_result r = run_tool({"msgfmt", "--check", "-o", path + ".mo", path}, "gettext");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}

// Strings of every character class a line breaks around, packed dense, in
// every keyword's place: msgcat breaks each where po_string does.
TEST(PoExport, StringsWrapWhereMsgcatWrapsThem) {
  std::vector<std::string> alphabet;
  for (char c = ' '; c < 127; c++) alphabet.emplace_back(1, c);
  alphabet.insert(alphabet.end(), 20, " ");
  alphabet.insert(alphabet.end(), 40, "e");
  for (const char* s :
       {"\xC3\xA9",     "\xE2\x80\x99", "\xC2\xAB",     "\xC2\xBB",     "\xC2\xA1",
        "\xC2\xBF",     "\xE2\x80\xA6", "\xE2\x80\x94", "\xE2\x80\x93", "\xC2\xA0",
        "\xE3\x81\x82", "\xE6\xBC\xA2", "\xE3\x83\xBC", "\xE3\x80\x81", "\xE3\x80\x8C",
        "\xE3\x81\x81", "\xEF\xBC\x81", "\x7F",         "\t",           "\xCC\x81",
        "{001}"}) {
    alphabet.emplace_back(s);
  }
  std::mt19937 rng(7);
  std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n";
  for (int i = 0; i < 1500; i++) {
    std::string s;
    for (size_t k = rng() % 260; k > 0; k--) s += alphabet[rng() % alphabet.size()];
    po += "\n" + po_string("msgctxt", std::to_string(i)) + po_string("msgid", s) +
          po_string("msgstr", i % 2 == 0 ? s : "");
  }
  std::string copy = through_msgcat(po);
  ASSERT_FALSE(copy.empty());
  // The first difference, shown as a few lines rather than the whole file.
  size_t differ = 0;
  while (differ < po.size() && differ < copy.size() && po[differ] == copy[differ]) differ++;
  EXPECT_EQ(differ, po.size()) << po.substr(po.rfind("\nmsgctxt", differ), 400) << "\nmsgcat:\n"
                               << copy.substr(copy.rfind("\nmsgctxt", differ), 400);
  EXPECT_EQ(copy.size(), po.size());
}

// The header and an entry, as translators and their tools see them.
TEST(PoExport, HeaderAndEntriesSayWhatATranslatorKeeps) {
  std::vector<export_line> lines = {{"{001}Lira: Yes.{002}{001}", 0x0E811C}, {"", 0x0E8125}};
  std::string po = po_template(lines, "MORVANE");
  for (const char* want :
       {"\"Project-Id-Version: MORVANE\\n\"\n", "\"Content-Type: text/plain; charset=UTF-8\\n\"\n",
        "\"X-Kestrix-Lines: 2\\n\"\n",
        "\n\n#. control codes to keep: {001}, {002}\n#: 0x0E811C\nmsgctxt "
        "\"0000\"\nmsgid \"{001}Lira: Yes.{002}{001}\"\nmsgstr \"\"\n",
        "\n\n#: 0x0E8125\nmsgctxt \"0001\"\nmsgid \"\"\nmsgstr \"\"\n"}) {
    EXPECT_NE(po.find(want), std::string::npos) << want << po;
  }
  EXPECT_NE(po_template(lines, "").find("\"Project-Id-Version: PACKAGE VERSION\\n\""),
            std::string::npos);
}

char_table letters() {
  char_table table;
  report found;
  EXPECT_TRUE(read_char_table(file_text(std::string(KESTRIX_SOURCE_DIR) + "/samples/letters.tbl"),
                              "letters.tbl", &table, &found));
  return table;
}

// What the lines are as a script's codes, read as a plain script is.
std::vector<std::string> codes_of(const std::vector<std::string>& texts, const char_table& table) {
  std::string joined;
  for (const std::string& t : texts) joined += t + "\n";
  script_text script;
  report found;
  EXPECT_TRUE(read_script(joined, "expected", &script, &found, &table));
  return lines_of(script);
}

// The script a PO file stands for, as put into a fresh image, or the
// first error.
std::vector<std::string> script_of(const std::string& po, const char_table& table,
                                   bool use_fuzzy = false, std::string* error = nullptr) {
  translation_file file;
  report found;
  script_text script;
  size_t translated = 0;
  bool read = read_po(po, "fr.po", &file, &found) &&
              translated_script(file, nullptr, &table, use_fuzzy, &script, &translated, &found);
  if (error != nullptr) {
    *error = found.error_lines().empty() ? "" : found.error_lines()[0];
  } else {
    EXPECT_TRUE(read) << found.error_lines()[0];
  }
  return read ? lines_of(script) : std::vector<std::string>{};
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// An export with every msgstr filled, each its msgid in capitals, on one
// line: the shape a script makes, which msgcat then re-wraps.
std::string filled(const std::vector<export_line>& lines) {
  std::string po = po_template(lines, "MORVANE");
  for (size_t from = po.find("\nmsgid "); from != std::string::npos;
       from = po.find("\nmsgid ", from + 1)) {
    size_t str = po.find("\nmsgstr \"\"\n", from);
    translation_file file;
    report ignored;
    read_po("msgctxt \"0\"\n" + po.substr(from + 1, str - from) + "msgstr \"\"\n", "", &file,
            &ignored);
    std::string id = file.entries.empty() ? "" : file.entries[0].original;
    std::string escaped = po_string("msgstr", upper(id));
    po.replace(str + 1, 10, escaped);
  }
  return po;
}

std::vector<std::string> upper_texts(const std::vector<export_line>& lines) {
  std::vector<std::string> out;
  for (const export_line& l : lines) out.push_back(upper(l.text));
  return out;
}

// Read back, an untranslated export is the dump's own script.
TEST(PoRead, AnUntranslatedExportReadsAsTheDumpsScript) {
  char_table table = letters();
  std::vector<export_line> lines = game_like_lines(300, 9);
  std::vector<std::string> texts;
  for (const export_line& l : lines) texts.push_back(l.text);
  EXPECT_EQ(script_of(po_template(lines, "MORVANE"), table), codes_of(texts, table));
}

// Re-wrapped, re-ordered, given other comments, a filled header, CR LF
// and a byte order mark, obsolete entries and previous strings, as
// Poedit, Weblate and msgcat save a file: the script reads the same.
TEST(PoRead, PoeditAndWeblateShapesReadTheSame) {
  char_table table = letters();
  std::vector<export_line> lines = game_like_lines(200, 3);
  std::string po = filled(lines);
  std::vector<std::string> want = codes_of(upper_texts(lines), table);
  ASSERT_EQ(script_of(po, table), want);

  std::string poedit = po;
  poedit.replace(poedit.find("Language: \\n"), 12, "Language: fr\\n");
  poedit.replace(poedit.find("Last-Translator: FULL NAME <EMAIL@ADDRESS>"), 42,
                 "Last-Translator: Ana <ana@example.org>");
  poedit.replace(poedit.find("#, fuzzy\n"), 9, "");
  poedit.insert(poedit.find("\"X-Kestrix-Lines"), "\"X-Generator: Poedit 3.4\\n\"\n");
  for (size_t at = poedit.find("\n\n#"); at != std::string::npos;
       at = poedit.find("\n\n#", at + 2)) {
    poedit.insert(at + 2, "# checked by Ana, \"quote\" and all\n");
  }
  for (size_t at = poedit.find("\nmsgctxt"); at != std::string::npos;
       at = poedit.find("\nmsgctxt", at + 30)) {
    poedit.insert(at + 1, "#| msgid \"an older text\"\n");
  }
  poedit += "\n#, fuzzy\n#~ msgctxt \"0002\"\n#~ msgid \"gone\"\n#~ msgstr \"GONE\"\n";
  std::string windows;
  for (char c : poedit) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct shape {
    const char* name;
    std::string text;
  };
  const shape shapes[] = {
      {"msgcat", through_msgcat(po)},
      {"wrapped at 40", through_msgcat(po, {"-w", "40"})},
      {"not wrapped", through_msgcat(po, {"--no-wrap"})},
      {"sorted by msgid", through_msgcat(po, {"--sort-output"})},
      {"Poedit's", poedit},
      {"Poedit's on Windows", "\xEF\xBB\xBF" + windows},
      {"Weblate's", through_msgcat(poedit, {"-w", "77", "--sort-output"})},
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(script_of(s.text, table), want);
  }
}

// A fuzzy entry is no translation yet: its line keeps the original, as
// msgfmt leaves it out, unless --use-fuzzy takes it.
TEST(PoRead, FuzzyEntriesKeepTheOriginalUnlessUseFuzzy) {
  char_table table = letters();
  std::string po = po_template({}, "") +
                   "\n#, fuzzy, c-format\nmsgctxt \"0000\"\nmsgid \"Yes.\"\nmsgstr \"Oui.\"\n"
                   "\nmsgctxt \"0001\"\nmsgid \"No.\"\nmsgstr \"Non.\"\n"
                   "\nmsgctxt \"0002\"\nmsgid \"Maybe.\"\nmsgstr \"\"\n";
  EXPECT_EQ(script_of(po, table), (std::vector<std::string>{"Yes.", "Non.", "Maybe."}));
  EXPECT_EQ(script_of(po, table, true), (std::vector<std::string>{"Oui.", "Non.", "Maybe."}));
}

struct refusal_case {
  const char* name;
  std::string entries;  // after a header of 8 lines: the first entry is line 9
  const char* error;
};
NAMED_CASE(refusal_case)

class PoRefusal : public testing::TestWithParam<refusal_case> {};

const refusal_case REFUSALS[] = {
    {"BrokenString", "msgctxt \"0000\"\nmsgid \"Yes.\"\nmsgstr \"Oui.\n",
     "fr.po:11:13: a broken string: the line ends before its closing double quote"},
    {"BrokenContinuation", "msgctxt \"0000\"\nmsgid \"Yes.\"\nmsgstr \"\"\n\"Ou\\\"i.\n",
     "fr.po:12:8: a broken string: the line ends before its closing double quote"},
    {"UnknownEscape", "msgctxt \"0000\"\nmsgid \"Yes.\"\nmsgstr \"Oui\\q.\"\n",
     "fr.po:11:12: an unknown escape \"\\q\": a PO string knows \\\" \\\\ \\t \\n and C's other "
     "escapes"},
    {"LineEndInTranslation",
     "msgctxt \"0000\"\nmsgid \"Yes.\"\nmsgstr \"\"\n\"Oui,\"\n\" mon \\ncapitaine.\"\n",
     "fr.po:13:7: a \\n in the translation of line 0000: a script line cannot hold a line end"},
    {"DuplicateContext",
     "msgctxt \"0000\"\nmsgid \"Yes.\"\nmsgstr \"\"\n\nmsgctxt \"0000\"\nmsgid \"No.\"\nmsgstr "
     "\"\"\n",
     "fr.po:13:1: a duplicate context: line 0000 has an entry at fr.po:9:1 already"},
    {"LetterOutsideTheTable", "msgctxt \"0000\"\nmsgid \"Yes.\"\nmsgstr \"D\xC3\xA9j\xC3\xA0.\"\n",
     "'\xC3\xA0' (U+00E0) at fr.po:11:12 is not in the game's 7-bit character set, nor in "
     "letters.tbl"},
    {"RawTab", "msgctxt \"0000\"\nmsgid \"Yes.\"\nmsgstr \"Ou\\ti.\"\n",
     "fr.po:11:11: a raw control character, code 9 (TAB); remove it, or write {009} if the "
     "game's code 9 was meant"},
    {"ContextNotALineNumber", "msgctxt \"intro\"\nmsgid \"Yes.\"\nmsgstr \"\"\n",
     "fr.po:9:1: msgctxt \"intro\" is no script line's number, as \"0012\""},
    {"NoContext", "msgid \"Yes.\"\nmsgstr \"\"\n",
     "fr.po:9:1: an entry without msgctxt: each entry's context is its script line's number"},
    {"Plural", "msgctxt \"0000\"\nmsgid \"ship\"\nmsgid_plural \"ships\"\nmsgstr[0] \"\"\n",
     "fr.po:11:1: a plural entry: a script line has one text, no plural forms"},
    {"TextAfterTheString", "msgctxt \"0000\"\nmsgid \"Yes.\" x\nmsgstr \"\"\n",
     "fr.po:10:14: text after the string's closing double quote"},
};

// Each fault is refused at its file, line and column.
TEST_P(PoRefusal, NamesTheFileLineAndColumn) {
  char_table table = letters();
  std::string header =
      "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n\n\n\n\n";
  std::string error;
  EXPECT_TRUE(script_of(header + GetParam().entries, table, false, &error).empty());
  EXPECT_EQ(error, GetParam().error);
}
INSTANTIATE_TEST_SUITE_P(Faults, PoRefusal, testing::ValuesIn(REFUSALS), case_name<refusal_case>);

// A header that says another charset: the letters would be read wrong.
TEST(PoRead, AnotherCharsetIsRefused) {
  char_table table = letters();
  std::string error;
  script_of(
      "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n\n"
      "msgctxt \"0000\"\nmsgid \"Yes.\"\nmsgstr \"\"\n",
      table, false, &error);
  EXPECT_EQ(error, "fr.po:2:1: the header says the file is \"ISO-8859-1\" text: save it as UTF-8");
}

}  // namespace

// The page takes whatever file is chosen as the script: a PO or CSV file
// must be told from a dump or a plain script by its first lines, also as
// an editor or spreadsheet saved it again (CR LF, a byte order mark,
// msgcat's copy, comments first), and a plain script that merely starts
// with "#" or names the columns further down is no translation.
TEST(TranslationKind, TellsPoAndCsvFromDumpsAndPlainScripts) {
  std::vector<export_line> lines = game_like_lines(20, 7);
  std::string po = po_template(lines, "MORVANE"), csv = csv_export(lines);
  std::string po_crlf;
  for (char c : po) po_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct {
    std::string text;
    translation_kind kind;
  } cases[] = {
      {po, translation_kind::po},
      {po_crlf, translation_kind::po},
      {"\xEF\xBB\xBF" + po, translation_kind::po},
      {through_msgcat(po, {"--sort-output"}), translation_kind::po},
      {"# translator's note\n\n#, fuzzy\nmsgctxt \"0000\"\nmsgid \"a\"\nmsgstr \"b\"\n",
       translation_kind::po},
      {"msgid \"\"\nmsgstr \"\"\n", translation_kind::po},
      {csv, translation_kind::csv},
      {csv.substr(3), translation_kind::csv},  // without its byte order mark
      {"line;offset;original;translation\n12;0x0E8470;a;b\n", translation_kind::csv},
      {"kestrix 1.0\n[0000][0x0E811C][msgid \"a\"]\n", translation_kind::none},
      {"# not a PO\nLira: msgid \"a\"\n", translation_kind::none},
      {"#\n#\n", translation_kind::none},
      {"Lira: hello\nline,offset,original,translation\n", translation_kind::none},
      {"line,offset,original\n", translation_kind::none},
      {"", translation_kind::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translation_kind_of(c.text), c.kind) << c.text.substr(0, 80);
  }
}
