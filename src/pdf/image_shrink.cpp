// How large each image is drawn comes from the content: every `Do` of a page
// (and of the forms it draws, with their matrices) is seen with the current
// matrix, and an image keeps the resolution of its largest use. Images whose
// use is unknown (only in annotations, patterns or Type3 glyphs, or in
// content that could not be read) are left alone, as are masks, 1-bit and
// indexed images and data we cannot decode (JPEG 2000, CCITT, JBIG2).
#include "pdf/image_shrink.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/qpdf_io.h"

namespace pv {

std::optional<int> imageLimit(std::string_view field) {
  if (field.empty() || field == "keep") return 0;
  for (int ppi : {150, 100, 72})
    if (field == std::to_string(ppi)) return ppi;
  return std::nullopt;
}

namespace pdfimg {

namespace {

using QOH = QPDFObjectHandle;

// Forms nested deeper than this are not followed; their images stay.
constexpr int kMaxFormDepth = 24;
// Images whose decoded samples would take more than this stay as they are.
constexpr uint64_t kMaxDecoded = uint64_t{1} << 30;
// An image is resampled only when it is drawn this much above the limit:
// a hair above gains nothing and costs a generation of JPEG.
constexpr double kTolerance = 1.02;
// Re-encoding a JPEG that needs no resampling must save at least this share.
constexpr double kMinJpegSaving = 0.10;
// Images with at most this many distinct colours are kept lossless.
constexpr size_t kFewColours = 64;
// An RGB image that goes to JPEG is stored as grey when no sample of any
// pixel is further than this from the others: less than the JPEG loses
// anyway. Scans of paper in colour are mostly such images, and their
// chroma costs bytes while showing nothing.
constexpr int kGreyTolerance = 3;

// A PDF matrix [a b c d e f], points as row vectors.
struct Mat {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // this applied first, then `o`
  Mat then(const Mat& o) const {
    return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d,
            e * o.a + f * o.c + o.e, e * o.b + f * o.d + o.f};
  }
  bool operator<(const Mat& o) const {
    return std::tie(a, b, c, d, e, f) < std::tie(o.a, o.b, o.c, o.d, o.e, o.f);
  }
};

std::optional<Mat> matrixOf(QOH arr) {
  if (!arr.isArray() || arr.getArrayNItems() != 6) return std::nullopt;
  double v[6];
  for (int i = 0; i < 6; i++) {
    QOH x = arr.getArrayItem(i);
    if (!x.getValueAsNumber(v[i])) return std::nullopt;
  }
  return Mat{v[0], v[1], v[2], v[3], v[4], v[5]};
}

bool isImage(QOH o) { return o.isStream() && o.getDict().getKey("/Subtype").isNameAndEquals("/Image"); }
bool isForm(QOH o) { return o.isStream() && o.getDict().getKey("/Subtype").isNameAndEquals("/Form"); }

// An image drawn with `m` and the matrix relative to the content it is drawn in.
struct Use {
  QPDFObjGen image;
  Mat m;
  bool operator<(const Use& o) const { return std::tie(image, m) < std::tie(o.image, o.m); }
};

class UseFinder {
 public:
  UseFinder(const Ctx& ctx) : ctx_(ctx) {}

  // The largest drawn extent, in points, of each image's x and y axes.
  std::map<QPDFObjGen, std::pair<double, double>> extents;
  // Images that must stay, whatever their uses.
  std::set<QPDFObjGen> pinned;

  void page(QOH page) {
    pdfio::checkCtx(ctx_);
    QOH res = page.getKey("/Resources");
    std::vector<Use> uses;
    if (!walk(page, res, 0, uses)) return;
    for (auto& u : uses) record(u);
    QOH annots = page.getKey("/Annots");
    if (annots.isArray())
      for (auto& a : annots.aitems()) {
        if (!a.isDictionary()) continue;
        QOH ap = a.getKey("/AP");
        if (!ap.isDictionary()) continue;
        for (auto& [k, v] : ap.ditems()) {
          if (v.isStream()) pinForm(v, 0);
          else if (v.isDictionary())
            for (auto& [k2, s] : v.ditems())
              if (s.isStream()) pinForm(s, 0);
        }
      }
  }

 private:
  const Ctx& ctx_;
  std::map<QPDFObjGen, std::vector<Use>> formUses_;
  std::set<QPDFObjGen> inProgress_;
  std::set<QPDFObjGen> pinnedForms_;

