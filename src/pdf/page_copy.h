// Page copying, which every tool that makes a new document shares: open
// sources, a builder that copies their pages into a fresh document, and what
// comes along with the pages (bookmarks, internal links, form fields), their
// targets remapped to the copies. Sources stay open until their copies are
// written, because qpdf copies stream data lazily. Internal to src/pdf.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include "core/context.h"
#include "pdf/intake.h"
#include "pdf/qpdf_io.h"
#include "pdf/subset.h"

namespace pv::pdfcopy {

using QOH = QPDFObjectHandle;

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
  PdfDoc doc;
  std::vector<QOH> pages;
  std::optional<QPDFOutlineDocumentHelper> outlines;

  QPDF& q() { return *doc; }
  // Takes the validated document when there is one, else opens the path
  // with its password.
  void open(const std::string& path, const std::string& password, const Ctx& ctx, PdfDoc opened = nullptr);
  // The source's form fields, null when it has none. Made once: qpdf reads
  // every page's annotations to make it.
  QPDFAcroFormDocumentHelper* forms();
  QOH resolveName(QOH name);
  // The bookmark tree, read on first use: a split reads it for every part.
  const std::vector<SourceBookmark>& bookmarks(const Ctx& ctx);

 private:
  std::optional<QPDFAcroFormDocumentHelper> forms_;
  std::optional<std::vector<SourceBookmark>> bookmarks_;
  void readBookmarks(QOH node, int depth, std::set<QPDFObjGen>& seen, std::vector<SourceBookmark>& out,
                     const Ctx& ctx);
};

// Every page index of the source, in order.
std::vector<int> allPages(const Source& s);

// Drops resources that a page's content never names, so that a page copied
// on its own does not drag along every font and image of a shared dictionary.
// `contents`, when given, receives each page's decoded content (as far as a
// fixed budget holds them), for the font survey to read again.
void trimResources(Source& s, const std::vector<int>& idx, const Ctx& ctx,
                   std::vector<std::optional<std::string>>* contents = nullptr);

// A new document built from pages of open sources.
class Builder {
 public:
  explicit Builder(const Ctx& ctx);

  QPDF& doc() { return dest_; }

  // Copies the listed pages of src (indices into src.pages) to the end.
  void addPages(Source& src, const std::vector<int>& idx);

  // A document whose page order is set by the caller copies each page first
  // (once, however often it is placed), places the copies and duplicates in
  // their order, and only then fixes the copies' forms and links, so that a
  // link can reach a page placed after its own.
  QOH copyPage(Source& src, int page);
  void placePage(QOH page) { dest_.addPage(page, false); }
  void fixCopies(Source& src);
  // Another copy of a page of this document, with annotations of its own and
  // its form fields renamed, so that the copies are filled in independently.
  QOH duplicate(QOH page);
  // An empty page of width × height points.
  QOH blankPage(double width, double height);
  // The source's named destinations whose pages were copied, aimed at the
  // copies; a name already kept from an earlier source stays as it was.
  void keepNamedDests(Source& src);
  // Writes the kept named destinations into the document.
  void setNamedDests();

  // Copies the TrueType programs of the fonts the page's content can draw
  // with (its own and those of the forms it draws) ahead of the page, which
  // then shares them, and notes which source stream each copy came from, so
  // the font cutter knows them without reading them.
  void precopyFontPrograms(Source& src, int page, FontProgramCache& cache);

  // The page of this document that a source destination array targets, as a
  // new destination array; null when that page was not copied.
  QOH mapDest(Source& src, QOH arr);

  // The copy of the source's page `page` (an index into src.pages).
  QOH copyOf(Source& src, int page) { return map_[&src].at(src.pages[page].getObjGen()); }

  // A destination at the top of the source's first page, null when it was not copied.
  QOH firstPageOf(Source& src);

  struct Item {
    QOH title = QOH::newString("");
    QOH dest = QOH::newNull();    // a destination array of this document, or null
    QOH action = QOH::newNull();  // a URI action of this document, or null
    bool open = false;
    std::vector<Item> kids;
  };

  // The source's bookmarks that lead somewhere in this document.
  std::vector<Item> outlineOf(Source& src);

  void setOutline(std::vector<Item>& items);

  // The new document is written with the passwords and permissions of the
  // first protected source given here (none while none is); that source
  // must stay open until the write. True when src is protected.
  bool protectLike(Source& src);

  void write(const std::string& path, pdfio::Write mode, bool sync = true);

 private:
  void fixLinks(Source& src, QOH from, QOH to);
  void noteVersion(Source& src);
  void pick(Source& src, const std::vector<SourceBookmark>& from, std::vector<Item>& out);
  int writeItems(std::vector<Item>& items, QOH parent);

  Ctx ctx_;  // by value: a builder may be freed after its request has ended
  QPDF dest_;
  std::optional<QPDFAcroFormDocumentHelper> afdh_;
  PDFVersion version_{1, 3};
  QPDF* protectedLike_ = nullptr;
  bool needAppearances_ = false;
  std::map<Source*, std::map<QPDFObjGen, QOH>> map_;
  std::map<Source*, std::vector<std::pair<QOH, QOH>>> pending_;  // copied, forms and links not yet fixed
  std::map<std::string, QOH> namedDests_;
};

}  // namespace pv::pdfcopy
