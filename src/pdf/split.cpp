// Split and extract: pages copied into new documents that carry only what
// their pages reach, their resources trimmed and their fonts cut down.
#include "pdf/split.h"

#include <algorithm>
#include <atomic>
#include <mutex>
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
        std::string file =
            from == thru ? fmt::format("{}_{}.pdf", stem, from) : fmt::format("{}_{}-{}.pdf", stem, from, thru);
        std::string path = joinPath(folder, file);
        // Parts go without object streams: for a split's many small files
        // qpdf's object streams double the cost of writing and make the
        // check of each part five times dearer, for 12 % fewer bytes.
        b.write(path, pdfio::Write::plain, false);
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
