// Scanned pages made searchable: each page without text has its pictures
// found (q/Q/cm through its content and its forms), decoded at their own
// resolution, turned the way they show, read in parallel by the caller's
// reader, and the words laid over them as invisible text in a content
// stream of its own. Nothing of the page's own content is rewritten.
#include "pdf/searchable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <zlib.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "core/text.h"
#include "pdf/fax.h"
#include "pdf/qpdf_io.h"

namespace pv {

using QOH = QPDFObjectHandle;

namespace {

// Tesseract's glyphless font (Apache-2.0): one empty glyph that every
// character code shows, so the text is there to find but draws nothing.
const unsigned char kGlyphless[] = {
  0x00, 0x01, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x80, 0x00, 0x03, 0x00, 0x20,
  0x4f, 0x53, 0x2f, 0x32, 0x56, 0xde, 0xc8, 0x94, 0x00, 0x00, 0x01, 0x28,
  0x00, 0x00, 0x00, 0x60, 0x63, 0x6d, 0x61, 0x70, 0x00, 0x0a, 0x00, 0x34,
  0x00, 0x00, 0x01, 0x90, 0x00, 0x00, 0x00, 0x1e, 0x67, 0x6c, 0x79, 0x66,
  0x15, 0x22, 0x41, 0x24, 0x00, 0x00, 0x01, 0xb8, 0x00, 0x00, 0x00, 0x18,
  0x68, 0x65, 0x61, 0x64, 0x0b, 0x78, 0xf1, 0x65, 0x00, 0x00, 0x00, 0xac,
  0x00, 0x00, 0x00, 0x36, 0x68, 0x68, 0x65, 0x61, 0x0c, 0x02, 0x04, 0x02,
  0x00, 0x00, 0x00, 0xe4, 0x00, 0x00, 0x00, 0x24, 0x68, 0x6d, 0x74, 0x78,
  0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x88, 0x00, 0x00, 0x00, 0x08,
  0x6c, 0x6f, 0x63, 0x61, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x01, 0xb0,
  0x00, 0x00, 0x00, 0x06, 0x6d, 0x61, 0x78, 0x70, 0x00, 0x04, 0x00, 0x05,
  0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x20, 0x6e, 0x61, 0x6d, 0x65,
  0xf2, 0xeb, 0x16, 0xda, 0x00, 0x00, 0x01, 0xd0, 0x00, 0x00, 0x00, 0x4b,
  0x70, 0x6f, 0x73, 0x74, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x1c,
  0x00, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
  0xb0, 0x94, 0x71, 0x10, 0x5f, 0x0f, 0x3c, 0xf5, 0x04, 0x07, 0x08, 0x00,
  0x00, 0x00, 0x00, 0x00, 0xcf, 0x9a, 0xfc, 0x6e, 0x00, 0x00, 0x00, 0x00,
  0xd4, 0xc3, 0xa7, 0xf2, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00,
  0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x01, 0x00, 0x00, 0x08, 0x00, 0xff, 0xff, 0x00, 0x00, 0x04, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
  0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
  0x01, 0x90, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x47, 0x4f, 0x4f, 0x47, 0x00, 0x40,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01,
  0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x14, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14,
  0x00, 0x06, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
  0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0x00, 0x31, 0x21,
  0x11, 0x21, 0x04, 0x00, 0xfc, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x03,
  0x00, 0x2a, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x16,
  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x0b,
  0x00, 0x16, 0x00, 0x03, 0x00, 0x01, 0x04, 0x09, 0x00, 0x05, 0x00, 0x16,
  0x00, 0x00, 0x00, 0x56, 0x00, 0x65, 0x00, 0x72, 0x00, 0x73, 0x00, 0x69,
  0x00, 0x6f, 0x00, 0x6e, 0x00, 0x20, 0x00, 0x31, 0x00, 0x2e, 0x00, 0x30,
  0x56, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x20, 0x31, 0x2e, 0x30, 0x00,
  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
};

// ---- Geometry

// A PDF matrix [a b c d e f]: (x, y) -> (a x + c y + e, b x + d y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // This, then `m`: what cm does to the CTM (`cm` matrix times the CTM).
  Matrix then(const Matrix& m) const {
    return {a * m.a + b * m.c,       a * m.b + b * m.d,       c * m.a + d * m.c,
            c * m.b + d * m.d,       e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
  }
  std::pair<double, double> apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
};

Matrix matrixOf(std::vector<QOH> v, size_t from) {
  double n[6];
  for (int i = 0; i < 6; i++) n[i] = v[from + i].isNumber() ? v[from + i].getNumericValue() : 0;
  return {n[0], n[1], n[2], n[3], n[4], n[5]};
}

Matrix matrixOf(QOH arr) {
  if (!arr.isArray() || arr.getArrayNItems() != 6) return {};
  return matrixOf(arr.getArrayAsVector(), 0);
}

// ---- What a page draws

struct Placement {
  QOH image;
  Matrix ctm;  // maps the image's unit square to user space
};

struct Survey {
  bool text = false;
  bool draws = false;  // paints anything at all: paths, shadings, pictures, text
  bool inlineImage = false;
  std::vector<Placement> pictures;
};

class Surveyor : public QOH::ParserCallbacks {
 public:
  Surveyor(Survey& s, QOH resources, Matrix ctm, int depth, std::vector<QPDFObjGen>& chain)
      : s_(s), res_(resources), ctm_(ctm), depth_(depth), chain_(chain) {}

