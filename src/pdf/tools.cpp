// Merge, extract, split, optimise and rotate on qpdf. Pages are copied into
// fresh documents, so each result carries only what its pages reach; links,
// bookmarks and form fields are carried over with their targets remapped to
// the copied pages. Sources stay open until their copies are written, because
// qpdf copies stream data lazily.
#include "pdf/tools.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

#include <qpdf/PDFVersion.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "core/files.h"
#include "core/text.h"
#include "pdf/check.h"
#include "pdf/image_shrink.h"
#include "pdf/qpdf_io.h"
#include "pdf/subset.h"
#include "pdf/trim.h"

namespace pv {

namespace {

using QOH = QPDFObjectHandle;

// Content that decodes to more than this (a page's streams together, or one
// form's) is not read for trimming: its resources stay as they are.
constexpr uint64_t kMaxTrimmedContent = uint64_t{64} << 20;
// Decoded content of a split part's pages kept from trimming for the font
// survey, at most (beyond it, the survey decodes again).
constexpr uint64_t kMaxSharedContent = uint64_t{64} << 20;
// Bookmark trees deeper than this are cut; real documents stay far below.
constexpr int kMaxOutlineDepth = 48;

// A bookmark of a source as read once: its title, where it leads (a
// destination array of the source, or a web address) and its children.
struct SourceBookmark {
  std::string title;
  QOH dest = QOH::newNull();
  std::optional<std::string> uri;
  bool open = false;
  std::vector<SourceBookmark> kids;
};

// An open input with its pages (inherited attributes pushed down to each).
struct Source {
  pdfDoc doc;
  std::vector<QOH> pages;
  std::optional<QPDFOutlineDocumentHelper> outlines;

  QPDF& q() { return *doc; }
  // Takes the validated document when there is one, else opens the path.
  void open(const std::string& path, const Ctx& ctx, pdfDoc opened = nullptr) {
    doc = std::move(opened);
    if (!doc) {
      doc = std::make_shared<QPDF>();
      pdfio::open(*doc, path, ctx);
    }
    QPDFPageDocumentHelper h(*doc);
    h.pushInheritedAttributesToPage();
    for (auto& p : h.getAllPages()) pages.push_back(p.getObjectHandle());
  }
  // The source's form fields, null when it has none. Made once: qpdf reads
  // every page's annotations to make it.
  QPDFAcroFormDocumentHelper* forms() {
    if (!forms_) forms_.emplace(*doc);
    return forms_->hasAcroForm() ? &*forms_ : nullptr;
  }
  QOH resolveName(QOH name) {
    if (!outlines) outlines.emplace(*doc);
    return outlines->resolveNamedDest(name);
  }
  // The bookmark tree, read on first use: a split reads it for every part.
  const std::vector<SourceBookmark>& bookmarks(const Ctx& ctx);

