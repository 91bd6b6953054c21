// Image pages with qpdf. The readers have put every stream into a file (or
// found it in the uploaded file, as a JPEG's bytes, a PNG's IDAT data or a
// fax page's coded strip); the streams are copied from there while the
// document is written, so memory stays small however large the images are.
#include "images/image_pages.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <map>

#include "core/text.h"
#include "platform/files.h"

namespace pv {

namespace {

// Builds a PDF from prepared images by keeping small dictionaries in memory and attaching
// callbacks that stream the picture data later. imagesToPDF adds the pages through addPage, which
// takes the placement from place, the turning from orientationMatrix and the picture from
// imageXObject; the image files are opened when QPDFWriter::write runs the callbacks made by
// fileRanges. The output passes through FileSink into a FileWriter, which is finished last. A time
// limit or a failed write crosses qpdf as the exception Stopped, and imagesToPDF turns it back
// into a status. parseImportDescription produces the layout that place works from.
struct Form {
  const char* name;
  double width, height;
};
constexpr Form kForms[] = {
    {"A3", 842, 1191}, {"A4", 595, 842}, {"A5", 420, 595}, {"Letter", 612, 792}, {"Legal", 612, 1008},
};

std::string trim(std::string_view s) {
  // The range [b, e) shrinks from both ends; a string of blanks ends with b == e and gives an
  // empty string.
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return std::string(s.substr(b, e - b));
}

// Numbers in content streams: at most four decimals, no trailing zeros.
std::string num(double v) {
  // The fixed format guarantees a decimal point, so stripping zeros stops there at the latest: 100
  // becomes "100.0000", then "100.", then "100", and its own zeros survive.
  std::string s = fmt::format("{:.4f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  // A tiny negative such as -0.00001 rounds to "-0.0000" and is stripped down to "-0".
  if (s == "-0") s = "0";
  return s;
}

// Thrown out of qpdf's callbacks when the time limit ends; qpdf unwinds cleanly.
struct Stopped : std::exception {
  const char* what() const noexcept override { return "stopped"; }
};

// Throwing is the way to stop from inside qpdf, whose callbacks return nothing. The exception
// carries no reason; imagesToPDF asks the context for it.
void check(const Ctx& ctx) {
  if (ctx->done()) throw Stopped();
}

// The document goes out through a FileWriter: whole or not at all.
class FileSink : public Pipeline {
 public:
  // The sink ends the pipeline chain, hence no next pipeline. It holds references, so the writer
  // and the context must outlive it.
  FileSink(FileWriter& w, const Ctx& ctx) : Pipeline("image pages", nullptr), w_(w), ctx_(ctx) {}
  void write(unsigned char const* data, size_t len) override {
    check(ctx_);
    if (auto st = w_.write(reinterpret_cast<const char*>(data), len); !st) {
      // The status is kept here because Stopped can't carry it; imagesToPDF reads it after
      // catching.
      failed = st;
      throw Stopped();
    }
  }
  // Nothing to flush: the file is completed by FileWriter::finish, which imagesToPDF calls once
  // the whole document has been written without an exception.
  void finish() override {}
  Status failed;

 private:
  FileWriter& w_;
  const Ctx& ctx_;
};

class WriteProgress : public QPDFWriter::ProgressReporter {
 public:
  explicit WriteProgress(const Ctx& ctx) : ctx_(ctx) {}
  // The percentage is ignored; the call is just one more chance to notice the time limit.
  void reportProgress(int) override { check(ctx_); }

 private:
  Ctx ctx_;
};

// Copies byte ranges of a file (the whole file when there are none) into a
// stream while the document is written.
std::function<void(Pipeline*)> fileRanges(const Ctx& ctx, const FileBytes& bytes) {
  // Path and ranges are captured by value because the callback runs during QPDFWriter::write, long
  // after this function has returned. It opens the file itself on each run and so depends on no
  // earlier file position.
  return [ctx, path = bytes.path, ranges = bytes.ranges](Pipeline* p) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(openFile(path, "rb"), std::fclose);
    if (!f) throw std::runtime_error(fmt::format("open {}: {}", path, std::strerror(errno)));
    std::vector<unsigned char> buf(1 << 16);
    // With ranges present this loop is skipped; without them the loop over the ranges further down
    // has nothing to do. Exactly one of the two copies data.
    if (ranges.empty()) {
      for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0;) {
        check(ctx);
        p->write(buf.data(), n);
      }
      if (std::ferror(f.get())) throw std::runtime_error(fmt::format("read {}: read error", path));
    }
    for (auto [off, len] : ranges) {
      if (std::fseek(f.get(), static_cast<long>(off), SEEK_SET) != 0)
        throw std::runtime_error("image file changed while it was read");
      for (uint64_t left = len; left > 0;) {
        check(ctx);
        // Reads no further than the range's end: 150000 bytes go out as 65536, 65536 and 18928.
        size_t n = std::fread(buf.data(), 1, std::min<uint64_t>(left, buf.size()), f.get());
        // The range was found in this file earlier, so running out of bytes before its end means
        // the file is no longer the same. Stopping here keeps a short stream out of the document.
        if (n == 0) throw std::runtime_error("image file changed while it was read");
        p->write(buf.data(), n);
        left -= n;
      }
    }
    // qpdf requires a stream's provider to finish the pipeline it was given, even when no byte was
    // written.
    p->finish();
  };
}

QPDFObjectHandle name(const char* n) { return QPDFObjectHandle::newName(n); }
QPDFObjectHandle integer(int64_t v) { return QPDFObjectHandle::newInteger(v); }

QPDFObjectHandle flateParms(int colors, int bits, uint32_t columns) {
  auto p = QPDFObjectHandle::newDictionary();
  // Predictor 15 announces PNG filtering, where each row starts with a byte naming its own filter.
  // The other three keys give the reader the row length, so they must describe the data as it was
  // filtered.
  p.replaceKey("/Predictor", integer(15));
  p.replaceKey("/Colors", integer(colors));
  p.replaceKey("/BitsPerComponent", integer(bits));
  p.replaceKey("/Columns", integer(columns));
  return p;
}

// One document's ICC profile streams, one per distinct profile.
using IccStreams = std::map<std::string, QPDFObjectHandle>;

QPDFObjectHandle colorSpace(QPDF& q, const PdfImage& img, IccStreams& profiles) {
  QPDFObjectHandle base;
  if (!img.icc.empty()) {
    // The profile's bytes are the key. A new key yields an uninitialized handle, which marks the
    // first use; later images with an equal profile share the stream made then.
    auto& s = profiles[img.icc];
    if (!s.isInitialized()) {
      s = q.newStream(img.icc);
      // /N must equal the number of components in the profile itself, so whoever fills img.icc has
      // to make sure that it fits img.components.
      s.getDict().replaceKey("/N", integer(img.components));
    }
    base = QPDFObjectHandle::newArray();
    base.appendItem(name("/ICCBased"));
    base.appendItem(s);
  } else {
    base = name(img.components == 1 ? "/DeviceGray" : img.components == 4 ? "/DeviceCMYK" : "/DeviceRGB");
  }
  if (img.palette.empty()) return base;
  auto cs = QPDFObjectHandle::newArray();
  cs.appendItem(name("/Indexed"));
  cs.appendItem(base);
  // An indexed space states its highest index, not its size. The palette has three bytes per
  // entry, so 768 bytes give 768 / 3 - 1 = 255.
  cs.appendItem(integer(static_cast<int64_t>(img.palette.size() / 3) - 1));
  cs.appendItem(QPDFObjectHandle::newString(img.palette));
  return cs;
}

QPDFObjectHandle imageXObject(QPDF& q, const Ctx& ctx, const PdfImage& img, IccStreams& profiles) {
  auto d = QPDFObjectHandle::newDictionary();
  d.replaceKey("/Type", name("/XObject"));
  d.replaceKey("/Subtype", name("/Image"));
  d.replaceKey("/Width", integer(img.width));
  d.replaceKey("/Height", integer(img.height));
  d.replaceKey("/BitsPerComponent", integer(img.bits));
  d.replaceKey("/ColorSpace", colorSpace(q, img, profiles));
  // Each of the four pairs maps a component from 1 down to 0, which inverts CMYK samples without
  // touching the coded data.
  if (img.invertCMYK) d.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
  // PDF reads this array as pairs of lowest and highest sample value, one pair per component, and
  // colorKey is copied unchanged, so it must already have that form.
  if (!img.colorKey.empty()) {
    auto mask = QPDFObjectHandle::newArray();
    for (uint32_t v : img.colorKey) mask.appendItem(integer(v));
    d.replaceKey("/Mask", mask);
  }
  auto s = q.newStream();
  // The dictionary goes in before the data: replaceStreamData adds the filter and its parameters
  // to the current dictionary, and replacing it afterwards would lose them.
  s.replaceDict(d);
  // A null value in a PDF dictionary counts as an absent key, so a filter without parameters needs
  // no special case.
  QPDFObjectHandle parms = QPDFObjectHandle::newNull();
  const char* filter = "/FlateDecode";
  switch (img.filter) {
    case StreamFilter::flate:
      // The samples of a picture with a palette are indexes, one per pixel, whatever number of
      // components the palette's colours have.
      if (img.predictors)
        parms = flateParms(img.palette.empty() ? img.components : 1, img.bits, img.width);
      break;
    case StreamFilter::dct:
      filter = "/DCTDecode";
      // Tells the reader that the samples are RGB already; otherwise it may convert them from
      // YCbCr and show wrong colours.
      if (img.rgbNoTransform) parms = QPDFObjectHandle::parse("<< /ColorTransform 0 >>");
      break;
    case StreamFilter::ccitt: {
      filter = "/CCITTFaxDecode";
      parms = QPDFObjectHandle::newDictionary();
      parms.replaceKey("/K", integer(img.ccittK));
      parms.replaceKey("/Columns", integer(img.width));
      parms.replaceKey("/Rows", integer(img.height));
      if (img.blackIs1) parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(true));
      if (img.byteAlign) parms.replaceKey("/EncodedByteAlign", QPDFObjectHandle::newBool(true));
      break;
    }
  }
  s.replaceStreamData(fileRanges(ctx, img.data), name(filter), parms);
  return s;
}