  void handleObject(QOH obj) override {
    if (obj.isInlineImage()) {
      s_.inlineImage = s_.draws = true;
    } else if (obj.isOperator()) {
      op(obj.getOperatorValue());
      args_.clear();
    } else {
      args_.push_back(obj);
    }
  }
  void handleEOF() override {}

 private:
  void op(const std::string& o) {
    if (o == "q") {
      stack_.push_back(ctm_);
    } else if (o == "Q") {
      if (!stack_.empty()) {
        ctm_ = stack_.back();
        stack_.pop_back();
      }
    } else if (o == "cm") {
      if (args_.size() >= 6) ctm_ = matrixOf(args_, args_.size() - 6).then(ctm_);
    } else if (o == "Tj" || o == "TJ" || o == "'" || o == "\"") {
      s_.text = s_.draws = true;
    } else if (o == "f" || o == "F" || o == "f*" || o == "S" || o == "s" || o == "B" || o == "B*" || o == "b" ||
               o == "b*" || o == "sh") {
      s_.draws = true;
    } else if (o == "Do" && !args_.empty() && args_.back().isName()) {
      doXObject(args_.back().getName());
    }
  }

  void doXObject(const std::string& name) {
    QOH xobjects = res_.isDictionary() ? res_.getKey("/XObject") : QOH::newNull();
    if (!xobjects.isDictionary()) return;
    QOH x = xobjects.getKey(name);
    if (!x.isStream()) return;
    QOH dict = x.getDict();
    std::string subtype = dict.getKey("/Subtype").isName() ? dict.getKey("/Subtype").getName() : "";
    if (subtype == "/Image") {
      s_.pictures.push_back({x, ctm_});
      s_.draws = true;
    } else if (subtype == "/Form" && depth_ < 12) {
      QPDFObjGen id = x.getObjGen();
      if (std::find(chain_.begin(), chain_.end(), id) != chain_.end()) return;  // a form drawing itself
      QOH res = dict.getKey("/Resources");
      chain_.push_back(id);
      Surveyor inner(s_, res.isDictionary() ? res : res_, matrixOf(dict.getKey("/Matrix")).then(ctm_), depth_ + 1,
                     chain_);
      x.parseAsContents(&inner);
      chain_.pop_back();
    }
  }

  Survey& s_;
  QOH res_;
  Matrix ctm_;
  int depth_;
  std::vector<QPDFObjGen>& chain_;
  std::vector<Matrix> stack_;
  std::vector<QOH> args_;
};

Survey surveyPage(QPDFPageObjectHelper& page) {
  Survey s;
  std::vector<QPDFObjGen> chain;
  Surveyor top(s, page.getAttribute("/Resources", false), Matrix{}, 0, chain);
  page.parseContents(&top);
  return s;
}

// ---- Decoding a picture into grey

struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

std::string bytesOf(const std::shared_ptr<Buffer>& b) {
  return b ? std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()) : std::string();
}

std::string nameOr(QOH o, const std::string& def = {}) { return o.isName() ? o.getName() : def; }

// A colour space as grey: how many components a sample has and how the
// components, each 0..1, become a grey 0..1.
struct Colours {
  int comps = 1;
  enum Kind { grey, rgb, cmyk, ink, indexed } kind = grey;
  // Indexed: the base's colours as grey, one per index.
  std::vector<double> palette;
};

Colours coloursOf(QOH cs, int depth = 0) {
  if (depth > 4) fail("the colour space nests too deep");
  if (cs.isName()) {
    std::string n = cs.getName();
    if (n == "/DeviceGray" || n == "/G" || n == "/CalGray") return {1, Colours::grey, {}};
    if (n == "/DeviceRGB" || n == "/RGB" || n == "/CalRGB") return {3, Colours::rgb, {}};
    if (n == "/DeviceCMYK" || n == "/CMYK") return {4, Colours::cmyk, {}};
    fail("its colour space " + n + " is not one a picture can have");
  }
  if (!cs.isArray() || cs.getArrayNItems() < 1) fail("it has no colour space");
  std::string family = nameOr(cs.getArrayItem(0));
  if (family == "/CalGray") return {1, Colours::grey, {}};
  if (family == "/CalRGB" || family == "/Lab") return {3, family == "/Lab" ? Colours::grey : Colours::rgb, {}};
  if (family == "/ICCBased") {
    QOH s = cs.getArrayItem(1);
    int n = s.isStream() && s.getDict().getKey("/N").isInteger() ? static_cast<int>(s.getDict().getKey("/N").getIntValue()) : 0;
    if (n == 1) return {1, Colours::grey, {}};
    if (n == 3) return {3, Colours::rgb, {}};
    if (n == 4) return {4, Colours::cmyk, {}};
    fail("its ICC profile has an unusual number of colours");
  }
  if (family == "/Separation") return {1, Colours::ink, {}};
  if (family == "/DeviceN") {
    QOH names = cs.getArrayItem(1);
    return {names.isArray() ? std::max(1, names.getArrayNItems()) : 1, Colours::ink, {}};
  }
  if (family == "/Indexed" || family == "/I") {
    if (cs.getArrayNItems() < 4) fail("its indexed colour space is incomplete");
    Colours base = coloursOf(cs.getArrayItem(1), depth + 1);
    if (base.kind == Colours::indexed) fail("its indexed colour space has an indexed base");
    QOH hi = cs.getArrayItem(2);
    int hival = hi.isNumber() ? std::clamp(static_cast<int>(hi.getNumericValue()), 0, 255) : 0;
    QOH lk = cs.getArrayItem(3);
    std::string table = lk.isString() ? lk.getStringValue() : lk.isStream() ? bytesOf(lk.getStreamData(qpdf_dl_generalized)) : "";
    Colours out{1, Colours::indexed, {}};
    for (int i = 0; i <= hival; i++) {
      double v[4] = {0, 0, 0, 0};
      for (int c = 0; c < base.comps && c < 4; c++) {
        size_t at = static_cast<size_t>(i * base.comps + c);
        v[c] = at < table.size() ? static_cast<unsigned char>(table[at]) / 255.0 : 0;
      }
      Colours single = base;
      double g = 0;
      switch (base.kind) {
        case Colours::rgb: g = 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]; break;
        case Colours::cmyk:
          g = 0.299 * (1 - v[0]) * (1 - v[3]) + 0.587 * (1 - v[1]) * (1 - v[3]) + 0.114 * (1 - v[2]) * (1 - v[3]);
          break;
        case Colours::ink: g = 1 - v[0]; break;
        default: g = v[0];
      }
      (void)single;
      out.palette.push_back(g);
    }
    return out;
  }
  fail("its colour space " + family + " is not supported");
}