  void record(const Use& u) {
    auto& ext = extents[u.image];
    ext.first = std::max(ext.first, std::hypot(u.m.a, u.m.b));
    ext.second = std::max(ext.second, std::hypot(u.m.c, u.m.d));
  }

 private:
  // Every image this resource dictionary (and its forms) can reach stays.
  void pinResources(QOH res, int depth) {
    if (!res.isDictionary() || depth > kMaxFormDepth) return;
    QOH xo = res.getKey("/XObject");
    if (!xo.isDictionary()) return;
    for (auto& [name, x] : xo.ditems()) {
      if (isImage(x)) pinned.insert(x.getObjGen());
      else if (isForm(x)) pinForm(x, depth + 1);
    }
  }
  void pinForm(QOH form, int depth) {
    if (!form.isStream() || !pinnedForms_.insert(form.getObjGen()).second) return;
    pinResources(form.getDict().getKey("/Resources"), depth);
  }

  // Patterns and Type3 glyphs draw with resources of their own, or (a Type3
  // font without any) with those of the content that uses the font.
  void pinPatternsAndGlyphs(QOH res, int depth) {
    if (!res.isDictionary()) return;
    QOH pats = res.getKey("/Pattern");
    if (pats.isDictionary())
      for (auto& [n, p] : pats.ditems())
        if (p.isStream()) pinForm(p, depth);
    QOH fonts = res.getKey("/Font");
    if (fonts.isDictionary())
      for (auto& [n, f] : fonts.ditems()) {
        if (!f.isDictionary() || !f.getKey("/Subtype").isNameAndEquals("/Type3")) continue;
        QOH fr = f.getKey("/Resources");
        pinResources(fr.isDictionary() ? fr : res, depth);
      }
  }

  // Collects the uses in one content stream (a page's or a form's), relative
  // to its own space. False when the content could not be read: then all it
  // could reach is pinned.
  bool walk(QOH owner, QOH res, int depth, std::vector<Use>& out) {
    pinPatternsAndGlyphs(res, depth);
    struct Reader : QOH::ParserCallbacks {
      UseFinder& f;
      QOH res;
      int depth;
      std::vector<Use>& out;
      std::vector<QOH> operands;
      std::vector<Mat> stack;
      Mat ctm;
      Reader(UseFinder& f, QOH res, int depth, std::vector<Use>& out) : f(f), res(res), depth(depth), out(out) {}
      void handleObject(QOH obj) override {
        if (!obj.isOperator()) {
          operands.push_back(obj);
          return;
        }
        std::string op = obj.getOperatorValue();
        if (op == "q") {
          stack.push_back(ctm);
        } else if (op == "Q") {
          if (!stack.empty()) {
            ctm = stack.back();
            stack.pop_back();
          }
        } else if (op == "cm" && operands.size() >= 6) {
          double v[6];
          bool ok = true;
          for (int i = 0; i < 6; i++) ok = ok && operands[operands.size() - 6 + i].getValueAsNumber(v[i]);
          if (ok) ctm = Mat{v[0], v[1], v[2], v[3], v[4], v[5]}.then(ctm);
        } else if (op == "Do" && !operands.empty() && operands.back().isName()) {
          f.draw(res, operands.back().getName(), ctm, depth, out);
        }
        operands.clear();
      }
      void handleEOF() override {}
    } reader(*this, res, depth, out);
    try {
      QPDFPageObjectHelper(owner).parseContents(&reader);
      return true;
    } catch (pdfio::Stopped&) {
      throw;
    } catch (std::exception&) {
      pdfio::checkCtx(ctx_);
      pinResources(res, depth);
      return false;
    }
  }