// Maps the image's unit square so that the stored picture appears the way
// its EXIF orientation says it should be seen (1 = as stored).
std::array<double, 6> orientationMatrix(int o) {
  // The numbers {a, b, c, d, e, f} are a PDF matrix that sends (x, y) to (ax + cy + e, bx + dy +
  // f), with y pointing up. For 6 that is (y, 1 - x): the stored top left corner (0, 1) lands on
  // (1, 1), the top right.
  switch (o) {
    case 2: return {-1, 0, 0, 1, 1, 0};   // mirrored left to right
    case 3: return {-1, 0, 0, -1, 1, 1};  // turned 180°
    case 4: return {1, 0, 0, -1, 0, 1};   // mirrored top to bottom
    case 5: return {0, -1, -1, 0, 1, 1};  // transposed
    case 6: return {0, -1, 1, 0, 0, 1};   // stored turned 90° anticlockwise
    case 7: return {0, 1, 1, 0, 0, 0};    // transversed
    case 8: return {0, 1, -1, 0, 1, 0};   // stored turned 90° clockwise
    // 1 and values outside 2 to 8 leave the picture as stored.
    default: return {1, 0, 0, 1, 0, 0};
  }
}

// The page size and the image's placement (x, y, width, height) on it.
std::array<double, 6> place(const PageImage& img, const std::optional<ImageLayout>& layout) {
  // These are the sizes as seen: setPageSize has already swapped the sides for orientations that
  // turn the picture by a quarter.
  const double w = img.width, h = img.height;
  if (!layout) return {w, h, 0, 0, w, h};
  const double pw = layout->pageWidth, ph = layout->pageHeight;
  const double a = w / h, p = pw / ph;
  double iw, ih;
  // The side that reaches its limit first sets the size. A 400 × 300 picture on A4 (595 × 842) at
  // scale 0.92 has a = 1.33 against p = 0.71, so the width rules: iw = 547.4, ih = 410.55, placed
  // at x = 23.8, y = 215.725.
  if (a >= p) {
    iw = layout->scale * pw;
    ih = iw / a;
  } else {
    ih = layout->scale * ph;
    iw = a * ih;
  }
  return {pw, ph, (pw - iw) / 2, (ph - ih) / 2, iw, ih};
}

