// Split and extract: pages copied into new documents that carry only what
// their pages reach, their resources trimmed and their fonts cut down.
#include "pdf/split.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <map>
#include <optional>
#include <thread>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "core/text.h"
#include "pdf/check.h"
#include "pdf/page_copy.h"
#include "pdf/qpdf_io.h"
#include "pdf/subset.h"
#include "platform/files.h"

namespace pv {

using pdfcopy::Builder;
using pdfcopy::Source;
using pdfcopy::trimResources;

Status extractPages(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                    const PageSel& sel, PdfDoc doc, int* noneOf, int* pageCount) {
  return pdfio::guarded(ctx, [&] {
    Source s;
    s.open(in, password, ctx, std::move(doc));
    if (pageCount) *pageCount = static_cast<int>(s.pages.size());
    std::vector<int> idx;
    for (int p : sel.pages(static_cast<int>(s.pages.size()))) idx.push_back(p - 1);
    if (idx.empty() && !sel.all()) pdfio::noPageSelected(static_cast<int>(s.pages.size()), noneOf);
    trimResources(s, idx, ctx);
    Builder b(ctx);
    b.protectLike(s);
    b.addPages(s, idx);
    auto items = b.outlineOf(s);
    b.setOutline(items);
    subsetFonts(b.doc(), ctx);
    b.write(out, pdfio::Write::packed);
  });
}

namespace {

// The estimate of a page's share of a file: the encoded streams it reaches
// and a little for every object, each counted once per page. Fonts count
// whole though parts carry subsets: writes correct the estimate.
int64_t pageWeight(QPDFObjectHandle page) {
  int64_t bytes = 0;
  std::vector<QPDFObjectHandle> todo{page.getKey("/Resources"), page.getKey("/Contents"), page.getKey("/Annots")};
  std::set<QPDFObjGen> seen;
  while (!todo.empty()) {
    QPDFObjectHandle o = todo.back();
    todo.pop_back();
    if (o.isIndirect()) {
      if (!seen.insert(o.getObjGen()).second) continue;
      bytes += 40;
    }
    if (o.isStream()) {
      QPDFObjectHandle len = o.getDict().getKey("/Length");
      if (len.isInteger()) bytes += len.getIntValue();
      o = o.getDict();
    }
    if (o.isArray()) {
      for (auto& item : o.aitems()) todo.push_back(item);
    } else if (o.isDictionary()) {
      for (auto& [key, value] : o.ditems())
        if (key != "/Parent" && key != "/P") todo.push_back(value);
    } else {
      bytes += 8;
    }
  }
  return bytes;
}

// The pages idx of s into a part at path, as a split writes its parts.
int64_t writePart(const Ctx& ctx, Source& s, const std::vector<int>& idx, const std::string& path,
                  FontProgramCache& fonts) {
  // Trimming decodes each page's content; the font survey reads it too.
  std::vector<std::optional<std::string>> contents;
  trimResources(s, idx, ctx, &contents);
  Builder b(ctx);
  b.protectLike(s);
  fonts.forgetCopies();
  for (int i : idx) b.precopyFontPrograms(s, i, fonts);
  b.addPages(s, idx);
  for (size_t k = 0; k < idx.size(); k++)
    if (contents[k]) fonts.noteContent(b.copyOf(s, idx[k]).getObjGen(), std::move(*contents[k]));
  auto items = b.outlineOf(s);
  b.setOutline(items);
  subsetFonts(b.doc(), ctx, &fonts);
  // Parts go without object streams: for a split's many small files
  // qpdf's object streams double the cost of writing and make the
  // check of each part five times dearer, for 12 % fewer bytes.
  b.write(path, pdfio::Write::plain, false);
  auto size = fileSize(path);
  return size ? *size : 0;
}

std::vector<int> span(int from, int thru) {
  std::vector<int> idx;
  for (int p = from; p <= thru; p++) idx.push_back(p - 1);
  return idx;
}

// The levels' bookmarks that lead to a page of s: (page index, title) in tree order.
void marksAt(Source& s, const std::vector<pdfcopy::SourceBookmark>& from, int64_t level,
             const std::map<QPDFObjGen, int>& pageIndex, std::vector<std::pair<int, std::string>>& out) {
  for (const auto& b : from) {
    if (level > 1) {
      marksAt(s, b.kids, level - 1, pageIndex, out);
      continue;
    }
    QPDFObjectHandle dest = b.dest;
    if (!dest.isArray() || dest.getArrayNItems() < 1) continue;
    QPDFObjectHandle page = dest.getArrayItem(0);
    if (!page.isIndirect()) continue;
    auto it = pageIndex.find(page.getObjGen());
    if (it != pageIndex.end()) out.push_back({it->second, b.title});
  }
}

Status syncParts(const std::vector<SplitPart>& parts) {
  std::vector<std::string> written;
  for (const auto& p : parts) written.push_back(p.path);
  return syncFiles(written);
}

}  // namespace

Status splitAtBookmarks(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& folder,
                        int64_t level, PdfDoc doc, std::vector<SplitPart>& parts, bool* noMarks) {
  auto st = pdfio::guarded(ctx, [&] {
    Source s;
    s.open(in, password, ctx, std::move(doc));
    std::map<QPDFObjGen, int> pageIndex;
    for (size_t i = 0; i < s.pages.size(); i++) pageIndex.emplace(s.pages[i].getObjGen(), static_cast<int>(i));
    std::vector<std::pair<int, std::string>> marks;
    marksAt(s, s.bookmarks(ctx), std::max<int64_t>(level, 1), pageIndex, marks);
    // A part starts at each marked page, named after its first bookmark.
    std::map<int, std::string> starts;
    for (auto& [page, title] : marks) starts.emplace(page, title);
    if (starts.empty()) {
      if (noMarks) *noMarks = true;
      return;
    }
    int n = static_cast<int>(s.pages.size());
    std::vector<std::pair<int, std::string>> cuts(starts.begin(), starts.end());
    if (cuts.front().first > 0) cuts.insert(cuts.begin(), {0, std::string()});
    FontProgramCache fonts;
    for (size_t k = 0; k < cuts.size(); k++) {
      SplitPart part;
      part.from = cuts[k].first + 1;
      part.thru = k + 1 < cuts.size() ? cuts[k + 1].first : n;
      part.title = cuts[k].second;
      part.path = joinPath(folder, fmt::format("part{}.pdf", k));
      part.bytes = writePart(ctx, s, span(part.from, part.thru), part.path, fonts);
      part.checked = pdfPassesCheck(part.path, password);
      parts.push_back(std::move(part));
    }
  });
  if (!st) return st;
  return syncParts(parts);
}

Status splitBySize(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& folder,
                   int64_t maxBytes, PdfDoc doc, std::vector<SplitPart>& parts) {
  auto st = pdfio::guarded(ctx, [&] {
    Source s;
    s.open(in, password, ctx, std::move(doc));
    int n = static_cast<int>(s.pages.size());
    std::vector<int64_t> weight;
    for (auto& p : s.pages) {
      pdfio::checkCtx(ctx);
      weight.push_back(pageWeight(p));
    }
    FontProgramCache fonts;
    int tries = 0;
    auto attempt = [&](int from, int thru) {
      SplitPart part;
      part.path = joinPath(folder, fmt::format("try{}.pdf", tries++));
      part.from = from;
      part.thru = thru;
      part.bytes = writePart(ctx, s, span(from, thru), part.path, fonts);
      return part;
    };
    // Each part takes as many pages as the estimate, scaled by what the last
    // write of this part measured, lets fit; it grows while the written part
    // stays within the limit.
    double scale = 1;
    for (int from = 1; from <= n;) {
      auto fits = [&](int thru, double sc) {
        int64_t sum = 0;
        for (int p = from; p <= thru; p++) sum += weight[p - 1];
        return static_cast<double>(sum) * sc <= static_cast<double>(maxBytes);
      };
      int thru = from;
      while (thru < n && fits(thru + 1, scale)) thru++;
      SplitPart best = attempt(from, thru);
      // Too big: fewer pages, down to the one page that is a part in any case.
      while (best.bytes > maxBytes && best.thru > from) {
        removeFile(best.path);
        int fewer = from + (best.thru - from) / 2;
        best = attempt(from, fewer);
      }
      // Room left: more pages, as long as the written part stays within.
      while (best.thru < n && best.bytes <= maxBytes) {
        int64_t sum = 0;
        for (int p = from; p <= best.thru; p++) sum += weight[p - 1];
        double measured = sum > 0 ? static_cast<double>(best.bytes) / static_cast<double>(sum) : scale;
        int more = best.thru;
        while (more < n && fits(more + 1, measured)) more++;
        // The estimate counts a page's fonts whole; one page more is tried
        // before it is believed.
        if (more == best.thru) more++;
        SplitPart bigger = attempt(from, more);
        if (bigger.bytes > maxBytes) {
          removeFile(bigger.path);
          break;
        }
        removeFile(best.path);
        best = bigger;
        scale = measured;
      }
      int64_t sum = 0;
      for (int p = from; p <= best.thru; p++) sum += weight[p - 1];
      if (sum > 0 && best.bytes > 0) scale = static_cast<double>(best.bytes) / static_cast<double>(sum);
      from = best.thru + 1;
      parts.push_back(std::move(best));
    }
    for (auto& part : parts) part.checked = pdfPassesCheck(part.path, password);
  });
  if (!st) return st;
  return syncParts(parts);
}

Status splitPDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& folder,
                int64_t span, PdfDoc doc, std::set<std::string>* checked) {
  std::string name = lastElement(in);
  std::string ext = extOf(name);
  std::string stem = iequals(ext, ".pdf") ? name.substr(0, name.size() - ext.size()) : name;
  int64_t n = 0;
  if (auto st = pdfio::guarded(ctx, [&] {
        if (!doc) {
          doc = pdfio::openDoc(in, ctx, password);
        }
        n = static_cast<int64_t>(QPDFPageDocumentHelper(*doc).getAllPages().size());
      });
      !st)
    return st;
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
    Status st = pdfio::guarded(ctx, [&] {
      Source s;
      s.open(in, password, ctx, w == 0 ? std::move(doc) : nullptr);
      FontProgramCache fonts;
      while (!stop && (part = next++) < parts) {
        int64_t from = part * span + 1, thru = std::min(n, from + span - 1);
        std::vector<int> idx;
        for (int64_t p = from; p <= thru; p++) idx.push_back(static_cast<int>(p - 1));
        std::string file =
            from == thru ? fmt::format("{}_{}.pdf", stem, from) : fmt::format("{}_{}-{}.pdf", stem, from, thru);
        std::string path = joinPath(folder, file);
        writePart(ctx, s, idx, path, fonts);
        bool passed = checked && pdfPassesCheck(path, password);
        std::lock_guard<std::mutex> lock(mu);
        written.push_back(path);
        if (passed) checked->insert(path);
      }
    });
    if (st) return;
    stop = true;
    // The first failing part's error, as if the parts had been made in order:
    // every part before it was handed out, and finished, before the workers stopped.
    std::lock_guard<std::mutex> lock(mu);
    if (failure || part < failedPart) {
      failure = st;
      failedPart = part;
    }
  };
  std::vector<std::thread> pool;
  for (int64_t w = 1; w < workers; w++) pool.emplace_back(work, w);
  work(0);
  for (auto& t : pool) t.join();
  if (!failure) return failure;
  // Parts are flushed to the disk all together, not one by one.
  return syncFiles(written);
}

}  // namespace pv