int intOf(QOH dict, const char* key, int def) {
  QOH v = dict.getKey(key);
  return v.isNumber() ? static_cast<int>(v.getNumericValue()) : def;
}

// The last filter of a stream, the one that says what kind of picture it is.
std::vector<std::string> filtersOf(QOH dict) {
  QOH f = dict.getKey("/Filter");
  std::vector<std::string> out;
  if (f.isName()) out.push_back(f.getName());
  if (f.isArray())
    for (auto& item : f.aitems()) out.push_back(nameOr(item));
  return out;
}

QOH lastParms(QOH dict) {
  QOH p = dict.getKey("/DecodeParms");
  if (p.isNull()) p = dict.getKey("/DP");
  if (p.isArray() && p.getArrayNItems() > 0) p = p.getArrayItem(p.getArrayNItems() - 1);
  return p.isDictionary() ? p : QOH::newDictionary();
}

// Why a picture is left unread, or empty when it can be read.
std::string unreadableKind(QOH image) {
  auto filters = filtersOf(image.getDict());
  for (auto& f : filters) {
    if (f == "/JBIG2Decode") return "JBIG2";
    if (f == "/JPXDecode") return "JPEG 2000";
  }
  return {};
}

// What a page without text offers to read: the pictures worth reading (not
// rules, bullets and logos) and the kinds of those that can't be decoded.
struct Analysis {
  Survey survey;  // its pictures narrowed to those worth reading
  std::vector<std::string> unreadable;  // each kind once
  // No text, but nothing the file gives can read all of what it draws.
  bool wantsDrawing() const {
    return !survey.text && survey.draws && (survey.pictures.empty() || !unreadable.empty() || survey.inlineImage);
  }
};

Analysis analysePage(QPDFPageObjectHelper& page) {
  Analysis a{surveyPage(page), {}};
  if (a.survey.text) return a;
  std::vector<Placement> keep;
  for (auto& pl : a.survey.pictures) {
    if (std::string kind = unreadableKind(pl.image); !kind.empty()) {
      if (std::find(a.unreadable.begin(), a.unreadable.end(), kind) == a.unreadable.end())
        a.unreadable.push_back(kind);
      continue;
    }
    QOH d = pl.image.getDict();
    if (intOf(d, "/Width", 0) < 32 || intOf(d, "/Height", 0) < 32) continue;
    keep.push_back(pl);
  }
  a.survey.pictures = std::move(keep);
  return a;
}

