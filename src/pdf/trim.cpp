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

#include "pdf/content_lexer.h"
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
  // Accounts for one complete object; inside a dictionary keys must be names.
  auto item = [&](bool isName) {
    if (open.empty() || open.back().first != '<') return true;
    size_t k = open.back().second++;
    return k % 2 == 1 || isName;
  };
  bool read = content::lex(d, [&](content::Tok kind, std::string_view text) {
    switch (kind) {
      case content::Tok::dictOpen:
      case content::Tok::arrayOpen:
        if (open.size() >= 100) return false;
        open.push_back({kind == content::Tok::dictOpen ? '<' : '[', 0});
        return true;
      case content::Tok::dictClose:
        if (open.empty() || open.back().first != '<' || open.back().second % 2 != 0) return false;
        open.pop_back();
        return item(false);
      case content::Tok::arrayClose:
        if (open.empty() || open.back().first != '[') return false;
        open.pop_back();
        return item(false);
      case content::Tok::name:
        if (!item(true)) return false;
        if (open.empty()) last.assign(text);
        return true;
      case content::Tok::string:
      case content::Tok::other:
        return item(false);
      case content::Tok::word:
      case content::Tok::oddNumber:
        // An operator: only meaningful outside arrays and dictionaries.
        if (!open.empty()) return false;
        if (!last.empty()) {
          if (const char* type = resourceType(text)) {
            used.names.insert(last);
            used.byType[type].insert(last);
          }
        }
        return true;
    }
    return false;
  });
  if (!read || !open.empty()) return std::nullopt;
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
