// The tables are those of the standard Latin character set of PDF; the name
// to Unicode values follow the Adobe Glyph List for the same names.
#include "pdf/font_names.h"

#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <unordered_map>

namespace pv::fontnames {

namespace {

// 0x20..0x7E in WinAnsi and MacRoman; Standard differs at 0x27 and 0x60.
constexpr std::array<std::string_view, 95> kAscii = {
    "space",      "exclam",    "quotedbl",     "numbersign",  "dollar",     "percent",     "ampersand",
    "quotesingle", "parenleft", "parenright",  "asterisk",    "plus",       "comma",       "hyphen",
    "period",     "slash",     "zero",         "one",         "two",        "three",       "four",
    "five",       "six",       "seven",        "eight",       "nine",       "colon",       "semicolon",
    "less",       "equal",     "greater",      "question",    "at",         "A",           "B",
    "C",          "D",         "E",            "F",           "G",          "H",           "I",
    "J",          "K",         "L",            "M",           "N",          "O",           "P",
    "Q",          "R",         "S",            "T",           "U",          "V",           "W",
    "X",          "Y",         "Z",            "bracketleft", "backslash",  "bracketright", "asciicircum",
    "underscore", "grave",     "a",            "b",           "c",          "d",           "e",
    "f",          "g",         "h",            "i",           "j",          "k",           "l",
    "m",          "n",         "o",            "p",           "q",          "r",           "s",
    "t",          "u",         "v",            "w",           "x",          "y",           "z",
    "braceleft",  "bar",       "braceright",   "asciitilde"};

// 0x7F..0xFF of WinAnsi (unused codes read as bullets, as viewers show them)
// with their Unicode values.
struct Entry {
  // Views a string literal, so it stays valid for the whole run. Empty marks a code that has no
  // character in that encoding.
  std::string_view name;
  // 0 means that the table gives no value of its own: Tables::add passes such an entry over, and
  // the name gets its value from another table.
  uint32_t u;
};
// The place in the array is the code less 0x7F: 0x80 is entry 1, "Euro", and 0xFF is entry 128,
// the last. Adding or removing an entry would shift the codes behind it, so unused codes need
// their bullet. The no-break space at 0xA0 and the soft hyphen at 0xAD carry the plain names and
// values, 0x20 and 0x2D; their own values come from kSecond.
constexpr std::array<Entry, 129> kWinHigh = {{
    {"bullet", 0x2022},        {"Euro", 0x20AC},         {"bullet", 0x2022},        {"quotesinglbase", 0x201A},
    {"florin", 0x0192},        {"quotedblbase", 0x201E}, {"ellipsis", 0x2026},      {"dagger", 0x2020},
    {"daggerdbl", 0x2021},     {"circumflex", 0x02C6},   {"perthousand", 0x2030},   {"Scaron", 0x0160},
    {"guilsinglleft", 0x2039}, {"OE", 0x0152},           {"bullet", 0x2022},        {"Zcaron", 0x017D},
    {"bullet", 0x2022},        {"bullet", 0x2022},       {"quoteleft", 0x2018},     {"quoteright", 0x2019},
    {"quotedblleft", 0x201C},  {"quotedblright", 0x201D}, {"bullet", 0x2022},       {"endash", 0x2013},
    {"emdash", 0x2014},        {"tilde", 0x02DC},        {"trademark", 0x2122},     {"scaron", 0x0161},
    {"guilsinglright", 0x203A}, {"oe", 0x0153},          {"bullet", 0x2022},        {"zcaron", 0x017E},
    {"Ydieresis", 0x0178},     {"space", 0x0020},        {"exclamdown", 0xA1},      {"cent", 0xA2},
    {"sterling", 0xA3},        {"currency", 0xA4},       {"yen", 0xA5},             {"brokenbar", 0xA6},
    {"section", 0xA7},         {"dieresis", 0xA8},       {"copyright", 0xA9},       {"ordfeminine", 0xAA},
    {"guillemotleft", 0xAB},   {"logicalnot", 0xAC},     {"hyphen", 0x002D},        {"registered", 0xAE},
    {"macron", 0xAF},          {"degree", 0xB0},         {"plusminus", 0xB1},       {"twosuperior", 0xB2},
    {"threesuperior", 0xB3},   {"acute", 0xB4},          {"mu", 0xB5},              {"paragraph", 0xB6},
    {"periodcentered", 0xB7},  {"cedilla", 0xB8},        {"onesuperior", 0xB9},     {"ordmasculine", 0xBA},
    {"guillemotright", 0xBB},  {"onequarter", 0xBC},     {"onehalf", 0xBD},         {"threequarters", 0xBE},
    {"questiondown", 0xBF},    {"Agrave", 0xC0},         {"Aacute", 0xC1},          {"Acircumflex", 0xC2},
    {"Atilde", 0xC3},          {"Adieresis", 0xC4},      {"Aring", 0xC5},           {"AE", 0xC6},
    {"Ccedilla", 0xC7},        {"Egrave", 0xC8},         {"Eacute", 0xC9},          {"Ecircumflex", 0xCA},
    {"Edieresis", 0xCB},       {"Igrave", 0xCC},         {"Iacute", 0xCD},          {"Icircumflex", 0xCE},
    {"Idieresis", 0xCF},       {"Eth", 0xD0},            {"Ntilde", 0xD1},          {"Ograve", 0xD2},
    {"Oacute", 0xD3},          {"Ocircumflex", 0xD4},    {"Otilde", 0xD5},          {"Odieresis", 0xD6},
    {"multiply", 0xD7},        {"Oslash", 0xD8},         {"Ugrave", 0xD9},          {"Uacute", 0xDA},
    {"Ucircumflex", 0xDB},     {"Udieresis", 0xDC},      {"Yacute", 0xDD},          {"Thorn", 0xDE},
    {"germandbls", 0xDF},      {"agrave", 0xE0},         {"aacute", 0xE1},          {"acircumflex", 0xE2},
    {"atilde", 0xE3},          {"adieresis", 0xE4},      {"aring", 0xE5},           {"ae", 0xE6},
    {"ccedilla", 0xE7},        {"egrave", 0xE8},         {"eacute", 0xE9},          {"ecircumflex", 0xEA},
    {"edieresis", 0xEB},       {"igrave", 0xEC},         {"iacute", 0xED},          {"icircumflex", 0xEE},
    {"idieresis", 0xEF},       {"eth", 0xF0},            {"ntilde", 0xF1},          {"ograve", 0xF2},
    {"oacute", 0xF3},          {"ocircumflex", 0xF4},    {"otilde", 0xF5},          {"odieresis", 0xF6},
    {"divide", 0xF7},          {"oslash", 0xF8},         {"ugrave", 0xF9},          {"uacute", 0xFA},
    {"ucircumflex", 0xFB},     {"udieresis", 0xFC},      {"yacute", 0xFD},          {"thorn", 0xFE},
    {"ydieresis", 0xFF},
}};

// 0x80..0xFF of MacRoman, with the Unicode values of the names WinAnsi lacks.
constexpr std::array<Entry, 128> kMacHigh = {{
    {"Adieresis", 0},        {"Aring", 0},          {"Ccedilla", 0},        {"Eacute", 0},
    {"Ntilde", 0},           {"Odieresis", 0},      {"Udieresis", 0},       {"aacute", 0},
    {"agrave", 0},           {"acircumflex", 0},    {"adieresis", 0},       {"atilde", 0},
    {"aring", 0},            {"ccedilla", 0},       {"eacute", 0},          {"egrave", 0},
    {"ecircumflex", 0},      {"edieresis", 0},      {"iacute", 0},          {"igrave", 0},
    {"icircumflex", 0},      {"idieresis", 0},      {"ntilde", 0},          {"oacute", 0},
    {"ograve", 0},           {"ocircumflex", 0},    {"odieresis", 0},       {"otilde", 0},
    {"uacute", 0},           {"ugrave", 0},         {"ucircumflex", 0},     {"udieresis", 0},
    {"dagger", 0},           {"degree", 0},         {"cent", 0},            {"sterling", 0},
    {"section", 0},          {"bullet", 0},         {"paragraph", 0},       {"germandbls", 0},
    {"registered", 0},       {"copyright", 0},      {"trademark", 0},       {"acute", 0},
    {"dieresis", 0},         {"notequal", 0x2260},  {"AE", 0},              {"Oslash", 0},
    {"infinity", 0x221E},    {"plusminus", 0},      {"lessequal", 0x2264},  {"greaterequal", 0x2265},
    {"yen", 0},              {"mu", 0},             {"partialdiff", 0x2202}, {"summation", 0x2211},
    {"product", 0x220F},     {"pi", 0x03C0},        {"integral", 0x222B},   {"ordfeminine", 0},
    {"ordmasculine", 0},     {"Omega", 0x2126},     {"ae", 0},              {"oslash", 0},
    {"questiondown", 0},     {"exclamdown", 0},     {"logicalnot", 0},      {"radical", 0x221A},
    {"florin", 0},           {"approxequal", 0x2248}, {"Delta", 0x2206},    {"guillemotleft", 0},
    {"guillemotright", 0},   {"ellipsis", 0},       {"space", 0},           {"Agrave", 0},
    {"Atilde", 0},           {"Otilde", 0},         {"OE", 0},              {"oe", 0},
    {"endash", 0},           {"emdash", 0},         {"quotedblleft", 0},    {"quotedblright", 0},
    {"quoteleft", 0},        {"quoteright", 0},     {"divide", 0},          {"lozenge", 0x25CA},
    {"ydieresis", 0},        {"Ydieresis", 0},      {"fraction", 0x2044},   {"currency", 0},
    {"guilsinglleft", 0},    {"guilsinglright", 0}, {"fi", 0xFB01},         {"fl", 0xFB02},
    {"daggerdbl", 0},        {"periodcentered", 0}, {"quotesinglbase", 0},  {"quotedblbase", 0},
    {"perthousand", 0},      {"Acircumflex", 0},    {"Ecircumflex", 0},     {"Aacute", 0},
    {"Edieresis", 0},        {"Egrave", 0},         {"Iacute", 0},          {"Icircumflex", 0},
    {"Idieresis", 0},        {"Igrave", 0},         {"Oacute", 0},          {"Ocircumflex", 0},
    {"apple", 0xF8FF},       {"Ograve", 0},         {"Uacute", 0},          {"Ucircumflex", 0},
    {"Ugrave", 0},           {"dotlessi", 0x0131},  {"circumflex", 0},      {"tilde", 0},
    {"macron", 0},           {"breve", 0x02D8},     {"dotaccent", 0x02D9},  {"ring", 0x02DA},
    {"cedilla", 0},          {"hungarumlaut", 0x02DD}, {"ogonek", 0x02DB},  {"caron", 0x02C7},
}};

// 0xA1..0xFB of StandardEncoding; names not in the tables above carry their values.
constexpr std::array<Entry, 91> kStdHigh = {{
    {"exclamdown", 0},    {"cent", 0},           {"sterling", 0},       {"fraction", 0},
    {"yen", 0},           {"florin", 0},         {"section", 0},        {"currency", 0},
    {"quotesingle", 0},   {"quotedblleft", 0},   {"guillemotleft", 0},  {"guilsinglleft", 0},
    {"guilsinglright", 0}, {"fi", 0},            {"fl", 0},             {"", 0},
    {"endash", 0},        {"dagger", 0},         {"daggerdbl", 0},      {"periodcentered", 0},
    {"", 0},              {"paragraph", 0},      {"bullet", 0},         {"quotesinglbase", 0},
    {"quotedblbase", 0},  {"quotedblright", 0},  {"guillemotright", 0}, {"ellipsis", 0},
    {"perthousand", 0},   {"", 0},               {"questiondown", 0},   {"", 0},
    {"grave", 0},         {"acute", 0},          {"circumflex", 0},     {"tilde", 0},
    {"macron", 0},        {"breve", 0},          {"dotaccent", 0},      {"dieresis", 0},
    {"", 0},              {"ring", 0},           {"cedilla", 0},        {"", 0},
    {"hungarumlaut", 0},  {"ogonek", 0},         {"caron", 0},          {"emdash", 0},
    // 0xD1..0xE0 unused
    {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0},
    {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0},
    {"AE", 0}, {"", 0}, {"ordfeminine", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0},  // 0xE1..0xE7
    {"Lslash", 0x0141}, {"Oslash", 0}, {"OE", 0}, {"ordmasculine", 0},                // 0xE8..0xEB
    {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0},                                        // 0xEC..0xF0
    {"ae", 0}, {"", 0}, {"", 0}, {"", 0}, {"dotlessi", 0}, {"", 0}, {"", 0},          // 0xF1..0xF7
    {"lslash", 0x0142}, {"oslash", 0}, {"oe", 0}, {"germandbls", 0},                  // 0xF8..0xFB
}};

// Names with a second Unicode value in the glyph list.
constexpr std::array<Entry, 9> kSecond = {{
    {"space", 0x00A0},
    {"hyphen", 0x00AD},
    {"mu", 0x03BC},
    {"Omega", 0x03A9},
    {"Delta", 0x0394},
    {"periodcentered", 0x2219},
    {"macron", 0x02C9},
    {"fraction", 0x2215},
    {"quotesingle", 0x0027},
}};

// The arrays turned round, from name to value. The keys are views of the arrays' string literals,
// so nothing is copied and they can't dangle. Filled by the constructor alone, and only reached
// through tables(), which gives it out as const.
struct Tables {
  // Values in order of preference, the usual one first: "mu" has 0xB5, then 0x03BC. A name that is
  // present has at least one value, as `add` makes no entry without pushing to it.
  std::unordered_map<std::string_view, std::vector<uint32_t>> unicode;
  // The lowest MacRoman code of each name, since emplace keeps the first one it is given.
  std::unordered_map<std::string_view, int> mac;