Grey decodePicture(QOH image) {
  QOH dict = image.getDict();
  Grey g;
  g.width = intOf(dict, "/Width", 0);
  g.height = intOf(dict, "/Height", 0);
  if (g.width <= 0 || g.height <= 0) fail("it has no size");
  bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  int bpc = mask ? 1 : intOf(dict, "/BitsPerComponent", 8);
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) fail(fmt::format("it has {} bits per sample", bpc));
  Colours cs = mask ? Colours{1, Colours::grey, {}} : coloursOf(dict.getKey("/ColorSpace"));
  auto filters = filtersOf(dict);

  std::string data;
  if (!filters.empty() && (filters.back() == "/CCITTFaxDecode" || filters.back() == "/CCF")) {
    if (filters.size() != 1) fail("its fax data is wrapped in other filters");
    QOH p = lastParms(dict);
    FaxParams fp;
    fp.k = intOf(p, "/K", 0);
    fp.columns = intOf(p, "/Columns", 1728);
    fp.rows = intOf(p, "/Rows", g.height);
    fp.blackIs1 = p.getKey("/BlackIs1").isBool() && p.getKey("/BlackIs1").getBoolValue();
    fp.byteAlign = p.getKey("/EncodedByteAlign").isBool() && p.getKey("/EncodedByteAlign").getBoolValue();
    if (fp.columns != g.width) fail("its fax data is not as wide as the picture");
    auto rows = decodeFax(bytesOf(image.getRawStreamData()), fp);
    if (!rows) fail(rows.error().text());
    data.assign(rows->begin(), rows->end());
    bpc = 1;
  } else {
    std::shared_ptr<Buffer> b;
    try {
      b = image.getStreamData(qpdf_dl_all);
    } catch (const std::exception& e) {
      // qpdf leaves a JPEG undecoded when it carries any decode parameters,
      // even an empty set, as some producers write; a JPEG alone needs none.
      if (filters.size() != 1 || (filters[0] != "/DCTDecode" && filters[0] != "/DCT")) fail(e.what());
      try {
        Pl_Buffer out("picture");
        Pl_DCT jpeg("jpeg", &out);
        auto raw = image.getRawStreamData();
        jpeg.write(raw->getBuffer(), raw->getSize());
        jpeg.finish();
        b = out.getBufferSharedPointer();
      } catch (const std::exception& e2) {
        fail(e2.what());
      }
    }
    data = bytesOf(b);
  }
  // A JPEG's own components decide the sample size (qpdf decodes it as stored).
  int comps = cs.comps;
  size_t stride = (static_cast<size_t>(g.width) * comps * bpc + 7) / 8;
  if (data.size() < stride * static_cast<size_t>(g.height)) {
    if (!filters.empty() && (filters.back() == "/DCTDecode" || filters.back() == "/DCT")) {
      size_t per = data.size() / (static_cast<size_t>(g.width) * g.height);
      if (per >= 1 && per <= 4 && per != static_cast<size_t>(comps)) {
        comps = static_cast<int>(per);
        cs = comps == 1 ? Colours{1, Colours::grey, {}} : comps == 3 ? Colours{3, Colours::rgb, {}} : Colours{4, Colours::cmyk, {}};
        stride = static_cast<size_t>(g.width) * comps;
      }
    }
    if (data.size() < stride * static_cast<size_t>(g.height)) fail("its data ends before its last row");
  }

  // Each component's samples mapped through the Decode array to 0..1.
  int maxSample = (1 << bpc) - 1;
  std::vector<double> dmin(comps, 0), dmax(comps, 1);
  if (cs.kind == Colours::indexed) dmax[0] = maxSample;
  if (mask) {
    // A mask's 0 samples paint (in the fill colour, black for a scan).
    dmin[0] = 0, dmax[0] = 1;
  }
  QOH decode = dict.getKey("/Decode");
  if (decode.isArray() && decode.getArrayNItems() >= 2 * comps) {
    for (int c = 0; c < comps; c++) {
      QOH lo = decode.getArrayItem(2 * c), hi = decode.getArrayItem(2 * c + 1);
      if (lo.isNumber() && hi.isNumber()) dmin[c] = lo.getNumericValue(), dmax[c] = hi.getNumericValue();
    }
  }
  auto value = [&](int c, unsigned s) { return dmin[c] + s * (dmax[c] - dmin[c]) / maxSample; };

  auto toGrey = [&](const double* v) -> double {
    switch (cs.kind) {
      case Colours::rgb: return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
      case Colours::cmyk: {
        double k = 1 - v[3];
        return 0.299 * (1 - v[0]) * k + 0.587 * (1 - v[1]) * k + 0.114 * (1 - v[2]) * k;
      }
      case Colours::ink: {
        double m = 0;
        for (int c = 0; c < comps; c++) m = std::max(m, v[c]);
        return 1 - m;
      }
      case Colours::indexed: {
        int i = std::clamp(static_cast<int>(std::lround(v[0])), 0, static_cast<int>(cs.palette.size()) - 1);
        return cs.palette.empty() ? 0 : cs.palette[i];
      }
      default: return v[0];
    }
  };

  g.px.resize(static_cast<size_t>(g.width) * g.height);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (comps == 1 && bpc <= 8) {
    // One component: every sample value's grey looked up once.
    std::vector<uint8_t> lut(maxSample + 1);
    for (int s = 0; s <= maxSample; s++) {
      double v[4] = {value(0, s)};  // sized for toGrey's widest reading
      lut[s] = static_cast<uint8_t>(std::clamp(std::lround(toGrey(v) * 255), 0L, 255L));
    }
    for (int y = 0; y < g.height; y++) {
      const unsigned char* row = bytes + stride * y;
      uint8_t* out = &g.px[static_cast<size_t>(y) * g.width];
      for (int x = 0; x < g.width; x++) {
        size_t bit = static_cast<size_t>(x) * bpc;
        unsigned s = (row[bit / 8] >> (8 - bpc - bit % 8)) & maxSample;
        out[x] = lut[s];
      }
    }
    return g;
  }
  double v[32];
  if (comps > 32) fail("it has too many colours");
  for (int y = 0; y < g.height; y++) {
    const unsigned char* row = bytes + stride * y;
    uint8_t* out = &g.px[static_cast<size_t>(y) * g.width];
    for (int x = 0; x < g.width; x++) {
      for (int c = 0; c < comps; c++) {
        size_t bit = (static_cast<size_t>(x) * comps + c) * bpc;
        unsigned s = bpc == 16   ? (row[bit / 8] << 8) | row[bit / 8 + 1]
                     : bpc == 8 ? row[bit / 8]
                                : (row[bit / 8] >> (8 - bpc - bit % 8)) & maxSample;
        v[c] = value(c, s);
      }
      out[x] = static_cast<uint8_t>(std::clamp(std::lround(toGrey(v) * 255), 0L, 255L));
    }
  }
  return g;
}

// ---- As the picture shows

// How a picture's pixels lie on the page as shown (y down, the page's
// /Rotate applied), to the nearest quarter turn: `across` when its rows run
// down the page, and each axis possibly reversed.
struct Shown {
  int w = 0, h = 0;  // the picture's own size
  bool across = false, flipX = false, flipY = false;
  Matrix ctm;
  int showW() const { return across ? h : w; }
  int showH() const { return across ? w : h; }

