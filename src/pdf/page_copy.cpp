// Page copying: sources, the builder, and the bookmarks, links and form
// fields that come along with copied pages.
#include "pdf/page_copy.h"

#include <cstdio>
#include <memory>

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/trim.h"

namespace pv::pdfcopy {

namespace {

// Content that decodes to more than this (a page's streams together, or one
// form's) is not read for trimming: its resources stay as they are.
constexpr uint64_t kMaxTrimmedContent = uint64_t{64} << 20;
// Decoded content of a split part's pages kept from trimming for the font
// survey, at most (beyond it, the survey decodes again).
constexpr uint64_t kMaxSharedContent = uint64_t{64} << 20;
// Bookmark trees deeper than this are cut; real documents stay far below.
constexpr int kMaxOutlineDepth = 48;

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

QOH firstDest(std::vector<Builder::Item>& items) {
  for (auto& it : items) {
    if (!it.dest.isNull()) return it.dest;
    QOH below = firstDest(it.kids);
    if (!below.isNull()) return below;
  }
  return QOH::newNull();
}

}  // namespace

void Source::open(const std::string& path, const std::string& password, const Ctx& ctx, PdfDoc opened) {
  doc = std::move(opened);
  if (!doc) {
    doc = pdfio::openDoc(path, ctx, password);
  }
  QPDFPageDocumentHelper h(*doc);
  h.pushInheritedAttributesToPage();
  for (auto& p : h.getAllPages()) pages.push_back(p.getObjectHandle());
}

QPDFAcroFormDocumentHelper* Source::forms() {
  if (!forms_) forms_.emplace(*doc);
  return forms_->hasAcroForm() ? &*forms_ : nullptr;
}

QOH Source::resolveName(QOH name) {
  if (!outlines) outlines.emplace(*doc);
  return outlines->resolveNamedDest(name);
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

std::vector<int> allPages(const Source& s) {
  std::vector<int> idx;
  for (size_t i = 0; i < s.pages.size(); i++) idx.push_back(static_cast<int>(i));
  return idx;
}


// Drops resources that a page's content never names, so that a page copied
// on its own does not drag along every font and image of a shared dictionary.
// The content is read within kMaxTrimmedContent, stream by stream.
// `contents`, when given, receives each page's decoded content (as far as
// kMaxSharedContent holds them), for the font survey to read again.
void trimResources(Source& s, const std::vector<int>& idx, const Ctx& ctx,
                   std::vector<std::optional<std::string>>* contents) {
  if (contents) contents->assign(idx.size(), std::nullopt);
  uint64_t kept = 0;
  for (size_t k = 0; k < idx.size(); k++) {
    pdfio::checkCtx(ctx);
    std::optional<std::string>* content = contents && kept < kMaxSharedContent ? &(*contents)[k] : nullptr;
    pdftrim::removeUnreferencedResources(s.pages[idx[k]], kMaxTrimmedContent, ctx, content);
    if (content && *content) kept += (*content)->size();
  }
}

Builder::Builder(const Ctx& ctx) : ctx_(ctx) {
  dest_.emptyPDF();
  afdh_.emplace(dest_);
}

void Builder::noteVersion(Source& src) {
  int major = 1, minor = 3;
  if (std::sscanf(src.q().getPDFVersion().c_str(), "%d.%d", &major, &minor) == 2)
    version_.updateIfGreater(PDFVersion(major, minor, src.q().getExtensionLevel()));
}

void Builder::addPages(Source& src, const std::vector<int>& idx) {
  for (int i : idx) placePage(copyPage(src, i));
  fixCopies(src);
}

QOH Builder::copyPage(Source& src, int page) {
  pdfio::checkCtx(ctx_);
  auto& copies = map_[&src];
  if (copies.empty()) noteVersion(src);
  QOH from = src.pages[page];
  auto it = copies.find(from.getObjGen());
  if (it != copies.end()) return it->second;
  QOH to = dest_.copyForeignObject(from);
  copies[from.getObjGen()] = to;
  pending_[&src].push_back({from, to});
  return to;
}

void Builder::fixCopies(Source& src) {
  auto copied = std::move(pending_[&src]);
  pending_.erase(&src);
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

QOH Builder::duplicate(QOH page) {
  pdfio::checkCtx(ctx_);
  QOH dup = dest_.makeIndirectObject(page.shallowCopy());
  QOH annots = page.getKey("/Annots");
  // Shared annotations would be one widget on two pages, one field filled
  // in on both: qpdf's fix-up gives the copy its own, and renames the fields
  // whose names the document already holds.
  if (annots.isArray() && annots.getArrayNItems() > 0) afdh_->fixCopiedAnnotations(dup, page, *afdh_);
  return dup;
}

QOH Builder::blankPage(double width, double height) {
  QOH page = QOH::newDictionary();
  page.replaceKey("/Type", QOH::newName("/Page"));
  page.replaceKey("/MediaBox", QOH::newArray({QOH::newInteger(0), QOH::newInteger(0), QOH::newReal(width, 2, true),
                                              QOH::newReal(height, 2, true)}));
  page.replaceKey("/Resources", QOH::newDictionary());
  page.replaceKey("/Contents", dest_.newStream(std::string()));
  return dest_.makeIndirectObject(page);
}

void Builder::keepNamedDests(Source& src) {
  auto keep = [&](const std::string& name, QOH value) {
    if (namedDests_.count(name)) return;
    if (value.isDictionary()) value = value.getKey("/D");
    QOH target = mapDest(src, value);
    if (!target.isNull()) namedDests_.emplace(name, target);
  };
  QOH root = src.q().getRoot();
  QOH tree = root.getKey("/Names").getKey("/Dests");
  if (tree.isDictionary()) {
    QPDFNameTreeObjectHelper names(tree, src.q());
    for (auto& [name, value] : names) {
      pdfio::checkCtx(ctx_);
      keep(name, value);
    }
  }
  // The older form: a dictionary of names in the catalog.
  QOH old = root.getKey("/Dests");
  if (old.isDictionary())
    for (auto& [name, value] : old.ditems()) keep(name.substr(1), value);
}

void Builder::setNamedDests() {
  if (namedDests_.empty()) return;
  // Keys in byte order, as a name tree's leaves must be.
  std::vector<QOH> items;
  for (auto& [name, target] : namedDests_) {
    items.push_back(QOH::newString(name));
    items.push_back(target);
  }
  QOH tree = QOH::newDictionary();
  tree.replaceKey("/Names", QOH::newArray(items));
  QOH names = dest_.getRoot().getKey("/Names");
  if (!names.isDictionary()) {
    names = QOH::newDictionary();
    dest_.getRoot().replaceKey("/Names", names);
  }
  names.replaceKey("/Dests", dest_.makeIndirectObject(tree));
}

void Builder::precopyFontPrograms(Source& src, int page, FontProgramCache& cache) {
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

QOH Builder::mapDest(Source& src, QOH arr) {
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

QOH Builder::firstPageOf(Source& src) {
  auto& m = map_[&src];
  if (src.pages.empty()) return QOH::newNull();
  auto it = m.find(src.pages[0].getObjGen());
  if (it == m.end()) return QOH::newNull();
  return QOH::newArray({it->second, QOH::newName("/XYZ"), QOH::newNull(), QOH::newNull(), QOH::newNull()});
}

std::vector<Builder::Item> Builder::outlineOf(Source& src) {
  std::vector<Item> out;
  pick(src, src.bookmarks(ctx_), out);
  return out;
}

void Builder::setOutline(std::vector<Item>& items) {
  if (items.empty()) return;
  QOH root = dest_.makeIndirectObject(QOH::newDictionary());
  root.replaceKey("/Type", QOH::newName("/Outlines"));
  int visible = writeItems(items, root);
  root.replaceKey("/Count", QOH::newInteger(visible));
  dest_.getRoot().replaceKey("/Outlines", root);
}

bool Builder::protectLike(Source& src) {
  if (!src.q().isEncrypted()) return false;
  if (!protectedLike_) protectedLike_ = &src.q();
  return true;
}

void Builder::write(const std::string& path, pdfio::Write mode, bool sync) {
  if (needAppearances_) {
    QOH form = dest_.getRoot().getKey("/AcroForm");
    if (form.isDictionary()) form.replaceKey("/NeedAppearances", QOH::newBool(true));
  }
  std::string v;
  int ext = 0;
  version_.getVersion(v, ext);
  pdfio::Protection protection;
  if (protectedLike_) {
    protection.kind = pdfio::Protection::Kind::like;
    protection.like = protectedLike_;
  }
  pdfio::write(dest_, path, mode, ctx_, v, ext, sync, protection);
}

// Internal links keep working when their target page came along (named
// targets become explicit ones); links to pages left behind are removed.
void Builder::fixLinks(Source& src, QOH from, QOH to) {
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

void Builder::pick(Source& src, const std::vector<SourceBookmark>& from, std::vector<Item>& out) {
  for (const auto& b : from) {
    Item item;
    item.dest = mapDest(src, b.dest);
    if (b.uri) {
      item.action = QOH::newDictionary();
      item.action.replaceKey("/S", QOH::newName("/URI"));
      item.action.replaceKey("/URI", QOH::newString(*b.uri));
    }
    pick(src, b.kids, item.kids);
    // A bookmark whose page is gone keeps its place over the children that
    // stayed, and leads where the first of them leads.
    if (item.dest.isNull() && !QOH(b.dest).isNull()) {
      QOH first = firstDest(item.kids);
      if (!first.isNull()) item.dest = first.shallowCopy();
    }
    if (item.dest.isNull() && item.action.isNull() && item.kids.empty()) continue;
    item.title = QOH::newString(b.title);
    item.open = b.open;
    out.push_back(std::move(item));
  }
}

// Writes the items as children of parent; returns how many rows they show.
int Builder::writeItems(std::vector<Item>& items, QOH parent) {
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

}  // namespace pv::pdfcopy