 private:
  std::optional<QPDFAcroFormDocumentHelper> forms_;
  std::optional<std::vector<SourceBookmark>> bookmarks_;
  void readBookmarks(QOH node, int depth, std::set<QPDFObjGen>& seen, std::vector<SourceBookmark>& out,
                     const Ctx& ctx);
};

// Drops resources that a page's content never names, so that a page copied
// on its own does not drag along every font and image of a shared dictionary.
// The content is read within kMaxTrimmedContent, stream by stream.
// `contents`, when given, receives each page's decoded content (as far as
// kMaxSharedContent holds them), for the font survey to read again.
void trimResources(Source& s, const std::vector<int>& idx, const Ctx& ctx,
                   std::vector<std::optional<std::string>>* contents = nullptr) {
  if (contents) contents->assign(idx.size(), std::nullopt);
  uint64_t kept = 0;
  for (size_t k = 0; k < idx.size(); k++) {
    pdfio::checkCtx(ctx);
    std::optional<std::string>* content = contents && kept < kMaxSharedContent ? &(*contents)[k] : nullptr;
    pdftrim::removeUnreferencedResources(s.pages[idx[k]], kMaxTrimmedContent, ctx, content);
    if (content && *content) kept += (*content)->size();
  }
}

QOH copyScalar(QOH o) {
  if (o.isInteger()) return QOH::newInteger(o.getIntValue());
  if (o.isReal()) return QOH::newReal(o.getRealValue());
  if (o.isName()) return QOH::newName(o.getName());
  if (o.isBool()) return QOH::newBool(o.getBoolValue());
  return QOH::newNull();
}

// An explicit destination of the source: the target page of a /Dest or GoTo
// action, named destinations resolved. Null when there is none.
QOH sourceDest(Source& s, QOH item) {
  QOH d = item.getKey("/Dest");
  if (d.isNull()) {
    QOH a = item.getKey("/A");
    if (!a.isDictionary() || !a.getKey("/S").isNameAndEquals("/GoTo")) return QOH::newNull();
    d = a.getKey("/D");
  }
  if (d.isName() || d.isString()) d = s.resolveName(d);
  if (d.isDictionary()) d = d.getKey("/D");
  return d.isArray() ? d : QOH::newNull();
}

bool hasWidget(QOH page) {
  QOH annots = page.getKey("/Annots");
  if (!annots.isArray()) return false;
  for (auto& a : annots.aitems())
    if (a.isDictionary() && a.getKey("/Subtype").isNameAndEquals("/Widget")) return true;
  return false;
}

bool isInternalLink(QOH annot) {
  if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/Link")) return false;
  if (annot.hasKey("/Dest")) return true;
  QOH a = annot.getKey("/A");
  return a.isDictionary() && a.getKey("/S").isNameAndEquals("/GoTo");
}

const std::vector<SourceBookmark>& Source::bookmarks(const Ctx& ctx) {
  if (bookmarks_) return *bookmarks_;
  bookmarks_.emplace();
  std::set<QPDFObjGen> seen;
  try {
    QOH root = doc->getRoot().getKey("/Outlines");
    if (root.isDictionary()) readBookmarks(root.getKey("/First"), 0, seen, *bookmarks_, ctx);
  } catch (const pdfio::Stopped&) {
    bookmarks_.reset();
    throw;
  } catch (const std::exception&) {
    // A broken bookmark tree costs the bookmarks, not the document.
  }
  return *bookmarks_;
}

void Source::readBookmarks(QOH node, int depth, std::set<QPDFObjGen>& seen, std::vector<SourceBookmark>& out,
                           const Ctx& ctx) {
  for (; node.isDictionary(); node = node.getKey("/Next")) {
    pdfio::checkCtx(ctx);
    if (!node.isIndirect() || !seen.insert(node.getObjGen()).second) return;
    SourceBookmark b;
    QOH t = node.getKey("/Title");
    if (t.isString()) b.title = t.getStringValue();
    b.dest = sourceDest(*this, node);
    QOH a = node.getKey("/A");
    if (a.isDictionary() && a.getKey("/S").isNameAndEquals("/URI") && a.getKey("/URI").isString())
      b.uri = a.getKey("/URI").getStringValue();
    QOH count = node.getKey("/Count");
    b.open = count.isInteger() && count.getIntValue() > 0;
    if (depth < kMaxOutlineDepth) readBookmarks(node.getKey("/First"), depth + 1, seen, b.kids, ctx);
    out.push_back(std::move(b));
  }
}

// A new document built from pages of open sources.
class Builder {
 public:
  explicit Builder(const Ctx& ctx) : ctx_(ctx) {
    dest_.emptyPDF();
    afdh_.emplace(dest_);
  }

  QPDF& doc() { return dest_; }

  // Copies the listed pages of src (indices into src.pages) to the end.
  void addPages(Source& src, const std::vector<int>& idx) {
    int major = 1, minor = 3;
    if (std::sscanf(src.q().getPDFVersion().c_str(), "%d.%d", &major, &minor) == 2)
      version_.updateIfGreater(PDFVersion(major, minor, src.q().getExtensionLevel()));
    std::vector<std::pair<QOH, QOH>> copied;
    for (int i : idx) {
      pdfio::checkCtx(ctx_);
      QOH from = src.pages[i];
      QOH to = dest_.copyForeignObject(from);
      dest_.addPage(to, false);
      map_[&src][from.getObjGen()] = to;
      copied.push_back({from, to});
    }
    for (auto& [from, to] : copied) {
      pdfio::checkCtx(ctx_);
      // Only widgets belong to form fields; for pages without any, qpdf's
      // fix-up would rebuild the same annotation list at some cost.
      if (!hasWidget(from)) continue;
      if (auto* forms = src.forms()) afdh_->fixCopiedAnnotations(to, from, *forms);
    }
    QOH na = src.q().getRoot().getKey("/AcroForm").getKey("/NeedAppearances");
    if (na.isBool() && na.getBoolValue()) needAppearances_ = true;
    for (auto& [from, to] : copied) fixLinks(src, from, to);
  }