  // A point of the shown picture (pixels, corners at whole numbers) in user space.
  std::pair<double, double> toUser(double sx, double sy) const {
    // shown -> the picture's own pixels
    double px, py;
    if (!across) {
      px = flipX ? w - sx : sx;
      py = flipY ? h - sy : sy;
    } else {
      px = flipX ? w - sy : sy;
      py = flipY ? h - sx : sx;
    }
    return ctm.apply(px / w, 1 - py / h);
  }
};

Shown shownOf(const Matrix& ctm, int w, int h, int rotate) {
  // Directions of the picture's x and y (down its rows) on the shown page.
  auto onScreen = [&](double ux, double uy) {
    double r = rotate * std::acos(-1.0) / 180;  // <numbers> is not there for every compiler we build with
    double x = ux * std::cos(r) + uy * std::sin(r), y = -ux * std::sin(r) + uy * std::cos(r);
    return std::pair<double, double>{x, -y};
  };
  auto [xx, xy] = onScreen(ctm.a, ctm.b);
  auto [yx, yy] = onScreen(-ctm.c, -ctm.d);
  Shown s;
  s.w = w, s.h = h, s.ctm = ctm;
  s.across = std::abs(xy) > std::abs(xx);
  if (!s.across) {
    s.flipX = xx < 0;
    s.flipY = yy < 0;
  } else {
    s.flipX = xy < 0;
    s.flipY = yx < 0;
  }
  return s;
}

// A drawing of the page as a viewer shows it: the visible box (the crop box
// within the media box) turned by /Rotate, the drawing's rows top down. As
// a picture it lies upright on the shown page, placed by the matrix that
// maps its unit square onto that box.
Shown drawingShown(QPDFPageObjectHelper& page, int w, int h, int rotate) {
  auto box = [](QOH r) {
    std::array<double, 4> b{0, 0, 612, 792};
    if (r.isArray() && r.getArrayNItems() == 4) {
      for (int i = 0; i < 4; i++) b[i] = r.getArrayItem(i).isNumber() ? r.getArrayItem(i).getNumericValue() : 0;
      if (b[0] > b[2]) std::swap(b[0], b[2]);
      if (b[1] > b[3]) std::swap(b[1], b[3]);
    }
    return b;
  };
  auto media = box(page.getAttribute("/MediaBox", false));
  auto v = media;
  if (QOH crop = page.getAttribute("/CropBox", false); crop.isArray()) {
    auto c = box(crop);
    v = {std::max(c[0], media[0]), std::max(c[1], media[1]), std::min(c[2], media[2]), std::min(c[3], media[3])};
    if (v[2] <= v[0] || v[3] <= v[1]) v = media;
  }
  double x0 = v[0], y0 = v[1], x1 = v[2], y1 = v[3], W = x1 - x0, H = y1 - y0;
  Shown s;
  s.w = w, s.h = h;
  switch (rotate) {
    case 90: s.ctm = {0, H, -W, 0, x1, y0}; break;
    case 180: s.ctm = {-W, 0, 0, -H, x1, y1}; break;
    case 270: s.ctm = {0, -H, W, 0, x0, y1}; break;
    default: s.ctm = {W, 0, 0, H, x0, y0};
  }
  return s;
}

Picture showPicture(const Grey& g, const Shown& s) {
  Picture p;
  p.width = s.showW();
  p.height = s.showH();
  p.grey.resize(g.px.size());
  for (int py = 0; py < g.height; py++) {
    const uint8_t* row = &g.px[static_cast<size_t>(py) * g.width];
    for (int px = 0; px < g.width; px++) {
      int ax = s.flipX ? g.width - 1 - px : px;
      int ay = s.flipY ? g.height - 1 - py : py;
      int sx = s.across ? ay : ax, sy = s.across ? ax : ay;
      p.grey[static_cast<size_t>(sy) * p.width + sx] = row[px];
    }
  }
  return p;
}

// ---- The text layer

struct LayerWord {
  std::u16string text;
  Matrix tm;
};

std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) cp = c, n = 1;
    else if ((c >> 5) == 6) cp = c & 0x1f, n = 2;
    else if ((c >> 4) == 14) cp = c & 0x0f, n = 3;
    else if ((c >> 3) == 30) cp = c & 0x07, n = 4;
    else { i++; continue; }
    for (int k = 1; k < n; k++) cp = (cp << 6) | (i + k < s.size() ? (static_cast<unsigned char>(s[i + k]) & 0x3f) : 0);
    i += n;
    // One code a character (Identity-H codes are two bytes): outside the
    // basic plane the replacement character stands in.
    out += cp > 0xffff ? char16_t{0xfffd} : static_cast<char16_t>(cp);
  }
  return out;
}

constexpr double kAdvance = 0.5;  // each glyph's width at size 1 (/DW 500)