  void draw(QOH res, const std::string& name, const Mat& ctm, int depth, std::vector<Use>& out) {
    if (!res.isDictionary()) return;
    QOH xo = res.getKey("/XObject");
    if (!xo.isDictionary()) return;
    QOH x = xo.getKey(name);
    if (isImage(x)) {
      out.push_back({x.getObjGen(), ctm});
      return;
    }
    if (!isForm(x)) return;
    QPDFObjGen og = x.getObjGen();
    if (depth >= kMaxFormDepth || inProgress_.count(og)) {
      pinForm(x, depth);
      return;
    }
    auto it = formUses_.find(og);
    if (it == formUses_.end()) {
      pdfio::checkCtx(ctx_);
      inProgress_.insert(og);
      std::vector<Use> inner;
      QOH fres = x.getDict().getKey("/Resources");
      // A form without resources of its own draws with those of its user.
      walk(x, fres.isDictionary() ? fres : res, depth + 1, inner);
      inProgress_.erase(og);
      std::sort(inner.begin(), inner.end());
      inner.erase(std::unique(inner.begin(), inner.end(),
                              [](const Use& p, const Use& q) { return !(p < q) && !(q < p); }),
                  inner.end());
      it = formUses_.emplace(og, std::move(inner)).first;
    }
    Mat fm = matrixOf(x.getDict().getKey("/Matrix")).value_or(Mat{});
    Mat base = fm.then(ctm);
    for (const auto& u : it->second) out.push_back({u.image, u.m.then(base)});
  }
};

// ---- samples -----------------------------------------------------------------

// Components of an image's colour space, 0 for those we leave alone
// (indexed, separations, Lab, patterns, unknown).
int componentsOf(QOH cs) {
  if (cs.isName()) {
    std::string n = cs.getName();
    if (n == "/DeviceGray" || n == "/G") return 1;
    if (n == "/DeviceRGB" || n == "/RGB") return 3;
    if (n == "/DeviceCMYK" || n == "/CMYK") return 4;
    return 0;
  }
  if (!cs.isArray() || cs.getArrayNItems() < 1) return 0;
  QOH kind = cs.getArrayItem(0);
  if (kind.isNameAndEquals("/CalGray")) return 1;
  if (kind.isNameAndEquals("/CalRGB")) return 3;
  if (kind.isNameAndEquals("/ICCBased") && cs.getArrayNItems() >= 2) {
    QOH s = cs.getArrayItem(1);
    if (!s.isStream()) return 0;
    QOH n = s.getDict().getKey("/N");
    if (!n.isInteger()) return 0;
    long long v = n.getIntValue();
    return v == 1 || v == 3 || v == 4 ? static_cast<int>(v) : 0;
  }
  return 0;
}

std::vector<std::string> filtersOf(QOH dict) {
  std::vector<std::string> out;
  QOH f = dict.getKey("/Filter");
  if (f.isName()) out.push_back(f.getName());
  else if (f.isArray())
    for (auto& x : f.aitems()) out.push_back(x.isName() ? x.getName() : "?");
  return out;
}

bool decodable(const std::vector<std::string>& filters) {
  static const std::set<std::string> known = {"/FlateDecode", "/Fl",  "/LZWDecode", "/LZW",
                                              "/ASCII85Decode", "/A85", "/ASCIIHexDecode", "/AHx",
                                              "/RunLengthDecode", "/RL", "/DCTDecode", "/DCT"};
  for (auto& f : filters)
    if (!known.count(f)) return false;
  return true;
}

bool isJpeg(const std::vector<std::string>& filters) {
  return !filters.empty() && (filters.back() == "/DCTDecode" || filters.back() == "/DCT");
}

struct Raster {
  int w = 0, h = 0, n = 0;
  std::vector<uint8_t> px;  // 8 bits per sample, interleaved, rows without padding
};

// The decoded samples as 8-bit values; nullopt when they cannot be had.
std::optional<Raster> decodeImage(QOH img, int n, int bpc, int w, int h) {
  uint64_t stride = (uint64_t(w) * n * bpc + 7) / 8;
  if (stride * h > kMaxDecoded) return std::nullopt;
  Pl_Buffer buf("image");
  try {
    if (!img.pipeStreamData(&buf, 0, qpdf_dl_all, true, false)) return std::nullopt;
  } catch (pdfio::Stopped&) {
    throw;
  } catch (std::exception&) {
    return std::nullopt;
  }
  std::unique_ptr<Buffer> data(buf.getBuffer());
  if (data->getSize() < stride * h) return std::nullopt;
  const uint8_t* src = data->getBuffer();
  Raster r{w, h, n, {}};
  r.px.resize(size_t(w) * h * n);
  uint8_t* dst = r.px.data();
  size_t rowSamples = size_t(w) * n;
  int maxv = (1 << bpc) - 1;
  for (int y = 0; y < h; y++) {
    const uint8_t* row = src + stride * y;
    if (bpc == 8) {
      std::memcpy(dst, row, rowSamples);
    } else if (bpc == 16) {
      for (size_t i = 0; i < rowSamples; i++) {
        unsigned v = (unsigned(row[2 * i]) << 8) | row[2 * i + 1];
        dst[i] = static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
      }
    } else {
      for (size_t i = 0; i < rowSamples; i++) {
        size_t bit = i * bpc;
        unsigned v = (row[bit / 8] >> (8 - bpc - bit % 8)) & maxv;
        dst[i] = static_cast<uint8_t>((v * 255u + maxv / 2) / maxv);
      }
    }
    dst += rowSamples;
  }
  return r;
}

// Area average: each new pixel is the mean of the old ones it covers, parts
// of pixels counted by their share.
struct Span {
  int first;
  std::vector<float> weights;
};

std::vector<Span> spans(int from, int to) {
  std::vector<Span> out(to);
  double scale = double(from) / to;
  for (int i = 0; i < to; i++) {
    double a = i * scale, b = (i + 1) * scale;
    int first = static_cast<int>(std::floor(a));
    int last = std::min(from - 1, static_cast<int>(std::ceil(b)) - 1);
    out[i].first = first;
    for (int k = first; k <= last; k++) {
      double cover = std::min<double>(b, k + 1) - std::max<double>(a, k);
      out[i].weights.push_back(static_cast<float>(std::max(0.0, cover) / scale));
    }
  }
  return out;
}

Raster downsample(const Raster& in, int w, int h, const Ctx& ctx) {
  int n = in.n;
  auto xs = spans(in.w, w), ys = spans(in.h, h);
  Raster out{w, h, n, std::vector<uint8_t>(size_t(w) * h * n)};
  std::vector<float> acc(size_t(w) * n);
  std::vector<float> rowh(size_t(w) * n);
  for (int y = 0; y < h; y++) {
    if ((y & 63) == 0) pdfio::checkCtx(ctx);
    std::fill(acc.begin(), acc.end(), 0.0f);
    const Span& sy = ys[y];
    for (size_t k = 0; k < sy.weights.size(); k++) {
      const uint8_t* row = in.px.data() + size_t(sy.first + k) * in.w * n;
      float wy = sy.weights[k];
      for (int x = 0; x < w; x++) {
        const Span& sx = xs[x];
        for (int c = 0; c < n; c++) {
          float s = 0;
          const uint8_t* p = row + size_t(sx.first) * n + c;
          for (size_t j = 0; j < sx.weights.size(); j++) s += sx.weights[j] * p[j * n];
          acc[size_t(x) * n + c] += s * wy;
        }
      }
    }
    uint8_t* dst = out.px.data() + size_t(y) * w * n;
    for (size_t i = 0; i < acc.size(); i++) dst[i] = static_cast<uint8_t>(std::clamp(acc[i] + 0.5f, 0.0f, 255.0f));
  }
  return out;
}

bool fewColours(const Raster& r) {
  std::unordered_set<uint32_t> seen;
  seen.reserve(kFewColours * 2);
  size_t px = size_t(r.w) * r.h;
  const uint8_t* p = r.px.data();
  for (size_t i = 0; i < px; i++, p += r.n) {
    uint32_t key = 0;
    for (int c = 0; c < r.n; c++) key = key << 8 | p[c];
    if (seen.insert(key).second && seen.size() > kFewColours) return false;
  }
  return true;
}

// Makes an RGB raster one of grey when every pixel is grey within
// `tolerance`; false (and the raster untouched) otherwise.
bool toGrey(Raster& r, int tolerance) {
  if (r.n != 3) return false;
  size_t px = size_t(r.w) * r.h;
  const uint8_t* p = r.px.data();
  for (size_t i = 0; i < px; i++, p += 3) {
    int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
    if (hi - lo > tolerance) return false;
  }
  for (size_t i = 0; i < px; i++) {
    const uint8_t* q = r.px.data() + 3 * i;
    r.px[i] = static_cast<uint8_t>((q[0] * 299 + q[1] * 587 + q[2] * 114 + 500) / 1000);
  }
  r.px.resize(px);
  r.n = 1;
  return true;
}

// ---- encoders -----------------------------------------------------------------

struct JpegFail {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegFailExit(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFail*>(c->err)->jump, 1); }
void jpegQuiet(j_common_ptr) {}

// Kept free of C++ objects with destructors: libjpeg reports errors with longjmp.
bool jpegInto(const Raster& r, int quality, unsigned char** mem, unsigned long* size) {
  jpeg_compress_struct cinfo;
  JpegFail err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFailExit;
  err.mgr.output_message = jpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, mem, size);
  cinfo.image_width = r.w;
  cinfo.image_height = r.h;
  cinfo.input_components = r.n;
  cinfo.in_color_space = r.n == 1 ? JCS_GRAYSCALE : r.n == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  // CMYK samples go in and come out as they are (an Adobe marker without
  // transform), so the image's Decode array keeps meaning what it meant.
  if (r.n == 4) jpeg_set_colorspace(&cinfo, JCS_CMYK);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  size_t stride = size_t(r.w) * r.n;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(r.px.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

std::optional<std::string> encodeJpeg(const Raster& r, int quality) {
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  bool ok = jpegInto(r, quality, &mem, &size);
  std::optional<std::string> out;
  if (ok && mem) out.emplace(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  return out;
}

struct JpegRaster {
  int w = 0, h = 0;
  std::vector<uint8_t>* px = nullptr;
};

// Decodes a JPEG at 1/`denom` of its size (libjpeg scales in the DCT
// domain, far faster than decoding in full and averaging). Samples come out
// as stored: CMYK without inversion, as viewers read them before the
// image's Decode array. `transform` is the image's /ColorTransform, -1 when
// it has none. Kept free of C++ objects with destructors, like jpegInto.
bool jpegFrom(const unsigned char* data, size_t size, int n, int denom, int transform, JpegRaster* out) {
  jpeg_decompress_struct cinfo;
  JpegFail err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFailExit;
  err.mgr.output_message = jpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, size);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.num_components != n) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (transform == 0) cinfo.jpeg_color_space = n == 3 ? JCS_RGB : n == 4 ? JCS_CMYK : cinfo.jpeg_color_space;
  if (transform == 1) cinfo.jpeg_color_space = n == 3 ? JCS_YCbCr : n == 4 ? JCS_YCCK : cinfo.jpeg_color_space;
  cinfo.out_color_space = n == 1 ? JCS_GRAYSCALE : n == 3 ? JCS_RGB : JCS_CMYK;
  cinfo.scale_num = 1;
  cinfo.scale_denom = denom;
  jpeg_start_decompress(&cinfo);
  if (static_cast<int>(cinfo.output_components) != n) longjmp(err.jump, 1);
  out->w = cinfo.output_width;
  out->h = cinfo.output_height;
  size_t stride = size_t(out->w) * n;
  out->px->resize(stride * out->h);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->px->data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A JPEG image's samples at 1/denom of its size, from its own data.
std::optional<Raster> decodeJpeg(QOH img, int n, int denom) {
  QOH parms = img.getDict().getKey("/DecodeParms");
  if (parms.isArray() && parms.getArrayNItems() == 1) parms = parms.getArrayItem(0);
  int transform = -1;
  if (parms.isDictionary() && parms.getKey("/ColorTransform").isInteger())
    transform = parms.getKey("/ColorTransform").getIntValue() ? 1 : 0;
  std::shared_ptr<Buffer> raw;
  try {
    raw = img.getRawStreamData();
  } catch (pdfio::Stopped&) {
    throw;
  } catch (std::exception&) {
    return std::nullopt;
  }
  Raster r;
  r.n = n;
  JpegRaster out{0, 0, &r.px};
  if (!jpegFrom(raw->getBuffer(), raw->getSize(), n, denom, transform, &out)) return std::nullopt;
  r.w = out.w;
  r.h = out.h;
  return r;
}

uint8_t paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// PNG-predicted rows (each row's filter chosen by the smallest sum of
// absolute differences), then zlib at its highest level.
std::optional<std::string> encodeFlate(const Raster& r) {
  size_t stride = size_t(r.w) * r.n;
  std::string rows;
  rows.reserve((stride + 1) * r.h);
  std::vector<uint8_t> zero(stride, 0), cand[5];
  for (auto& c : cand) c.resize(stride);
  for (int y = 0; y < r.h; y++) {
    const uint8_t* cur = r.px.data() + stride * y;
    const uint8_t* up = y ? cur - stride : zero.data();
    int best = 0;
    uint64_t bestSum = UINT64_MAX;
    for (int f = 0; f < 5; f++) {
      uint64_t sum = 0;
      for (size_t i = 0; i < stride; i++) {
        int a = i >= size_t(r.n) ? cur[i - r.n] : 0, b = up[i], c = i >= size_t(r.n) ? up[i - r.n] : 0;
        uint8_t pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? static_cast<uint8_t>((a + b) / 2) : paeth(a, b, c);
        uint8_t v = static_cast<uint8_t>(cur[i] - pred);
        cand[f][i] = v;
        sum += v < 128 ? v : 256 - v;
      }
      if (sum < bestSum) bestSum = sum, best = f;
    }
    rows += static_cast<char>(best);
    rows.append(reinterpret_cast<const char*>(cand[best].data()), stride);
  }
  uLongf len = compressBound(rows.size());
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(rows.data()), rows.size(),
                9) != Z_OK)
    return std::nullopt;
  out.resize(len);
  return out;
}

QOH flateParms(const Raster& r) {
  QOH p = QOH::newDictionary();
  p.replaceKey("/Predictor", QOH::newInteger(15));
  p.replaceKey("/Colors", QOH::newInteger(r.n));
  p.replaceKey("/BitsPerComponent", QOH::newInteger(8));
  p.replaceKey("/Columns", QOH::newInteger(r.w));
  return p;
}

void store(QOH img, const Raster& r, std::string data, bool jpeg) {
  if (jpeg) img.replaceStreamData(data, QOH::newName("/DCTDecode"), QOH::newNull());
  else img.replaceStreamData(data, QOH::newName("/FlateDecode"), flateParms(r));
  // The writer would otherwise decode the new Flate data and compress it
  // again without the predictors.
  img.setFilterOnWrite(false);
  QOH d = img.getDict();
  d.replaceKey("/Width", QOH::newInteger(r.w));
  d.replaceKey("/Height", QOH::newInteger(r.h));
  d.replaceKey("/BitsPerComponent", QOH::newInteger(8));
  if (r.n == 1 && d.hasKey("/ColorSpace") && componentsOf(d.getKey("/ColorSpace")) == 3)
    d.replaceKey("/ColorSpace", QOH::newName("/DeviceGray"));
}

size_t rawLength(QOH s) {
  QOH len = s.getDict().getKey("/Length");
  if (len.isInteger() && len.getIntValue() >= 0) return static_cast<size_t>(len.getIntValue());
  return s.getRawStreamData()->getSize();
}

struct ImageFacts {
  int w = 0, h = 0, bpc = 0, n = 0;
  // Device RGB without a Decode array: the same grey pixels look the same as DeviceGray.
  bool greyable = false;
  std::vector<std::string> filters;
};

// The facts of an image we may re-encode; nullopt for those that stay.
std::optional<ImageFacts> factsOf(QOH img, bool asMask) {
  QOH d = img.getDict();
  if (d.getKey("/ImageMask").isBool() && d.getKey("/ImageMask").getBoolValue()) return std::nullopt;
  QOH w = d.getKey("/Width"), h = d.getKey("/Height"), bpc = d.getKey("/BitsPerComponent");
  if (!w.isInteger() || !h.isInteger() || !bpc.isInteger()) return std::nullopt;
  ImageFacts f;
  if (w.getIntValue() < 1 || h.getIntValue() < 1 || w.getIntValue() > 1 << 20 || h.getIntValue() > 1 << 20)
    return std::nullopt;
  f.w = static_cast<int>(w.getIntValue());
  f.h = static_cast<int>(h.getIntValue());
  long long b = bpc.getIntValue();
  if (b != 2 && b != 4 && b != 8 && b != 16) return std::nullopt;
  f.bpc = static_cast<int>(b);
  f.n = asMask ? 1 : componentsOf(d.getKey("/ColorSpace"));
  if (asMask && d.hasKey("/ColorSpace") && componentsOf(d.getKey("/ColorSpace")) != 1) return std::nullopt;
  if (f.n == 0) return std::nullopt;
  // A colour-key mask names exact sample values, which resampling loses.
  if (d.getKey("/Mask").isArray()) return std::nullopt;
  if (d.hasKey("/SMaskInData")) return std::nullopt;
  f.filters = filtersOf(d);
  if (!decodable(f.filters)) return std::nullopt;
  QOH cs = d.getKey("/ColorSpace");
  f.greyable = !asMask && (cs.isNameAndEquals("/DeviceRGB") || cs.isNameAndEquals("/RGB")) && !d.hasKey("/Decode");
  return f;
}

// Resamples the image by `scale` (1: keep its size) and stores it anew when
// that is smaller. True when the image changed.
bool shrinkOne(QOH img, const ImageFacts& f, double scale, bool asMask, int quality, const Ctx& ctx) {
  bool jpegIn = isJpeg(f.filters);
  bool resample = scale < 1.0;
  if (!resample && !jpegIn && f.bpc != 16) return false;
  int nw = f.w, nh = f.h;
  if (resample) {
    nw = std::max(1, static_cast<int>(std::lround(f.w * scale)));
    nh = std::max(1, static_cast<int>(std::lround(f.h * scale)));
  }
  std::optional<Raster> r;
  if (jpegIn && f.filters.size() == 1 && f.bpc == 8) {
    int denom = 8;
    while (denom > 1 && ((f.w + denom - 1) / denom < nw || (f.h + denom - 1) / denom < nh)) denom /= 2;
    r = decodeJpeg(img, f.n, denom);
  }
  if (!r) r = decodeImage(img, f.n, f.bpc, f.w, f.h);
  if (!r) return false;
  pdfio::checkCtx(ctx);
  if (resample && (nw < r->w || nh < r->h)) *r = downsample(*r, std::min(nw, r->w), std::min(nh, r->h), ctx);
  size_t old = rawLength(img);
  bool lossless = asMask || (!resample && !jpegIn) || fewColours(*r);
  if (f.greyable) toGrey(*r, lossless ? 0 : kGreyTolerance);
  std::optional<std::string> data = lossless ? encodeFlate(*r) : encodeJpeg(*r, quality);
  if (!data) return false;
  size_t limit = !resample && jpegIn ? static_cast<size_t>(old * (1.0 - kMinJpegSaving)) : old;
  if (data->size() >= limit) return false;
  store(img, *r, std::move(*data), !lossless);
  return true;
}

}  // namespace