  // Adds one more value to a name, behind those it has. Names may come up in several tables, so
  // adding the same pair again must change nothing.
  void add(std::string_view name, uint32_t u) {
    // Returns before unicode[name] below, which would create an empty list for the name;
    // unicodesOf would then find that list and stop looking.
    if (name.empty() || u == 0) return;
    auto& v = unicode[name];
    // Lists hold a value or two, so a plain search is enough. It drops the quotesingle of kSecond,
    // for one, whose 0x27 is already there from kAscii.
    for (uint32_t x : v)
      if (x == u) return;
    v.push_back(u);
  }

  // The order of the steps matters: the first value added for a name stays first in its list, and
  // the first code given for a name is the one `mac` keeps.
  Tables() {
    // In this range the code is also the Unicode value: "A" is entry 33, and 0x20 + 33 is 0x41.
    for (size_t i = 0; i < kAscii.size(); i++) add(kAscii[i], static_cast<uint32_t>(0x20 + i));
    // These two are the names that StandardEncoding has at 0x27 and 0x60, where kAscii has
    // quotesingle and grave.
    add("quoteright", 0x2019);
    add("quoteleft", 0x2018);
    // A name that already has a value is passed over whole: the repeated bullets, and the space
    // and hyphen that kAscii gave.
    for (auto& e : kWinHigh)
      if (!unicode.count(e.name)) add(e.name, e.u);
    // Adds only the names that carry a value, such as notequal with 0x2260; the zeros stand for
    // names that kAscii or kWinHigh has already given.
    for (auto& e : kMacHigh) add(e.name, e.u);
    // Only Lslash (0x0141) and lslash (0x0142) add anything here. The other names have their
    // values by now, and blank entries are skipped.
    for (auto& e : kStdHigh) add(e.name, e.u);
    // Last, so that these values end up behind the usual ones: "space" gives 0x20, then 0xA0. Run
    // earlier, it would turn that order round.
    for (auto& e : kSecond) add(e.name, e.u);
    // Before the high half, because MacRoman has "space" twice, at 0x20 and at 0xCA: the name must
    // lead to 0x20.
    for (size_t i = 0; i < kAscii.size(); i++) mac.emplace(kAscii[i], static_cast<int>(0x20 + i));
    for (size_t i = 0; i < kMacHigh.size(); i++) mac.emplace(kMacHigh[i].name, static_cast<int>(0x80 + i));
  }
};

// Built at the first call and kept until the program ends. C++ runs the initialization of a local
// static once, with other threads waiting for it, and nothing changes the tables afterwards.
const Tables& tables() {
  static const Tables t;
  return t;
}

// Reads all of `s` as upper-case hexadecimal. The callers pass at most six digits, so the value
// always fits 32 bits. `out` is only meaningful when true is returned.
bool hexValue(std::string_view s, uint32_t& out) {
  if (s.empty()) return false;
  // from_chars alone would take lower case too. Glyph names of this form use capitals: "uni00E9"
  // is a character, "uni00e9" is not. The casts are needed because isxdigit and islower are
  // undefined for negative char values.
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

// An empty view means that the code has no name in this encoding, as for all codes below 0x20.
// Other views point at the static tables, so the caller may keep them.
std::string_view nameOf(Base base, unsigned char code) {
  if (code >= 0x20 && code <= 0x7E) {
    // StandardEncoding has curly quotes at these two codes. Its straight quotesingle and its grave
    // are in kStdHigh instead, at 0xA9 and 0xC1.
    if (base == Base::standard && code == 0x27) return "quoteright";
    if (base == Base::standard && code == 0x60) return "quoteleft";
    return kAscii[code - 0x20];
  }
  // Only codes below 0x20 or above 0x7E are left, and each case tests its range before
  // subtracting. As the code is one byte, WinAnsi and MacRoman need just the lower bound: 0xFF -
  // 0x7F is 128, the last of 129 entries.
  switch (base) {
    case Base::winAnsi:
      return code >= 0x7F ? kWinHigh[code - 0x7F].name : std::string_view();
    case Base::macRoman:
      return code >= 0x80 ? kMacHigh[code - 0x80].name : std::string_view();
    case Base::standard:
      // kStdHigh ends at 0xFB, so this one needs an upper bound as well: 0xFB - 0xA1 is 90, its
      // last index. A code within the range can still be blank, as 0xD1 is.
      return code >= 0xA1 && code <= 0xFB ? kStdHigh[code - 0xA1].name : std::string_view();
  }
  return {};
}

// Tries the tables first, then the two spellings that hold the value in the name itself; an empty
// list means unknown. "a.alt" is looked up as "a" and gives 0x61, while ".notdef" keeps its
// leading period and gives nothing.
std::vector<uint32_t> unicodesOf(std::string_view name) {
  // A suffix after a period names a variant of the same character.
  if (auto dot = name.find('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  auto& t = tables();
  if (auto it = t.unicode.find(name); it != t.unicode.end()) return it->second;
  uint32_t u = 0;
  // Exactly four digits: "uni20AC" gives 0x20AC. A longer name that strings several characters
  // together is not taken apart and ends as unknown.
  if (name.size() == 7 && name.substr(0, 3) == "uni" && hexValue(name.substr(3), u)) return {u};
  // Four to six digits after the "u": "u1F600" gives 0x1F600. Six digits can pass the end of
  // Unicode, so "u110000" is refused by the last test.
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && hexValue(name.substr(1), u) && u <= 0x10FFFF)
    return {u};
  return {};
}

// Takes the name as it is, without cutting a suffix as unicodesOf does: "Aring" gives 0x81,
// "Aring.alt" gives -1. So does a name MacRoman lacks in these tables, such as "Euro". Callers
// must test for -1 before using the result as a code.
int macCodeOf(std::string_view name) {
  auto& t = tables();
  auto it = t.mac.find(name);
  return it == t.mac.end() ? -1 : it->second;
}

}  // namespace pv::fontnames