// Each word's run spans its box along the direction it reads in: its
// baseline from the box's bottom left to bottom right, its height up to the top.
void placeWords(const PictureText& text, const Picture& shown, const Shown& s, std::vector<LayerWord>& out) {
  int sw = shown.width, sh = shown.height;
  auto toShown = [&](double a, double b) -> std::pair<double, double> {
    switch (((text.turn % 4) + 4) % 4) {
      case 1: return {b, sh - a};
      case 2: return {sw - a, sh - b};
      case 3: return {sw - b, a};
      default: return {a, b};
    }
  };
  auto user = [&](double a, double b) {
    auto [x, y] = toShown(a, b);
    return s.toUser(x, y);
  };
  for (const auto& w : text.words) {
    std::u16string t = utf16(w.text);
    while (!t.empty() && t.back() == u' ') t.pop_back();
    if (t.empty() || w.x1 <= w.x0 || w.y1 <= w.y0) continue;
    auto [blx, bly] = user(w.x0, w.y1);
    auto [brx, bry] = user(w.x1, w.y1);
    auto [tlx, tly] = user(w.x0, w.y0);
    double width = kAdvance * static_cast<double>(t.size());
    Matrix tm{(brx - blx) / width, (bry - bly) / width, tlx - blx, tly - bly, blx, bly};
    // The space after a word (not after a line's last) falls in the gap
    // before the next, so that copied text keeps its words apart.
    if (!w.lineEnd) t += u' ';
    out.push_back({std::move(t), tm});
  }
}

std::string num(double v) {
  if (std::abs(v) < 1e-9) return "0";
  std::string s = fmt::format("{:.4f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string layerContent(const std::vector<LayerWord>& words, const std::string& font) {
  std::string c = "BT\n3 Tr\n" + font + " 1 Tf\n";
  static const char* hex = "0123456789ABCDEF";
  for (const auto& w : words) {
    const Matrix& m = w.tm;
    c += fmt::format("{} {} {} {} {} {} Tm <", num(m.a), num(m.b), num(m.c), num(m.d), num(m.e), num(m.f));
    for (char16_t ch : w.text) {
      c += hex[(ch >> 12) & 15];
      c += hex[(ch >> 8) & 15];
      c += hex[(ch >> 4) & 15];
      c += hex[ch & 15];
    }
    c += "> Tj\n";
  }
  c += "ET\n";
  return c;
}

std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 9) != Z_OK)
    fail("couldn't compress the text layer");
  out.resize(size);
  return out;
}

QOH flateStream(QPDF& q, const std::string& data, QOH dict = QOH::newDictionary()) {
  QOH s = QOH::newStream(&q);
  dict.replaceKey("/Filter", QOH::newName("/FlateDecode"));
  s.replaceStreamData(deflate(data), dict.getKey("/Filter"), QOH::newNull());
  for (auto& [k, v] : dict.ditems())
    if (k != "/Filter") s.getDict().replaceKey(k, v);
  return s;
}

