// Page lists: items applied left to right to an empty set ("!" or "n" takes
// pages away again), pages used in document order. Pages beyond the document
// select nothing; a range written backwards is refused with the way to write
// it, as taking it for nothing would hide the slip. Nothing is allocated per
// claimed page.
#include "pdf/pages.h"

#include <algorithm>
#include <limits>
#include <regex>
#include <string>

#include "core/text.h"

namespace pv {

namespace {

// Works on code points, not bytes: 0xA0 is a no-break space as a code point, but as a byte it can
// also be the tail of another character.
bool isSpace(int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Drops white space wherever it stands, so "1 - 3" reads as "1-3" and "1 2" as "12". What is kept
// is copied byte for byte, so an error quotes it as typed.
std::string withoutSpace(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    int32_t cp = decodeUtf8(s, i, len);
    if (!isSpace(cp)) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Decimal digits to a number, saturating far beyond any page count.
int64_t number(const std::string& digits) {
  int64_t v = 0;
  for (char c : digits) {
    // Tested before the multiplication, so v * 10 + 9 can't overflow. The cap of half the range
    // leaves room for later sums such as thru + 1 and count - from.
    if (v > std::numeric_limits<int64_t>::max() / 20) return std::numeric_limits<int64_t>::max() / 2;
    v = v * 10 + (c - '0');
  }
  return v;
}

// False has two meanings, told apart by `backwards`: filled for a reversed range, left empty for
// text of no known form. pageSelection picks its message by that.
bool parseItem(const std::string& text, PageItem& it, std::string& backwards) {
  std::string s = text;
  // Compared before the prefix is taken off, so "!even" is no known form: what remains, "even",
  // doesn't match the pattern below.
  if (s == "even" || s == "odd") {
    it.kind = s == "even" ? PageItem::even : PageItem::odd;
    return true;
  }
  if (!s.empty() && (s[0] == '!' || s[0] == 'n')) {
    it.remove = true;
    s.erase(0, 1);
  }
  // The group numbers drive the chain below, so a new form must not shift them. "l" is the last
  // page and "l-3" the page three before it: of 10 pages, "2-l-3" takes 2 to 7.
  static const std::regex form(R"(^(?:(\d+)|(\d+)-(\d+)|(\d+)-|-(\d+)|(\d+)-l|(\d+)-l-(\d+)|-l|-l-(\d+)|l|l-(\d+)|l-(\d+)-)$)");
  std::smatch m;
  if (!std::regex_match(s, m, form)) return false;
  auto at = [](int64_t n) { return std::pair<int64_t, bool>{n, false}; };
  auto back = [](int64_t k) { return std::pair<int64_t, bool>{k, true}; };
  std::pair<int64_t, bool> a, b;
  if (m[1].matched) a = b = at(number(m[1]));
  else if (m[2].matched) {
    a = at(number(m[2])), b = at(number(m[3]));
    // Only ends both counted from the front can be compared here. "5-l-8" depends on the document:
    // on 10 pages it runs from 5 to 2 and selects nothing.
    if (a.first > b.first) {
      backwards = fmt::format("{}-{} runs backwards; write {}-{}", m[2].str(), m[3].str(), m[3].str(), m[2].str());
      return false;
    }
  }
  else if (m[4].matched) a = at(number(m[4])), b = back(0);
  else if (m[5].matched) a = at(1), b = at(number(m[5]));
  else if (m[6].matched) a = at(number(m[6])), b = back(0);
  else if (m[7].matched) a = at(number(m[7])), b = back(number(m[8]));
  else if (m[9].matched) a = at(1), b = back(number(m[9]));
  else if (m[10].matched) a = b = back(number(m[10]));
  else if (m[11].matched) a = back(number(m[11])), b = back(0);
  else if (s == "-l") a = at(1), b = back(0);
  else a = b = back(0);  // "l"
  it.from = a.first;
  it.fromEnd = a.second;
  it.thru = b.first;
  it.thruEnd = b.second;
  return true;
}

}  // namespace

Result<PageSel> pageSelection(std::string_view text) {
  std::string s = withoutSpace(text);
  PageSel sel;
  if (s.empty()) return sel;
  size_t start = 0;
  // An empty item is refused, so "1,,3" and "1," are errors, while wholly blank text has already
  // returned as all pages.
  for (;;) {
    size_t comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    PageItem it;
    std::string backwards;
    if (item.empty() || !parseItem(item, it, backwards))
      return backwards.empty() ? errorf("bad page list item {}", quote(item)) : Error(backwards);
    sel.items.push_back(it);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return sel;
}

std::vector<int> PageSel::pages(int count) const {
  std::vector<int> out;
  if (count <= 0) return out;
  if (items.empty()) {
    for (int p = 1; p <= count; p++) out.push_back(p);
    return out;
  }
  // `decided` marks pages a range has named, to add or to remove; even and odd leave those alone.
  // On 6 pages both "!4,even" and "even,!4" give 2 and 6. Between ranges the later one wins.
  std::vector<char> chosen(count + 1, 0), decided(count + 1, 0);
  for (const auto& it : items) {
    if (it.kind != PageItem::range) {
      for (int p = it.kind == PageItem::even ? 2 : 1; p <= count; p += 2)
        if (!decided[p]) chosen[p] = 1;
      continue;
    }
    int64_t from = it.fromEnd ? count - it.from : it.from;
    int64_t thru = it.thruEnd ? count - it.thru : it.thru;
    // Clamping keeps the loop inside the arrays and bounds its length by the document. Page "0"
    // becomes 1 to 0, which runs no step.
    from = std::max<int64_t>(from, 1);
    thru = std::min<int64_t>(thru, count);
    for (int64_t p = from; p <= thru; p++) {
      chosen[p] = !it.remove;
      decided[p] = 1;
    }
  }
  for (int p = 1; p <= count; p++)
    if (chosen[p]) out.push_back(p);
  return out;
}

std::string PageSel::beyond(int count) const {
  // Spans past the end, merged: only ranges with both ends counted from the
  // first page can reach there, and a page taken away later is still named.
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const auto& it : items) {
    if (it.kind != PageItem::range || it.remove || it.fromEnd || it.thruEnd) continue;
    // Cuts off the part inside the document: with 10 pages, "8-12" leaves 11-12.
    int64_t from = std::max<int64_t>(it.from, int64_t{count} + 1);
    if (from <= it.thru) spans.push_back({from, it.thru});
  }
  std::sort(spans.begin(), spans.end());
  std::string out;
  for (size_t i = 0; i < spans.size();) {
    // Sorted spans merge when they overlap or touch: 11-12 and 13-15 become 11-15.
    auto [from, thru] = spans[i];
    while (++i < spans.size() && spans[i].first <= thru + 1) thru = std::max(thru, spans[i].second);
    out += (out.empty() ? "" : ", ") + (from == thru ? fmt::format("{}", from) : fmt::format("{}-{}", from, thru));
  }
  return out;
}

std::string pageListText(const std::vector<int>& pages) {
  std::string out;
  // Only a step of exactly one extends a run, so the pages must come ascending and without repeats
  // to be joined fully.
  for (size_t i = 0; i < pages.size();) {
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) j++;
    out += (out.empty() ? "" : ", ") +
           (j > i ? fmt::format("{}-{}", pages[i], pages[j]) : fmt::format("{}", pages[i]));
    i = j + 1;
  }
  return out;
}

}  // namespace pv
