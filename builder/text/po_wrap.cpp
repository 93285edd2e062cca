#include "text/po_wrap.h"

#include <cstdint>
#include <vector>

#include "text/text_file.h"

namespace {

// The line breaking classes of UAX #14 that a script's letters fall in.
// OW is an opening mark of East Asian width, after which, as after OP,
// nothing breaks, but before which a letter may break; SP and CM are
// dealt with apart.
enum lb_class : uint8_t {
  OP,
  CL,
  CP,
  QU,
  GL,
  NS,
  EX,
  IS,
  PR,
  PO,
  NU,
  AL,
  ID,
  IN,
  HY,
  BA,
  BB,
  B2,
  ZW,
  OW,
  SP,
  CM
};
constexpr int TABLE_CLASSES = OW + 1;

// Whether a line may break between a character of the row's class and
// one of the column's: D, always; I, only with spaces between; P, never.
// These are the pairs as gettext's programs decide them.
enum : char { D, I, P };
const char PAIRS[TABLE_CLASSES][TABLE_CLASSES] = {
    //  OP CL CP QU GL NS EX IS PR PO NU AL ID IN HY BA BB B2 ZW OW
    {P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P},  // OP
    {D, P, P, I, I, P, P, P, I, I, D, D, D, I, I, I, D, D, P, D},  // CL
    {D, P, P, I, I, I, P, P, I, I, I, I, D, I, I, I, D, D, P, D},  // CP
    {P, P, P, I, I, I, P, P, I, I, I, I, I, I, I, I, I, I, P, P},  // QU
    {I, P, P, I, I, I, P, P, I, I, I, I, I, I, I, I, I, I, P, I},  // GL
    {D, P, P, I, I, I, P, P, D, D, D, D, D, I, I, I, D, D, P, D},  // NS
    {D, P, P, I, I, I, P, P, D, D, D, D, D, I, I, I, D, D, P, D},  // EX
    {D, P, P, I, I, I, P, P, D, D, I, D, D, I, I, I, D, D, P, D},  // IS
    {I, P, P, I, I, I, P, P, D, D, I, I, I, I, I, I, D, D, P, I},  // PR
    {I, P, P, I, I, I, P, P, D, D, I, I, D, I, I, I, D, D, P, I},  // PO
    {I, P, P, I, I, I, P, P, I, I, I, I, D, I, I, I, D, D, P, D},  // NU
    {I, P, P, I, I, I, P, P, I, I, I, I, D, I, I, I, D, D, P, D},  // AL
    {D, P, P, I, I, I, P, P, D, I, D, D, D, I, I, I, D, D, P, D},  // ID
    {D, P, P, I, I, I, P, P, D, D, D, D, D, I, I, I, D, D, P, D},  // IN
    {D, P, P, I, D, I, P, P, D, D, I, D, D, I, I, I, D, D, P, D},  // HY
    {D, P, P, I, D, I, P, P, D, D, D, D, D, I, I, I, D, D, P, D},  // BA
    {I, P, P, I, I, I, P, P, I, I, I, I, I, I, I, I, I, I, P, I},  // BB
    {D, P, P, I, I, I, P, P, D, D, D, D, D, I, I, I, D, P, P, D},  // B2
    {D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, P, D},  // ZW
    {P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P},  // OW
};

struct range {
  uint32_t first, last;
  lb_class cls;
};

// Letters outside ASCII that are not AL, as far as a character table is
// likely to hold them: Latin punctuation, and the Japanese a table for a
// Japanese translation would draw.
const range CLASSES[] = {
    {0x00A0, 0x00A0, GL}, {0x00A1, 0x00A1, OP}, {0x00A2, 0x00A2, PO},   {0x00A3, 0x00A3, PR},
    {0x00A5, 0x00A5, PR}, {0x00AB, 0x00AB, QU}, {0x00AD, 0x00AD, BA},   {0x00B0, 0x00B0, PO},
    {0x00B1, 0x00B1, PR}, {0x00B4, 0x00B4, BB}, {0x00BB, 0x00BB, QU},   {0x00BF, 0x00BF, OP},
    {0x0300, 0x036F, CM}, {0x1AB0, 0x1AFF, CM}, {0x1DC0, 0x1DFF, CM},   {0x2000, 0x2006, BA},
    {0x2007, 0x2007, GL}, {0x2008, 0x200A, BA}, {0x200B, 0x200B, ZW},   {0x2010, 0x2010, BA},
    {0x2012, 0x2013, BA}, {0x2014, 0x2014, B2}, {0x2018, 0x2019, QU},   {0x201A, 0x201A, OP},
    {0x201B, 0x201D, QU}, {0x201E, 0x201E, OP}, {0x201F, 0x201F, QU},   {0x2024, 0x2026, IN},
    {0x202F, 0x202F, GL}, {0x2030, 0x2037, PO}, {0x2039, 0x203A, QU},   {0x203C, 0x203C, NS},
    {0x2049, 0x2049, NS}, {0x20A0, 0x20CF, PR}, {0x20D0, 0x20FF, CM},   {0x2116, 0x2116, PR},
    {0x2E80, 0x2FFF, ID}, {0x3000, 0x3000, BA}, {0x3001, 0x3002, CL},   {0x3003, 0x3004, ID},
    {0x3005, 0x3005, NS}, {0x3006, 0x3007, ID}, {0x3008, 0x3008, OW},   {0x3009, 0x3009, CL},
    {0x300A, 0x300A, OW}, {0x300B, 0x300B, CL}, {0x300C, 0x300C, OW},   {0x300D, 0x300D, CL},
    {0x300E, 0x300E, OW}, {0x300F, 0x300F, CL}, {0x3010, 0x3010, OW},   {0x3011, 0x3011, CL},
    {0x3012, 0x3013, ID}, {0x3014, 0x3014, OW}, {0x3015, 0x3015, CL},   {0x3016, 0x3016, OW},
    {0x3017, 0x3017, CL}, {0x3018, 0x3018, OW}, {0x3019, 0x3019, CL},   {0x301A, 0x301A, OW},
    {0x301B, 0x301B, CL}, {0x301C, 0x301C, NS}, {0x301D, 0x301D, OW},   {0x301E, 0x301F, CL},
    {0x3020, 0x3040, ID}, {0x3041, 0x3041, NS}, {0x3043, 0x3043, NS},   {0x3045, 0x3045, NS},
    {0x3047, 0x3047, NS}, {0x3049, 0x3049, NS}, {0x3063, 0x3063, NS},   {0x3083, 0x3083, NS},
    {0x3085, 0x3085, NS}, {0x3087, 0x3087, NS}, {0x308E, 0x308E, NS},   {0x3095, 0x3096, NS},
    {0x309B, 0x309E, NS}, {0x30A0, 0x30A1, NS}, {0x30A3, 0x30A3, NS},   {0x30A5, 0x30A5, NS},
    {0x30A7, 0x30A7, NS}, {0x30A9, 0x30A9, NS}, {0x30C3, 0x30C3, NS},   {0x30E3, 0x30E3, NS},
    {0x30E5, 0x30E5, NS}, {0x30E7, 0x30E7, NS}, {0x30EE, 0x30EE, NS},   {0x30F5, 0x30F6, NS},
    {0x30FB, 0x30FE, NS}, {0x31F0, 0x31FF, NS}, {0x3400, 0x4DBF, ID},   {0x4E00, 0x9FFF, ID},
    {0xA000, 0xA4CF, ID}, {0xAC00, 0xD7A3, ID}, {0xF900, 0xFAFF, ID},   {0xFE00, 0xFE0F, CM},
    {0xFE20, 0xFE2F, CM}, {0xFF01, 0xFF01, EX}, {0xFF08, 0xFF08, OW},   {0xFF09, 0xFF09, CL},
    {0xFF0C, 0xFF0C, CL}, {0xFF0E, 0xFF0E, CL}, {0xFF1A, 0xFF1B, NS},   {0xFF1F, 0xFF1F, EX},
    {0xFF3B, 0xFF3B, OW}, {0xFF3D, 0xFF3D, CL}, {0xFF5B, 0xFF5B, OW},   {0xFF5D, 0xFF5D, CL},
    {0xFF5E, 0xFF5E, ID}, {0xFF5F, 0xFF5F, OW}, {0xFF60, 0xFF61, CL},   {0xFF62, 0xFF62, OW},
    {0xFF63, 0xFF64, CL}, {0xFF65, 0xFF65, NS}, {0xFF66, 0xFF66, ID},   {0xFF67, 0xFF70, NS},
    {0xFF71, 0xFF9D, ID}, {0xFF9E, 0xFF9F, NS}, {0x1F000, 0x1FAFF, ID}, {0x20000, 0x3FFFD, ID},
};

lb_class class_of(uint32_t c) {
  if (c < 0x80) {
    switch (c) {
      case ' ':
        return SP;
      case '!':
      case '?':
        return EX;
      case '"':
      case '\'':
        return QU;
      case '(':
      case '[':
      case '{':
        return OP;
      case ')':
      case ']':
        return CP;
      case '}':
        return CL;
      case ',':
      case '.':
      case '/':
      case ':':
      case ';':
        return IS;
      case '-':
        return HY;
      case '$':
      case '+':
      case '\\':
        return PR;
      case '%':
        return PO;
      case '|':
      case '\t':
        return BA;
      default:
        if (c >= '0' && c <= '9') return NU;
        return c < 0x20 || c == 0x7F ? CM : AL;
    }
  }
  for (const range& r : CLASSES) {
    if (c < r.first) break;
    if (c <= r.last) return r.cls;
  }
  return c >= 0x3040 && c <= 0x30FF ? ID : AL;  // kana, but for the small ones above
}

// The columns a character takes: two for the wide ones of East Asia,
// none for marks that combine with the one before, and for controls.
int width_of(uint32_t c, lb_class cls) {
  if (cls == CM || cls == ZW) return 0;
  bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
              (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
              (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
              (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
              (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
              (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
              (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// One character of the escaped string: its bytes' place and count, its
// class and width, and whether a break before it is ruled out whatever
// the classes say (the second character of an escape).
struct unit {
  size_t at, bytes;
  lb_class cls;
  int width;
  bool held;
};

// `text` escaped, as units.
void escape(std::string_view text, std::string* out, std::vector<unit>* units) {
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    const char* named = c == '"'    ? "\""
                        : c == '\\' ? "\\"
                        : c == '\n' ? "n"
                        : c == '\t' ? "t"
                        : c == '\r' ? "r"
                        : c == '\f' ? "f"
                        : c == '\b' ? "b"
                                    : nullptr;
    if (named != nullptr) {
      units->push_back({out->size(), 1, PR, 1, false});
      out->push_back('\\');
      units->push_back({out->size(), 1, class_of(static_cast<unsigned char>(*named)), 1, true});
      out->push_back(*named);
      i++;
      continue;
    }
    uint32_t code = 0;
    size_t n = utf8_at(text, i, &code);
    if (n == 0) {  // no UTF-8: a character of its own
      n = 1;
      code = static_cast<unsigned char>(text[i]);
    }
    lb_class cls = class_of(code);
    units->push_back({out->size(), n, cls, width_of(code, cls), false});
    out->append(text.substr(i, n));
    i += n;
  }
}

// Where UAX #14 allows a break, before each unit.
std::vector<bool> break_chances(const std::vector<unit>& units) {
  std::vector<bool> chance(units.size(), false);
  constexpr size_t NONE = SIZE_MAX;
  int last = -1;        // the class of the last character that is no space; -1 at the start
  size_t space = NONE;  // the last space since that character
  for (size_t i = 0; i < units.size(); i++) {
    lb_class cls = units[i].cls;
    if (cls == SP) {
      space = i;
      continue;
    }
    // A mark stays with what it marks; after a space, it stands alone, as
    // a letter, which a line may begin whatever came before the space.
    if (cls == CM) {
      if (last >= 0 && last != ZW && space == NONE) continue;
      chance[i] = last >= 0;
      last = AL;
      space = NONE;
      continue;
    }
    if (last >= 0) {
      char pair = PAIRS[last][cls];
      chance[i] = pair == D || (pair == I && space != NONE);
    }
    last = cls;
    space = NONE;
  }
  return chance;
}

// The units before which the lines break, for lines of `width` columns,
// the first of which has `start` columns taken: as late as each allows.
std::vector<bool> line_breaks(const std::vector<unit>& units, const std::vector<bool>& chance,
                              int width, int start) {
  std::vector<bool> breaks(units.size(), false);
  constexpr size_t NONE = SIZE_MAX;
  size_t last = NONE;
  int column = start, piece = 0;
  for (size_t i = 0; i < units.size(); i++) {
    if (chance[i] && !units[i].held) {
      if (last != NONE && column + piece > width) {
        breaks[last] = true;
        column = 0;
      }
      last = i;
      column += piece;
      piece = 0;
    }
    piece += units[i].width;
  }
  if (last != NONE && column + piece > width) breaks[last] = true;
  return breaks;
}

bool any(const std::vector<bool>& v) {
  for (bool b : v) {
    if (b) return true;
  }
  return false;
}

}  // namespace

std::string po_string(std::string_view keyword, std::string_view text) {
  constexpr int PAGE = 79;
  constexpr int WIDTH = PAGE - 2;  // the columns between a line's quotes
  std::string out(keyword);
  out += ' ';
  if (text.empty()) return out + "\"\"\n";
  bool first_line = true;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string escaped;
    std::vector<unit> units;
    escape(text.substr(from, end - from), &escaped, &units);
    if (text[end - 1] == '\n') units[units.size() - 2].held = true;  // "\n" ends the line
    std::vector<bool> chance = break_chances(units);
    int start = first_line ? static_cast<int>(keyword.size()) + 1 : 0;
    std::vector<bool> breaks = line_breaks(units, chance, WIDTH, start);
    if (first_line && (end < text.size() || start > WIDTH || any(breaks))) {
      out += "\"\"\n";  // too long for the keyword's line: the text starts below it
      breaks = line_breaks(units, chance, WIDTH, 0);
    }
    out += '"';
    for (size_t i = 0; i < units.size(); i++) {
      if (breaks[i]) out += "\"\n\"";
      out.append(escaped, units[i].at, units[i].bytes);
    }
    out += "\"\n";
    first_line = false;
    from = end;
  }
  return out;
}