  // Copies the TrueType programs of the fonts the page's content can draw
  // with (its own and those of the forms it draws) ahead of the page, which
  // then shares them, and notes which source stream each copy came from, so
  // the font cutter knows them without reading them.
  void precopyFontPrograms(Source& src, int page, FontProgramCache& cache) {
    std::vector<QOH> todo{src.pages[page].getKey("/Resources")};
    std::set<QPDFObjGen> seen;
    while (!todo.empty()) {
      QOH res = todo.back();
      todo.pop_back();
      if (!res.isDictionary() || (res.isIndirect() && !seen.insert(res.getObjGen()).second)) continue;
      QOH fonts = res.getKey("/Font");
      if (fonts.isDictionary()) {
        for (auto& [name, font] : fonts.ditems()) {
          if (!font.isDictionary()) continue;
          QOH desc = font.getKey("/FontDescriptor");
          QOH kids = font.getKey("/DescendantFonts");
          if (kids.isArray() && kids.getArrayNItems() == 1) desc = kids.getArrayItem(0).getKey("/FontDescriptor");
          QOH file = desc.isDictionary() ? desc.getKey("/FontFile2") : QOH::newNull();
          if (!file.isStream() || !file.isIndirect()) continue;
          cache.noteCopy(dest_.copyForeignObject(file).getObjGen(), file.getObjGen());
        }
      }
      QOH xobjects = res.getKey("/XObject");
      if (!xobjects.isDictionary()) continue;
      for (auto& [name, x] : xobjects.ditems()) {
        if (!x.isStream() || !x.isIndirect() || !seen.insert(x.getObjGen()).second) continue;
        QOH d = x.getDict();
        if (d.getKey("/Subtype").isNameAndEquals("/Form")) todo.push_back(d.getKey("/Resources"));
      }
    }
  }

  // The page of this document that a source destination array targets, as a
  // new destination array; null when that page was not copied.
  QOH mapDest(Source& src, QOH arr) {
    if (!arr.isArray() || arr.getArrayNItems() < 1) return QOH::newNull();
    QOH page = arr.getArrayItem(0);
    if (!page.isIndirect()) return QOH::newNull();
    auto& m = map_[&src];
    auto it = m.find(page.getObjGen());
    if (it == m.end()) return QOH::newNull();
    std::vector<QOH> items{it->second};
    int n = arr.getArrayNItems();
    for (int k = 1; k < n && k < 8; k++) items.push_back(copyScalar(arr.getArrayItem(k)));
    return QOH::newArray(items);
  }

  // The copy of the source's page `page` (an index into src.pages).
  QOH copyOf(Source& src, int page) { return map_[&src].at(src.pages[page].getObjGen()); }

  QOH firstPageOf(Source& src) {
    auto& m = map_[&src];
    if (src.pages.empty()) return QOH::newNull();
    auto it = m.find(src.pages[0].getObjGen());
    if (it == m.end()) return QOH::newNull();
    return QOH::newArray({it->second, QOH::newName("/XYZ"), QOH::newNull(), QOH::newNull(), QOH::newNull()});
  }

  struct Item {
    QOH title = QOH::newString("");
    QOH dest = QOH::newNull();    // a destination array of this document, or null
    QOH action = QOH::newNull();  // a URI action of this document, or null
    bool open = false;
    std::vector<Item> kids;
  };

  // The source's bookmarks that lead somewhere in this document.
  std::vector<Item> outlineOf(Source& src) {
    std::vector<Item> out;
    pick(src, src.bookmarks(ctx_), out);
    return out;
  }