// The invisible font, made once per document.
QOH layerFont(QPDF& q) {
  std::string ttf(reinterpret_cast<const char*>(kGlyphless), sizeof kGlyphless);
  QOH file = flateStream(q, ttf, QOH::parse(fmt::format("<< /Length1 {} >>", ttf.size())));
  // Every code shows glyph 1, the one empty glyph.
  std::string map;
  map.reserve(2 * 65536);
  for (int i = 0; i < 65536; i++) map += std::string("\x00\x01", 2);
  QOH cidMap = flateStream(q, map);
  QOH toUnicode = flateStream(q,
                              "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                              "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                              "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                              "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
                              "1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n"
                              "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
  QOH descriptor = q.makeIndirectObject(QOH::parse(
      "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 0 500 1000] /ItalicAngle 0"
      " /Ascent 1000 /Descent -1 /CapHeight 1000 /StemV 80 >>"));
  descriptor.replaceKey("/FontFile2", file);
  QOH cid = q.makeIndirectObject(QOH::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont"
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 >>"));
  cid.replaceKey("/FontDescriptor", descriptor);
  cid.replaceKey("/CIDToGIDMap", cidMap);
  QOH font = q.makeIndirectObject(
      QOH::parse("<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H >>"));
  font.replaceKey("/DescendantFonts", QOH::newArray({cid}));
  font.replaceKey("/ToUnicode", toUnicode);
  return font;
}

// Adds the layer to a page: its own streams around it wrapped in q ... Q
// (two small streams shared by every page), the font among its resources.
// Resources the page refers to (and may share) are copied before the font
// goes in; direct ones are the page's own and take it in place. qpdf takes
// apart the direct objects of a value it replaces, which a copy would share.
void addLayer(QPDF& q, QPDFPageObjectHelper& page, const std::vector<LayerWord>& words, QOH font, QOH open,
              QOH close) {
  // A dictionary the holder can change as its own: a new one when missing,
  // a copy when it is referred to.
  auto own = [](QOH holder, const char* key, QOH value) {
    if (value.isDictionary() && !value.isIndirect()) return value;
    value = value.isDictionary() ? value.shallowCopy() : QOH::newDictionary();
    holder.replaceKey(key, value);
    return value;
  };
  QOH p = page.getObjectHandle();
  QOH res = own(p, "/Resources", page.getAttribute("/Resources", false));
  QOH fonts = own(res, "/Font", res.getKey("/Font"));
  std::string name = "/OcrText";
  for (int i = 1; fonts.hasKey(name); i++) name = fmt::format("/OcrText{}", i);
  fonts.replaceKey(name, font);

  QOH contents = p.getKey("/Contents");
  QOH all = QOH::newArray();
  all.appendItem(open);
  if (contents.isArray()) {
    for (auto& item : contents.aitems()) all.appendItem(item);
  } else if (contents.isStream()) {
    all.appendItem(contents);
  }
  all.appendItem(close);
  all.appendItem(flateStream(q, layerContent(words, name)));
  p.replaceKey("/Contents", all);
}

// ---- Reading in parallel

struct Job {
  int page = 0;  // index
  Picture picture;
  Shown shown;
};

struct PageState {
  int pending = 0;
  bool reading = false;
  int turn = 0;
  int64_t turnArea = -1;  // the largest picture decides which way is up
  std::vector<LayerWord> words;
};

std::string pageList(const std::vector<int>& pages) {
  std::string s;
  for (int p : pages) s += (s.empty() ? "" : ", ") + std::to_string(p);
  return s;
}

// A signature field with a value, or the form's flag that signatures exist.
bool hasSignature(QPDF& q) {
  QOH form = q.getRoot().getKey("/AcroForm");
  if (!form.isDictionary()) return false;
  QOH flags = form.getKey("/SigFlags");
  if (flags.isInteger() && (flags.getIntValue() & 1)) return true;
  QOH fields = form.getKey("/Fields");
  if (!fields.isArray()) return false;
  std::vector<QOH> todo = fields.getArrayAsVector();
  for (size_t i = 0; i < todo.size() && i < 10000; i++) {
    QOH f = todo[i];
    if (!f.isDictionary()) continue;
    if (nameOr(f.getKey("/FT")) == "/Sig" && !f.getKey("/V").isNull()) return true;
    QOH kids = f.getKey("/Kids");
    if (kids.isArray())
      for (auto& k : kids.aitems()) todo.push_back(k);
  }
  return false;
}

}  // namespace

Result<std::vector<int>> pagesToDraw(const Ctx& ctx, const std::string& in, const std::string& password,
                                     PdfDoc doc) {
  std::vector<int> wanted;
  auto st = pdfio::guarded(ctx, [&] {
    if (!doc) doc = pdfio::openDoc(in, ctx, password);
    QPDFPageDocumentHelper pdh(*doc);
    pdh.pushInheritedAttributesToPage();
    auto pages = pdh.getAllPages();
    for (size_t i = 0; i < pages.size(); i++) {
      pdfio::checkCtx(ctx);
      if (analysePage(pages[i]).wantsDrawing()) wanted.push_back(static_cast<int>(i) + 1);
    }
  });
  if (!st) return st.error();
  return wanted;
}

Status searchablePDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                     PdfDoc doc, const SearchableOptions& options, const PictureReader& reader,
                     const std::function<void(int, int)>& progress, SearchableCount* count) {
  SearchableCount local;
  SearchableCount& n = count ? *count : local;
  return pdfio::guarded(ctx, [&] {
    if (!doc) doc = pdfio::openDoc(in, ctx, password);
    QPDF& q = *doc;
    n.signedDoc = hasSignature(q);
    QPDFPageDocumentHelper pdh(q);
    pdh.pushInheritedAttributesToPage();
    auto pages = pdh.getAllPages();

    for (const auto& [number, drawing] : options.drawn)
      if (number < 1 || static_cast<size_t>(number) > pages.size())
        fail(fmt::format("the drawing {} is of page {}, but the file has {} page{}", quote(drawing.name), number,
                         pages.size(), pages.size() == 1 ? "" : "s"));

    // Which pages to read, and their pictures (or their drawings).
    std::vector<Survey> surveys(pages.size());
    std::vector<const Drawing*> drawings(pages.size(), nullptr);
    std::vector<int> toRead;
    std::map<std::string, std::vector<int>> unreadable;  // kind -> pages
    for (size_t i = 0; i < pages.size(); i++) {
      pdfio::checkCtx(ctx);
      Analysis a = analysePage(pages[i]);
      surveys[i] = std::move(a.survey);
      Survey& s = surveys[i];
      if (s.text) {
        n.hadText++;
        continue;
      }
      if (auto d = options.drawn.find(static_cast<int>(i) + 1); d != options.drawn.end()) {
        drawings[i] = &d->second;
        toRead.push_back(static_cast<int>(i));
        continue;
      }
      for (const auto& kind : a.unreadable) unreadable[kind].push_back(static_cast<int>(i) + 1);
      for (auto& pl : s.pictures) {
        QOH d = pl.image.getDict();
        int w = intOf(d, "/Width", 0), h = intOf(d, "/Height", 0);
        if (static_cast<double>(w) * h > options.maxPixels)
          fail(fmt::format("the picture on page {} is {}×{} pixels, which is too large to read. The limit is {:.0f} "
                           "megapixels",
                           i + 1, w, h, options.maxPixels / 1e6));
      }
      if (s.pictures.empty()) {
        // A page of pictures that can't be decoded is named by the remark below.
        if (a.unreadable.empty()) n.noPicture++;
        continue;
      }
      toRead.push_back(static_cast<int>(i));
    }
    for (auto& [kind, at] : unreadable)
      n.remarks.push_back(fmt::format("{} pictures weren't read (page{} {})", kind, at.size() == 1 ? "" : "s",
                                      pageList(at)));

    // Pictures are decoded here, one at a time (the document is not shared
    // between threads), and read by the workers; a few wait at most.
    auto run = Context::withTimeout(ctx, std::chrono::hours(24));
    std::mutex mu;
    std::condition_variable changed;
    std::deque<Job> queue;
    std::vector<PageState> state(pages.size());
    std::optional<Error> failed;
    int done = 0, total = static_cast<int>(toRead.size()), reported = -1;
    bool closing = false;
    int workers = std::max(1, std::min(options.workers, total));
    size_t most = static_cast<size_t>(workers);

    auto work = [&](int worker) {
      for (;;) {
        Job job;
        {
          std::unique_lock lock(mu);
          changed.wait(lock, [&] { return closing || !queue.empty(); });
          if (queue.empty()) return;
          job = std::move(queue.front());
          queue.pop_front();
          changed.notify_all();
        }
        Result<PictureText> text = failed ? Result<PictureText>(Error("stopped")) : reader(run, worker, job.picture);
        std::vector<LayerWord> words;
        if (text) placeWords(*text, job.picture, job.shown, words);
        std::lock_guard lock(mu);
        PageState& ps = state[job.page];
        if (!text && !failed) {
          failed = errorf("page {}: {}", job.page + 1, text.error().text());
          run->cancel();
        }
        if (text) {
          int64_t area = static_cast<int64_t>(job.picture.width) * job.picture.height;
          if (area > ps.turnArea) ps.turnArea = area, ps.turn = text->turn;
          for (auto& w : words) ps.words.push_back(std::move(w));
        }
        if (--ps.pending == 0) done++;
        changed.notify_all();
      }
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; w++) threads.emplace_back(work, w);
    auto finish = [&] {
      {
        std::lock_guard lock(mu);
        closing = true;
      }
      changed.notify_all();
      for (auto& t : threads) t.join();
      threads.clear();
    };
    // Reported from this thread only: the caller's progress need not be thread-safe.
    auto report = [&](std::unique_lock<std::mutex>& lock) {
      if (done == reported) return;
      reported = done;
      lock.unlock();
      progress(reported, total);
      lock.lock();
    };
    // Hands a job to the workers once few wait; false when reading failed.
    auto enqueue = [&](Job job) {
      std::unique_lock lock(mu);
      report(lock);
      changed.wait(lock, [&] { return queue.size() < most || failed; });
      if (failed) return false;
      queue.push_back(std::move(job));
      changed.notify_all();
      return true;
    };
    // The resolution of a picture `pixels` wide over `points` on the page.
    auto dpiOf = [](int pixels, double points) {
      return points > 0 ? std::clamp(static_cast<int>(std::lround(pixels * 72 / points)), 70, 2400) : 300;
    };
    try {
      for (int i : toRead) {
        Survey& s = surveys[i];
        int rotate = 0;
        QOH r = pages[i].getAttribute("/Rotate", false);
        if (r.isNumber()) rotate = ((static_cast<int>(r.getNumericValue()) % 360) + 360) % 360;
        rotate = (rotate + 45) / 90 * 90 % 360;
        {
          std::lock_guard lock(mu);
          state[i].pending = drawings[i] ? 1 : static_cast<int>(s.pictures.size());
        }
        if (const Drawing* d = drawings[i]) {
          pdfio::checkCtx(ctx);
          auto picture = d->load();
          if (!picture) fail(picture.error().text());
          Job job;
          job.page = i;
          job.shown = drawingShown(pages[i], picture->width, picture->height, rotate);
          job.picture = std::move(*picture);
          double across = std::hypot(job.shown.ctm.a, job.shown.ctm.b);
          job.picture.dpi = dpiOf(job.picture.width, across);
          if (!enqueue(std::move(job))) break;
          continue;
        }
        for (auto& pl : s.pictures) {
          pdfio::checkCtx(ctx);
          Grey g;
          try {
            g = decodePicture(pl.image);
          } catch (const pdfio::Stopped&) {
            throw;
          } catch (const std::exception& e) {
            if (ctx->done()) throw;
            fail(fmt::format("the picture on page {} is damaged: {}", i + 1, e.what()));
          }
          Job job;
          job.page = i;
          job.shown = shownOf(pl.ctm, g.width, g.height, rotate);
          job.picture = showPicture(g, job.shown);
          double across = std::hypot(job.shown.across ? pl.ctm.c : pl.ctm.a, job.shown.across ? pl.ctm.d : pl.ctm.b);
          job.picture.dpi = dpiOf(job.picture.width, across);
          if (!enqueue(std::move(job))) break;
        }
        std::unique_lock lock(mu);
        if (failed) break;
      }
      {
        std::unique_lock lock(mu);
        while (done < total && !failed && !ctx->done()) {
          report(lock);
          changed.wait_for(lock, std::chrono::milliseconds(200));
        }
        report(lock);
      }
    } catch (...) {
      {
        std::lock_guard lock(mu);
        if (!failed) failed = Error("stopped");
      }
      run->cancel();
      finish();
      throw;
    }
    finish();
    pdfio::checkCtx(ctx);
    if (failed) throw std::runtime_error(failed->text());

    QOH font;
    QOH open = QOH::newStream(&q, "q\n"), close = QOH::newStream(&q, "Q\n");
    for (int i : toRead) {
      pdfio::checkCtx(ctx);
      PageState& ps = state[i];
      n.read++;
      if (options.upright && ps.turn % 4 != 0) {
        QOH page = pages[i].getObjectHandle();
        QOH r = pages[i].getAttribute("/Rotate", false);
        int was = r.isNumber() ? static_cast<int>(r.getNumericValue()) : 0;
        page.replaceKey("/Rotate", QOH::newInteger((((was + 90 * ps.turn) % 360) + 360) % 360));
        n.turned++;
      }
      if (ps.words.empty()) continue;
      if (!font.isInitialized()) font = layerFont(q);
      addLayer(q, pages[i], ps.words, font, open, close);
      std::vector<LayerWord>().swap(ps.words);
    }
    pdfio::write(q, out, pdfio::Write::untouched, ctx);
  });
}

}  // namespace pv