void addPage(QPDF& q, const Ctx& ctx, QPDFPageDocumentHelper& pages, const PageImage& img,
             const std::optional<ImageLayout>& layout, IccStreams& profiles) {
  auto [pw, ph, x, y, iw, ih] = place(img, layout);
  auto o = orientationMatrix(img.orientation);
  // The orientation acts on the unit square first, then its x results are stretched by iw and its
  // y results by ih, and last comes the shift. Orientation 6 in a 100 × 200 box at the origin
  // gives "0 -200 100 0 0 200 cm".
  std::string content = fmt::format("q {} {} {} {} {} {} cm /Im0 Do Q\n", num(o[0] * iw), num(o[1] * ih),
                                    num(o[2] * iw), num(o[3] * ih), num(o[4] * iw + x), num(o[5] * ih + y));
  auto xobject = imageXObject(q, ctx, img.image, profiles);
  // The mask is an image object of its own, with its own size and filter, hung on the picture as
  // its soft mask.
  if (img.mask) xobject.getDict().replaceKey("/SMask", imageXObject(q, ctx, *img.mask, profiles));
  auto xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", xobject);
  auto resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  auto page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", name("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse(fmt::format("[0 0 {} {}]", num(pw), num(ph))));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", q.newStream(content));
  // The false means "not first": the page goes to the end, which keeps the pages in the images'
  // order.
  pages.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
}

}  // namespace

