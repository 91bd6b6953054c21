// Resource trimming. qpdf finds the names a page uses by parsing its content
// into objects, which made trimming most of a split's time. Regular content
// is read here by a small tokenizer instead; anything it is not sure of goes
// through qpdf's parser, and the rest of the work (which dictionaries are
// copied, which names count as unresolved, when nothing is removed) follows
// qpdf's own procedure step by step, so the result is the same.
#include "pdf/trim.h"

#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/content_chars.h"
#include "pdf/qpdf_io.h"

namespace pv::pdftrim {

namespace {

using QOH = QPDFObjectHandle;

// The resource type each resource operator names.
const char* resourceType(std::string_view op) {
  static const std::pair<std::string_view, const char*> table[] = {
      {"CS", "/ColorSpace"}, {"cs", "/ColorSpace"}, {"gs", "/ExtGState"}, {"Tf", "/Font"},
      {"SCN", "/Pattern"},   {"scn", "/Pattern"},   {"BDC", "/Properties"}, {"DP", "/Properties"},
      {"sh", "/Shading"},    {"Do", "/XObject"},
  };
  for (const auto& [name, type] : table)
    if (name == op) return type;
  return nullptr;
}

using content::isDelimiter;
using content::isSpace;
bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

enum class Word { number, keyword, other, tooLong };

// Integers, reals, true/false/null; anything else is an operator to qpdf.
// Integers too long for 64 bits make qpdf throw: the caller hands such
// content to qpdf.
Word classify(std::string_view w) {
  if (w == "true" || w == "false" || w == "null") return Word::keyword;
  size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) i++;
  size_t digits = 0, dots = 0;
  for (; i < w.size(); i++) {
    if (isDigit(w[i])) digits++;
    else if (w[i] == '.') dots++;
    else return Word::other;
  }
  if (digits == 0 || dots > 1) return Word::other;
  return digits > 18 ? Word::tooLong : Word::number;
}

// Collects decoded data up to a cap.
class CappedBuffer : public Pipeline {
 public:
  CappedBuffer(const Ctx& ctx, uint64_t cap) : Pipeline("pagevane content", nullptr), ctx_(ctx), cap_(cap) {}
  void write(const unsigned char* data, size_t len) override {
    pdfio::checkCtx(ctx_);
    if (len > cap_ - std::min<uint64_t>(cap_, data_.size())) {
      exceeded = true;
      throw std::length_error("content too large");
    }
    data_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  std::string data_;
  bool exceeded = false;

 private:
  const Ctx& ctx_;
  uint64_t cap_;
};

// qpdf's ResourceFinder, for content handed to qpdf's parser.
class NameFinder : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QOH obj) override {
    if (obj.isOperator() && !last_.empty()) {
      if (const char* type = resourceType(obj.getOperatorValue())) {
        used.names.insert(last_);
        used.byType[type].insert(last_);
      }
    } else if (obj.isName()) {
      last_ = obj.getName();
    }
  }
  void handleEOF() override {}
  UsedNames used;

 private:
  std::string last_;
};

// The decoded content of a page (its streams joined as qpdf joins them) or
// of a form XObject. False when qpdf would have failed or warned, or past the cap.
bool decodeContent(QOH obj, bool isPage, CappedBuffer& buf) {
  std::vector<QOH> streams;
  if (!isPage) {
    streams.push_back(obj);
  } else {
    QOH c = obj.getKey("/Contents");
    if (c.isArray()) {
      for (auto& item : c.aitems()) {
        if (!item.isStream()) return false;  // qpdf warns and skips it
        streams.push_back(item);
      }
    } else if (c.isStream()) {
      streams.push_back(c);
    } else if (!c.isNull()) {
      return false;  // qpdf warns
    }
  }
  for (auto& s : streams) {
    if (!buf.data_.empty() && buf.data_.back() != '\n') buf.data_ += '\n';
    if (!s.pipeStreamData(&buf, nullptr, 0, qpdf_dl_specialized, false, false) || buf.exceeded) return false;
  }
  return true;
}

// QPDFPageObjectHelper::removeUnreferencedResourcesHelper, step by step.
bool trimOne(QOH obj, bool isPage, std::set<std::string>& unresolved, uint64_t cap, const Ctx& ctx,
             std::optional<std::string>* content = nullptr) {
  QPDF* q = obj.getOwningQPDF();
  UsedNames used;
  try {
    size_t before = q ? q->numWarnings() : 0;
    CappedBuffer buf(ctx, cap);
    bool decoded = decodeContent(obj, isPage, buf);
    pdfio::checkCtx(ctx);
    if (buf.exceeded) return false;
    std::optional<UsedNames> scanned;
    if (decoded) scanned = scanContent(buf.data_);
    if (decoded && content) content->emplace(std::move(buf.data_));
    buf.data_ = std::string();
    if (scanned) {
      used = std::move(*scanned);
    } else {
      // Odd content: qpdf's parser decides, warnings and all.
      NameFinder finder;
      QPDFPageObjectHelper(obj).parseContents(&finder);
      used = std::move(finder.used);
    }
    if ((q ? q->numWarnings() : 0) > before) return false;
  } catch (const pdfio::Stopped&) {
    throw;
  } catch (const std::exception&) {
    pdfio::checkCtx(ctx);
    return false;
  }

  QOH resources = QPDFPageObjectHelper(obj).getAttribute("/Resources", true);
  std::vector<QOH> rdicts;
  std::set<std::string> known;
  static const char* const filtered[] = {"/Font", "/XObject"};
  if (resources.isDictionary()) {
    for (const char* type : filtered) {
      QOH dict = resources.getKey(type);
      if (dict.isDictionary()) {
        dict = resources.replaceKeyAndGetNew(type, dict.shallowCopy());
        rdicts.push_back(dict);
        for (auto& key : dict.getKeys()) known.insert(key);
      }
    }
  }
  bool localUnresolved = false;
  for (const char* type : filtered) {
    for (const auto& name : used.byType[type]) {
      if (!known.count(name)) {
        unresolved.insert(name);
        localUnresolved = true;
      }
    }
  }
  if (localUnresolved && resources.isDictionary()) return false;
  for (auto& dict : rdicts) {
    for (const auto& key : dict.getKeys()) {
      if (isPage && unresolved.count(key)) continue;
      if (!used.names.count(key)) dict.removeKey(key);
    }
  }
  return true;
}

}  // namespace

