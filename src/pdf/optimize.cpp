// Optimise: a lossless rewrite that trims page resources, stores identical
// streams and dictionaries once and packs the rest tightly; on request,
// images drawn above a resolution are resampled (image_shrink.cpp) and
// embedded fonts cut down to the glyphs the pages show (subset.cpp).
#include "pdf/optimize.h"

#include <map>
#include <memory>
#include <set>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/image_shrink.h"
#include "pdf/page_copy.h"
#include "pdf/qpdf_io.h"
#include "pdf/subset.h"

namespace pv {

using QOH = QPDFObjectHandle;

namespace {

class HashSink : public Pipeline {
 public:
  HashSink(const Ctx& ctx) : Pipeline("pagevane hash", nullptr), ctx_(ctx), sha_(QPDFCryptoProvider::getImpl()) {
    sha_->SHA2_init(256);
  }
  void write(const unsigned char* data, size_t len) override {
    pdfio::checkCtx(ctx_);
    sha_->SHA2_update(data, len);
    bytes += len;
  }
  void finish() override {}
  std::string digest() {
    sha_->SHA2_finalize();
    return sha_->SHA2_digest() + std::to_string(bytes);
  }
  uint64_t bytes = 0;

 private:
  const Ctx& ctx_;
  std::shared_ptr<QPDFCryptoImpl> sha_;
};

// Every indirect object reachable from the trailer, each once.
std::vector<QOH> reachable(QPDF& q, const Ctx& ctx) {
  std::vector<QOH> found;
  std::set<QPDFObjGen> seen;
  std::vector<QOH> todo{q.getTrailer()};
  size_t steps = 0;
  while (!todo.empty()) {
    QOH o = todo.back();
    todo.pop_back();
    if ((++steps & 255) == 0) pdfio::checkCtx(ctx);
    if (o.isIndirect()) {
      if (!seen.insert(o.getObjGen()).second) continue;
      found.push_back(o);
    }
    if (o.isArray()) {
      for (auto& item : o.aitems()) todo.push_back(item);
    } else if (o.isDictionary()) {
      for (auto& [k, v] : o.ditems()) todo.push_back(v);
    } else if (o.isStream()) {
      for (auto& [k, v] : o.getDict().ditems()) todo.push_back(v);
    }
  }
  return found;
}

bool sharable(QOH dict) {
  QOH type = dict.getKey("/Type");
  return type.isNameAndEquals("/Font") || type.isNameAndEquals("/FontDescriptor") ||
         type.isNameAndEquals("/Encoding") || type.isNameAndEquals("/ExtGState");
}

// Points references to duplicates at the kept copy, inside o and the direct
// containers it holds.
void redirect(QOH o, const std::map<QPDFObjGen, QOH>& to) {
  std::vector<QOH> todo{o.isStream() ? o.getDict() : o};
  while (!todo.empty()) {
    QOH c = todo.back();
    todo.pop_back();
    if (c.isDictionary()) {
      for (auto& k : c.getKeys()) {
        QOH v = c.getKey(k);
        if (v.isIndirect()) {
          auto it = to.find(v.getObjGen());
          if (it != to.end()) c.replaceKey(k, it->second);
        } else if (v.isDictionary() || v.isArray()) {
          todo.push_back(v);
        }
      }
    } else if (c.isArray()) {
      int n = c.getArrayNItems();
      for (int i = 0; i < n; i++) {
        QOH v = c.getArrayItem(i);
        if (v.isIndirect()) {
          auto it = to.find(v.getObjGen());
          if (it != to.end()) c.setArrayItem(i, it->second);
        } else if (v.isDictionary() || v.isArray()) {
          todo.push_back(v);
        }
      }
    }
  }
}

// Stores identical streams (images, fonts, profiles, forms) and identical
// font, encoding and graphics-state dictionaries once. Rounds repeat because
// objects become equal only once what they refer to was shared (an image and
// its soft mask, a font and its font file). Page content streams stay apart.
void shareDuplicates(QPDF& q, const Ctx& ctx) {
  std::set<QPDFObjGen> contents;
  for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
    QOH c = page.getObjectHandle().getKey("/Contents");
    for (auto& s : c.isArray() ? c.getArrayAsVector() : std::vector<QOH>{c})
      if (s.isIndirect()) contents.insert(s.getObjGen());
  }
  std::map<QPDFObjGen, std::string> dataKey;
  for (int round = 0; round < 8; round++) {
    std::vector<QOH> objs = reachable(q, ctx);
    std::map<std::string, QOH> first;
    std::map<QPDFObjGen, QOH> dup;
    for (auto& o : objs) {
      pdfio::checkCtx(ctx);
      std::string key;
      if (o.isStream()) {
        if (contents.count(o.getObjGen())) continue;
        auto dk = dataKey.find(o.getObjGen());
        if (dk == dataKey.end()) {
          HashSink h(ctx);
          if (!o.pipeStreamData(&h, nullptr, 0, qpdf_dl_none, true, false)) continue;
          dk = dataKey.emplace(o.getObjGen(), h.digest()).first;
        }
        key = "S";
        for (auto& [k, v] : o.getDict().ditems())
          if (k != "/Length") key += k + " " + v.unparse() + " ";
        key += '\0' + dk->second;
      } else if (o.isDictionary() && sharable(o)) {
        key = "D" + o.unparseResolved();
      } else {
        continue;
      }
      auto [it, fresh] = first.emplace(std::move(key), o);
      if (!fresh) dup[o.getObjGen()] = it->second;
    }
    if (dup.empty()) return;
    redirect(q.getTrailer(), dup);
    for (auto& o : objs)
      if (!dup.count(o.getObjGen())) redirect(o, dup);
  }
}

}  // namespace

Status optimizePDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                   PdfDoc doc, ImageOptions* images) {
  return pdfio::guarded(ctx, [&] {
    pdfcopy::Source s;
    s.open(in, password, ctx, std::move(doc));
    pdfcopy::trimResources(s, pdfcopy::allPages(s), ctx);
    shareDuplicates(s.q(), ctx);
    if (images && images->ppi > 0) {
      images->changed = pdfimg::shrinkImages(s.q(), images->ppi, ctx);
      // Whoever asks for smaller images asks for a small file: embedded
      // fonts lose the glyphs no page shows (those shown stay byte for byte).
      subsetFonts(s.q(), ctx);
    }
    pdfio::write(s.q(), out, pdfio::Write::optimized, ctx);
  });
}

}  // namespace pv
