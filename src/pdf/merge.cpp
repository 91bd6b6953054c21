// Merge: every page of each input in order, each input's bookmarks under one
// top-level bookmark titled after it. Inputs join while later ones are still
// being validated.
#include "pdf/merge.h"

#include <memory>

#include "pdf/page_copy.h"
#include "pdf/qpdf_io.h"

namespace pv {

using pdfcopy::Builder;
using pdfcopy::Source;
using pdfcopy::allPages;
using QOH = QPDFObjectHandle;

struct PDFMerger::Impl {
  // Held by value: the merger is freed on another thread after the request
  // that made it has ended.
  explicit Impl(const Ctx& c) : ctx(c), builder(ctx) {}
  Ctx ctx;
  std::vector<std::unique_ptr<Source>> sources;  // open until written: stream data is copied lazily
  Builder builder;
  std::vector<Builder::Item> top;
  Status failed = ok;
  int protectedLike = -1, protectedOthers = 0;
};

PDFMerger::PDFMerger(const Ctx& ctx) : impl_(std::make_shared<Impl>(ctx)) {}

PDFMerger::~PDFMerger() {
  // The input files close now, so that the work folder can go (Windows
  // deletes no open file); the rest is freed in the background.
  for (auto& s : impl_->sources)
    pdfio::closeInput(s->doc);
  pdfio::releaseLater(std::move(impl_));
}

void PDFMerger::add(const std::string& path, const std::string& password, const std::string& title,
                    PdfDoc doc) noexcept {
  Impl& m = *impl_;
  if (!m.failed) return;
  m.failed = pdfio::guarded(m.ctx, [&] {
    auto& s = m.sources.emplace_back(std::make_unique<Source>());
    s->open(path, password, m.ctx, std::move(doc));
    if (m.builder.protectLike(*s)) {
      if (m.protectedLike < 0) m.protectedLike = static_cast<int>(m.sources.size()) - 1;
      else m.protectedOthers++;
    }
    m.builder.addPages(*s, allPages(*s));
    Builder::Item item;
    item.title = QOH::newUnicodeString(title);
    item.dest = m.builder.firstPageOf(*s);
    item.kids = m.builder.outlineOf(*s);
    if (!item.dest.isNull()) m.top.push_back(std::move(item));
  });
}

int PDFMerger::protectedLike(int* others) const {
  if (others) *others = impl_->protectedOthers;
  return impl_->protectedLike;
}

Status PDFMerger::finish(const std::string& out) {
  Impl& m = *impl_;
  if (!m.failed) return m.failed;
  return pdfio::guarded(m.ctx, [&] {
    m.builder.setOutline(m.top);
    m.builder.write(out, pdfio::Write::packed);
  });
}

}  // namespace pv