std::optional<UsedNames> scanContent(std::string_view d) {
  UsedNames used;
  std::string last;
  // Open arrays ('[') and dictionaries ('<'), with the item count of each dictionary.
  std::vector<std::pair<char, size_t>> open;
  const size_t n = d.size();
  size_t i = 0;
  // Accounts for one complete object; inside a dictionary keys must be names.
  auto item = [&](bool isName) {
    if (open.empty() || open.back().first != '<') return true;
    size_t k = open.back().second++;
    return k % 2 == 1 || isName;
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (isSpace(c)) {
      i++;
      continue;
    }
    if (c == '%') {
      while (i < n && d[i] != '\r' && d[i] != '\n') i++;
      continue;
    }
    if (c == '(') {
      int nest = 0;
      for (; i < n; i++) {
        if (d[i] == '\\') i++;
        else if (d[i] == '(') nest++;
        else if (d[i] == ')' && --nest == 0) break;
      }
      if (i >= n) return std::nullopt;
      i++;
      if (!item(false)) return std::nullopt;
      continue;
    }
    if (c == '<') {
      if (i + 1 < n && d[i + 1] == '<') {
        if (open.size() >= 100) return std::nullopt;
        open.push_back({'<', 0});
        i += 2;
        continue;
      }
      for (i++; i < n && d[i] != '>'; i++)
        if (!isHex(static_cast<unsigned char>(d[i])) && !isSpace(static_cast<unsigned char>(d[i]))) return std::nullopt;
      if (i >= n) return std::nullopt;
      i++;
      if (!item(false)) return std::nullopt;
      continue;
    }
    if (c == '>') {
      if (i + 1 >= n || d[i + 1] != '>' || open.empty() || open.back().first != '<' || open.back().second % 2 != 0)
        return std::nullopt;
      open.pop_back();
      i += 2;
      if (!item(false)) return std::nullopt;
      continue;
    }
    if (c == '[') {
      if (open.size() >= 100) return std::nullopt;
      open.push_back({'[', 0});
      i++;
      continue;
    }
    if (c == ']') {
      if (open.empty() || open.back().first != '[') return std::nullopt;
      open.pop_back();
      i++;
      if (!item(false)) return std::nullopt;
      continue;
    }
    if (c == '/') {
      size_t start = i++;
      for (; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(d[i]);
        if (isSpace(ch) || isDelimiter(ch)) break;
        if (ch == '#' || ch < 0x21 || ch >= 0x7f) return std::nullopt;
      }
      if (i == start + 1) return std::nullopt;
      if (!item(true)) return std::nullopt;
      if (open.empty()) last.assign(d.substr(start, i - start));
      continue;
    }
    if (isDelimiter(c) || c < 0x21 || c >= 0x7f) return std::nullopt;  // ) { } and bytes qpdf treats apart
    size_t start = i;
    for (; i < n; i++) {
      unsigned char ch = static_cast<unsigned char>(d[i]);
      if (isSpace(ch) || isDelimiter(ch)) break;
      if (ch < 0x21 || ch >= 0x7f) return std::nullopt;
    }
    std::string_view w = d.substr(start, i - start);
    Word kind = classify(w);
    if (kind == Word::tooLong) return std::nullopt;
    if (kind != Word::other) {
      if (!item(false)) return std::nullopt;
      continue;
    }
    // An operator: only meaningful outside arrays and dictionaries, and
    // inline images need qpdf's own reading of their data.
    if (!open.empty() || w == "BI" || w == "ID" || w == "EI") return std::nullopt;
    if (!last.empty()) {
      if (const char* type = resourceType(w)) {
        used.names.insert(last);
        used.byType[type].insert(last);
      }
    }
  }
  if (!open.empty()) return std::nullopt;
  return used;
}

void removeUnreferencedResources(QOH page, uint64_t cap, const Ctx& ctx, std::optional<std::string>* content) {
  std::set<std::string> unresolved;
  bool failed = false;
  QPDFPageObjectHelper(page).forEachFormXObject(true, [&](QOH& obj, QOH&, const std::string&) {
    if (!trimOne(obj, false, unresolved, cap, ctx)) failed = true;
  });
  if (!failed) trimOne(page, true, unresolved, cap, ctx, content);
}

}  // namespace pv::pdftrim