  void setOutline(std::vector<Item>& items) {
    if (items.empty()) return;
    QOH root = dest_.makeIndirectObject(QOH::newDictionary());
    root.replaceKey("/Type", QOH::newName("/Outlines"));
    int visible = writeItems(items, root);
    root.replaceKey("/Count", QOH::newInteger(visible));
    dest_.getRoot().replaceKey("/Outlines", root);
  }

  void write(const std::string& path, pdfio::Write mode, bool sync = true) {
    if (needAppearances_) {
      QOH form = dest_.getRoot().getKey("/AcroForm");
      if (form.isDictionary()) form.replaceKey("/NeedAppearances", QOH::newBool(true));
    }
    std::string v;
    int ext = 0;
    version_.getVersion(v, ext);
    pdfio::write(dest_, path, mode, ctx_, v, ext, sync);
  }

 private:
  // Internal links keep working when their target page came along (named
  // targets become explicit ones); links to pages left behind are removed.
  void fixLinks(Source& src, QOH from, QOH to) {
    QOH sa = from.getKey("/Annots"), da = to.getKey("/Annots");
    if (!sa.isArray() || !da.isArray() || sa.getArrayNItems() != da.getArrayNItems()) return;
    std::vector<QOH> kept;
    bool dropped = false;
    int n = sa.getArrayNItems();
    for (int k = 0; k < n; k++) {
      QOH s = sa.getArrayItem(k), d = da.getArrayItem(k);
      if (!isInternalLink(s) || !d.isDictionary()) {
        kept.push_back(d);
        continue;
      }
      QOH target = mapDest(src, sourceDest(src, s));
      if (target.isNull()) {
        dropped = true;
        continue;
      }
      d.removeKey("/A");
      d.replaceKey("/Dest", target);
      kept.push_back(d);
    }
    if (dropped) to.replaceKey("/Annots", QOH::newArray(kept));
  }

  void pick(Source& src, const std::vector<SourceBookmark>& from, std::vector<Item>& out) {
    for (const auto& b : from) {
      Item item;
      item.dest = mapDest(src, b.dest);
      if (b.uri) {
        item.action = QOH::newDictionary();
        item.action.replaceKey("/S", QOH::newName("/URI"));
        item.action.replaceKey("/URI", QOH::newString(*b.uri));
      }
      pick(src, b.kids, item.kids);
      if (item.dest.isNull() && item.action.isNull() && item.kids.empty()) continue;
      item.title = QOH::newString(b.title);
      item.open = b.open;
      out.push_back(std::move(item));
    }
  }

  // Writes the items as children of parent; returns how many rows they show.
  int writeItems(std::vector<Item>& items, QOH parent) {
    std::vector<QOH> made;
    int visible = 0;
    for (auto& it : items) {
      QOH o = dest_.makeIndirectObject(QOH::newDictionary());
      o.replaceKey("/Title", it.title);
      o.replaceKey("/Parent", parent);
      if (!it.dest.isNull()) o.replaceKey("/Dest", it.dest);
      else if (!it.action.isNull()) o.replaceKey("/A", it.action);
      if (!it.kids.empty()) {
        int below = writeItems(it.kids, o);
        o.replaceKey("/Count", QOH::newInteger(it.open ? below : -below));
        if (it.open) visible += below;
      }
      visible++;
      made.push_back(o);
    }
    for (size_t k = 0; k < made.size(); k++) {
      if (k > 0) made[k].replaceKey("/Prev", made[k - 1]);
      if (k + 1 < made.size()) made[k].replaceKey("/Next", made[k + 1]);
    }
    parent.replaceKey("/First", made.front());
    parent.replaceKey("/Last", made.back());
    return visible;
  }