Result<ImageLayout> parseImportDescription(std::string_view text) {
  auto bad = [&](std::string_view why) { return errorf("invalid import description {}: {}", quote(text), why); };
  ImageLayout out;
  // Each flag lets its key through once; a repeated key falls to the last branch and is refused as
  // unexpected.
  bool haveForm = false, havePos = false, haveScale = false;
  size_t start = 0;
  // The comparison includes the end, so an empty text or a trailing comma still yields one empty
  // item, which is refused for having no value. After the last item start becomes size + 1 and the
  // loop ends.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    size_t colon = item.find(':');
    if (colon == std::string::npos) return bad(fmt::format("{} has no value", quote(item)));
    std::string key = trim(item.substr(0, colon)), value = trim(item.substr(colon + 1));
    if (key == "form" && !haveForm) {
      const Form* found = nullptr;
      for (const auto& f : kForms)
        if (value == f.name) found = &f;
      if (!found) return bad(fmt::format("unknown page size {}", quote(value)));
      out.pageWidth = found->width;
      out.pageHeight = found->height;
      haveForm = true;
    } else if (key == "pos" && !havePos) {
      if (value != "c") return bad(fmt::format("unsupported position {}", quote(value)));
      havePos = true;
    } else if (key == "sc" && !haveScale) {
      char* end = nullptr;
      errno = 0;
      double v = std::strtod(value.c_str(), &end);
      // Whatever follows the number is the unit: strtod stops at the blank in "0.92 rel" and
      // leaves "rel".
      std::string unit = trim(std::string_view(end));
      // Written as a negated range so that NaN, which fails both comparisons, is refused too.
      // errno catches numbers beyond the range of a double.
      if (end == value.c_str() || errno != 0 || !(v > 0 && v <= 1) || unit != "rel")
        return bad(fmt::format("unsupported scale {}", quote(value)));
      out.scale = v;
      haveScale = true;
    } else {
      return bad(fmt::format("unexpected {}", quote(key)));
    }
  }
  // The page size is the one required item; without the others the picture is centred at scale 1.
  if (!haveForm) return bad("no page size");
  return out;
}

Status imagesToPDF(const Ctx& ctx, const std::vector<PreparedImage>& images, const std::string& out,
                   const std::optional<ImageLayout>& layout) {
  if (images.empty()) return Error("no images");
  auto writer = FileWriter::create(out);
  if (!writer) return writer.error();
  // Declared outside the try block because the catch block still reads its failed status.
  FileSink sink(*writer, ctx);
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.emptyPDF();
    QPDFPageDocumentHelper pages(q);
    // The handles in this map belong to q, so it lives no longer than this one document.
    IccStreams profiles;
    for (const auto& img : images) {
      for (const auto& page : img.pages) {
        if (auto st = ctx->err(); !st) return st.error();
        addPage(q, ctx, pages, page, layout, profiles);
      }
    }
    QPDFWriter w(q);
    w.setOutputPipeline(&sink);
    w.setMinimumPDFVersion("1.7");
    w.setObjectStreamMode(qpdf_o_generate);
    // Image data is written exactly as given: never decoded or recompressed.
    w.setDecodeLevel(qpdf_dl_none);
    // This affects streams that have no filter yet, such as the page contents and the ICC
    // profiles.
    w.setCompressStreams(true);
    w.registerProgressReporter(std::make_shared<WriteProgress>(ctx));
    w.write();
  } catch (const std::exception& e) {
    // The order matters: when the time limit ended the work, the exception's text says merely
    // "stopped", so the context's error goes first, then the sink's, and the text serves for what
    // is left.
    if (auto c = ctx->err(); !c) return c.error();
    if (!sink.failed.ok()) return sink.failed;
    return Error(e.what());
  }
  // Reached only after a complete write; each earlier return leaves the writer unfinished.
  return writer->finish();
}

}  // namespace pv