int shrinkImages(QPDF& q, int ppi, const Ctx& ctx) {
  if (ppi <= 0) return 0;
  UseFinder finder(ctx);
  for (auto& p : QPDFPageDocumentHelper(q).getAllPages()) finder.page(p.getObjectHandle());
  // Masks go with the image they mask, never on their own.
  std::set<QPDFObjGen> masks;
  for (auto& [og, ext] : finder.extents) {
    QOH d = q.getObjectByObjGen(og).getDict();
    for (const char* k : {"/SMask", "/Mask"}) {
      QOH m = d.getKey(k);
      if (m.isStream()) masks.insert(m.getObjGen());
    }
  }
  int changed = 0;
  std::set<QPDFObjGen> maskDone;
  for (auto& [og, ext] : finder.extents) {
    if (finder.pinned.count(og) || masks.count(og)) continue;
    pdfio::checkCtx(ctx);
    QOH img = q.getObjectByObjGen(og);
    auto f = factsOf(img, false);
    if (!f) continue;
    // Pixels per inch along each axis at the largest use; the lower one decides.
    double have = std::numeric_limits<double>::infinity();
    if (ext.first > 0) have = std::min(have, f->w / (ext.first / 72.0));
    if (ext.second > 0) have = std::min(have, f->h / (ext.second / 72.0));
    if (!std::isfinite(have)) continue;
    double scale = have > ppi * kTolerance ? ppi / have : 1.0;
    bool did = shrinkOne(img, *f, scale, false, kJpegQuality, ctx);
    if (scale < 1.0) {
      QOH sm = img.getDict().getKey("/SMask");
      if (sm.isStream() && isImage(sm) && maskDone.insert(sm.getObjGen()).second) {
        if (auto mf = factsOf(sm, true)) {
          // The mask covers the same area: the same limit, at its own size.
          double mscale = scale * f->w / mf->w;
          if (mscale < 1.0 / kTolerance) did = shrinkOne(sm, *mf, mscale, true, kJpegQuality, ctx) || did;
        }
      }
    }
    if (did) changed++;
  }
  return changed;
}

}  // namespace pdfimg

}  // namespace pv