  const Ctx& ctx_;
  QPDF dest_;
  std::optional<QPDFAcroFormDocumentHelper> afdh_;
  PDFVersion version_{1, 3};
  bool needAppearances_ = false;
  std::map<Source*, std::map<QPDFObjGen, QOH>> map_;
};

std::vector<int> allPages(const Source& s) {
  std::vector<int> idx;
  for (size_t i = 0; i < s.pages.size(); i++) idx.push_back(static_cast<int>(i));
  return idx;
}

// Runs qpdf work and turns whatever it throws into an error value.
template <typename F>
Status guarded(const Ctx& ctx, F&& work) {
  try {
    work();
    pdfio::checkCtx(ctx);
    return ok;
  } catch (const std::exception& e) {
    return pdfio::fromException(e, ctx);
  }
}

}  // namespace

struct PDFMerger::Impl {
  explicit Impl(const Ctx& c) : ctx(c), builder(c) {}
  const Ctx& ctx;
  std::vector<std::unique_ptr<Source>> sources;  // open until written: stream data is copied lazily
  Builder builder;
  std::vector<Builder::Item> top;
  Status failed = ok;
};

PDFMerger::PDFMerger(const Ctx& ctx) : impl_(std::make_shared<Impl>(ctx)) {}

PDFMerger::~PDFMerger() {
  // The input files close now, so that the work folder can go (Windows
  // deletes no open file); the rest is freed in the background.
  for (auto& s : impl_->sources)
    if (s->doc) s->doc->closeInputSource();
  pdfio::releaseLater(std::move(impl_));
}

void PDFMerger::add(const std::string& path, const std::string& title, pdfDoc doc) noexcept {
  Impl& m = *impl_;
  if (m.failed) return;
  m.failed = guarded(m.ctx, [&] {
    auto& s = m.sources.emplace_back(std::make_unique<Source>());
    s->open(path, m.ctx, std::move(doc));
    m.builder.addPages(*s, allPages(*s));
    Builder::Item item;
    item.title = QOH::newUnicodeString(title);
    item.dest = m.builder.firstPageOf(*s);
    item.kids = m.builder.outlineOf(*s);
    if (!item.dest.isNull()) m.top.push_back(std::move(item));
  });
}

Status PDFMerger::finish(const std::string& out) {
  Impl& m = *impl_;
  if (m.failed) return m.failed;
  return guarded(m.ctx, [&] {
    m.builder.setOutline(m.top);
    m.builder.write(out, pdfio::Write::packed);
  });
}

Status extractPages(const Ctx& ctx, const std::string& in, const std::string& out, const pageSel& sel,
                    pdfDoc doc) {
  return guarded(ctx, [&] {
    Source s;
    s.open(in, ctx, std::move(doc));
    std::vector<int> idx;
    for (int p : sel.pages(static_cast<int>(s.pages.size()))) idx.push_back(p - 1);
    if (idx.empty()) {
      if (auto e = writeFile(out, "")) throw std::runtime_error(e->text());
      return;
    }
    trimResources(s, idx, ctx);
    Builder b(ctx);
    b.addPages(s, idx);
    auto items = b.outlineOf(s);
    b.setOutline(items);
    subsetFonts(b.doc(), ctx);
    b.write(out, pdfio::Write::packed);
  });
}

Status splitPDF(const Ctx& ctx, const std::string& in, const std::string& folder, int64_t span, pdfDoc doc,
                std::set<std::string>* checked) {
  std::string name = lastElement(in);
  std::string ext = extOf(name);
  std::string stem = iequals(ext, ".pdf") ? name.substr(0, name.size() - ext.size()) : name;
  int64_t n = 0;
  if (auto e = guarded(ctx, [&] {
        if (!doc) {
          doc = std::make_shared<QPDF>();
          pdfio::open(*doc, in, ctx);
        }
        n = static_cast<int64_t>(QPDFPageDocumentHelper(*doc).getAllPages().size());
      }))
    return e;
  span = std::clamp<int64_t>(span, 1, std::max<int64_t>(n, 1));
  int64_t parts = (n + span - 1) / span;

  // Parts are independent: workers take the next part to make until none
  // is left, each on its own reading of the source (a qpdf document must stay
  // on one thread). The first worker uses the validated document.
  constexpr int64_t kMaxWorkers = 4;
  int64_t workers = std::min<int64_t>({parts, kMaxWorkers, std::max(1u, std::thread::hardware_concurrency())});
  workers = std::max<int64_t>(workers, 1);
  std::atomic<int64_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;  // guards what follows
  std::vector<std::string> written;
  Status failure = ok;
  int64_t failedPart = 0;
  auto work = [&](int64_t w) {
    int64_t part = -1;
    Status st = guarded(ctx, [&] {
      Source s;
      s.open(in, ctx, w == 0 ? std::move(doc) : nullptr);
      FontProgramCache fonts;
      while (!stop && (part = next++) < parts) {
        int64_t from = part * span + 1, thru = std::min(n, from + span - 1);
        std::vector<int> idx;
        for (int64_t p = from; p <= thru; p++) idx.push_back(static_cast<int>(p - 1));
        // Trimming decodes each page's content; the font survey reads it too.
        std::vector<std::optional<std::string>> contents;
        trimResources(s, idx, ctx, &contents);
        Builder b(ctx);
        fonts.forgetCopies();
        for (int i : idx) b.precopyFontPrograms(s, i, fonts);
        b.addPages(s, idx);
        for (size_t k = 0; k < idx.size(); k++)
          if (contents[k]) fonts.noteContent(b.copyOf(s, idx[k]).getObjGen(), std::move(*contents[k]));
        auto items = b.outlineOf(s);
        b.setOutline(items);
        subsetFonts(b.doc(), ctx, &fonts);
        std::string file =
            from == thru ? fmt::format("{}_{}.pdf", stem, from) : fmt::format("{}_{}-{}.pdf", stem, from, thru);
        std::string path = joinPath(folder, file);
        // Parts go without object streams: for a split's many small files
        // qpdf's object streams double the cost of writing and make the
        // check of each part five times dearer, for 12 % fewer bytes.
        b.write(path, pdfio::Write::plain, false);
        bool passed = checked && pdfPassesCheck(path);
        std::lock_guard<std::mutex> lock(mu);
        written.push_back(path);
        if (passed) checked->insert(path);
      }
    });
    if (!st) return;
    stop = true;
    // The first failing part's error, as if the parts had been made in order:
    // every part before it was handed out, and finished, before the workers stopped.
    std::lock_guard<std::mutex> lock(mu);
    if (!failure || part < failedPart) {
      failure = st;
      failedPart = part;
    }
  };
  std::vector<std::thread> pool;
  for (int64_t w = 1; w < workers; w++) pool.emplace_back(work, w);
  work(0);
  for (auto& t : pool) t.join();
  if (failure) return failure;
  // Parts are flushed to the disk all together, not one by one.
  return syncFiles(written);
}

int rotationAfter(int64_t old, int64_t angle) {
  int64_t r = (old % 360 + angle % 360) % 360;
  if (r < 0) r += 360;
  return static_cast<int>(r);
}

Status rotatePDF(const Ctx& ctx, const std::string& in, const std::string& out, int64_t angle, const pageSel& sel,
                 pdfDoc doc) {
  return guarded(ctx, [&] {
    if (!doc) {
      doc = std::make_shared<QPDF>();
      pdfio::open(*doc, in, ctx);
    }
    QPDF& q = *doc;
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    for (int p : sel.pages(static_cast<int>(pages.size()))) {
      pdfio::checkCtx(ctx);
      QOH page = pages[p - 1].getObjectHandle();
      QOH old = pages[p - 1].getAttribute("/Rotate", false);
      int64_t was = old.isInteger() ? old.getIntValue() : old.isReal() ? static_cast<int64_t>(old.getNumericValue()) : 0;
      page.replaceKey("/Rotate", QOH::newInteger(rotationAfter(was, angle)));
    }
    // The file keeps its own layout (object streams where it had them): a
    // rotation is no reason to repack every object, which would take most
    // of the time.
    pdfio::write(q, out, pdfio::Write::preserved, ctx);
  });
}

// ---- optimisation ----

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

Status optimizePDF(const Ctx& ctx, const std::string& in, const std::string& out, pdfDoc doc,
                   ImageOptions* images) {
  return guarded(ctx, [&] {
    Source s;
    s.open(in, ctx, std::move(doc));
    trimResources(s, allPages(s), ctx);
    shareDuplicates(s.q(), ctx);
    if (images) images->changed = pdfimg::shrinkImages(s.q(), images->ppi, ctx);
    pdfio::write(s.q(), out, pdfio::Write::optimized, ctx);
  });
}

}  // namespace pv
