// Font subsetting for documents made of a few pages of a larger one.
//
// Which glyphs a page can show is read from its content: the text operators
// of the page and of the forms it draws, with the font in effect at each.
// Codes become glyph IDs the ways viewers map them, and every way is kept
// (cmap subtables, glyph names, codes taken as glyph IDs), so that whichever
// route a viewer takes leads to a glyph that is still there. Glyph IDs, the
// glyph count, cmap and post stay as they were; only outlines nobody can
// reach are emptied.
//
// Whether every use of a font was seen is decided by walking the whole
// document: a font program reachable other than through the font resources
// of content that was read (an annotation's appearance, a pattern, a
// graphics state, form field defaults) is left whole.
#include "pdf/subset.h"

#include <hb.h>

#include <map>
#include <optional>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "pdf/content_lexer.h"
#include "pdf/font_names.h"
#include "pdf/glyf_cut.h"
#include "pdf/qpdf_io.h"

namespace pv {

namespace {

using QOH = QPDFObjectHandle;

constexpr uint64_t kMaxContentStream = uint64_t{64} << 20;  // decoded, per page or form
constexpr uint64_t kMaxContentTotal = uint64_t{256} << 20;  // decoded, per document (bounds what nested forms hold)
constexpr uint64_t kMaxFontProgram = uint64_t{48} << 20;
constexpr uint64_t kMaxCidMap = uint64_t{2} << 17;  // 65536 two-byte entries
constexpr int kMaxFormDepth = 12;
constexpr size_t kMaxSaveDepth = 4096;

// Thrown when the fonts' use cannot be told for sure: every font stays whole.
struct Unsure {};
struct TooBig {};

// Collects decoded stream data up to a cap. qpdf catches what a pipeline
// throws while decoding, so the sink also remembers that the cap was hit.
class Capture : public Pipeline {
 public:
  Capture(const Ctx& ctx, std::string& out, uint64_t cap)
      : Pipeline("pagevane capture", nullptr), ctx_(ctx), out_(out), cap_(cap) {}
  void write(const unsigned char* data, size_t len) override {
    pdfio::checkCtx(ctx_);
    if (out_.size() + len > cap_) {
      exceeded = true;
      throw TooBig();
    }
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool exceeded = false;

 private:
  const Ctx& ctx_;
  std::string& out_;
  uint64_t cap_;
};

// Appends the decoded data of a stream; false when it does not decode or is too big.
bool decode(const Ctx& ctx, QOH stream, std::string& out, uint64_t cap) {
  if (!stream.isStream()) return false;
  Capture sink(ctx, out, cap);
  bool done = false;
  try {
    done = stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized, true, false);
  } catch (const TooBig&) {
    return false;
  } catch (const pdfio::Stopped&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
  pdfio::checkCtx(ctx);
  return done && !sink.exceeded;
}

enum class Kind { simple, cid };

// One font dictionary that content selects with Tf.
struct FontUse {
  Kind kind = Kind::simple;
  QOH dict;
  QOH file;  // the FontFile2 stream
  std::set<uint32_t> codes;  // byte codes of a simple font, CIDs of a CID font
  bool vertical = false;
  bool odd = false;  // a string of odd length shown with a two-byte encoding
};

// cmap subtables a viewer may consult for a simple TrueType font.
class Cmap {
 public:
  struct Sub {
    uint16_t platform, encoding;
    const uint8_t* p;  // the subtable
    size_t len;        // bytes from p to the end of the table
  };

  // False when a subtable viewers use has a format this code does not read.
  bool load(hb_blob_t* blob) {
    unsigned n = 0;
    const char* d = hb_blob_get_data(blob, &n);
    data_ = reinterpret_cast<const uint8_t*>(d);
    size_ = n;
    if (size_ < 4) return true;
    unsigned count = u16(2);
    for (unsigned i = 0; i < count; i++) {
      size_t rec = 4 + size_t{i} * 8;
      if (rec + 8 > size_) return false;
      uint16_t pl = u16(rec), enc = u16(rec + 2);
      uint32_t off = u32(rec + 4);
      bool used = (pl == 3 && (enc == 0 || enc == 1 || enc == 10)) || (pl == 1 && enc == 0) || pl == 0;
      if (!used) continue;
      if (off + size_t{2} > size_) return false;
      uint16_t format = u16(off);
      if (format != 0 && format != 4 && format != 6 && format != 12) {
        if (pl == 0 && (format == 14 || format == 13)) continue;  // variation sequences, last resort
        return false;
      }
      subs_.push_back({pl, enc, data_ + off, size_ - off});
    }
    return true;
  }

  // Glyphs for `cp` in the subtables of the given platform/encoding kind.
  enum Which { symbol, unicode, mac };
  void lookup(Which w, uint32_t cp, std::vector<uint32_t>& out) const {
    for (auto& s : subs_) {
      bool match = (w == symbol && s.platform == 3 && s.encoding == 0) ||
                   (w == unicode && (s.platform == 0 || (s.platform == 3 && s.encoding != 0))) ||
                   (w == mac && s.platform == 1);
      if (!match) continue;
      uint32_t g = find(s, cp);
      if (g) out.push_back(g);
    }
  }

 private:
  static uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
  static uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  uint16_t u16(size_t at) const { return be16(data_ + at); }
  uint32_t u32(size_t at) const { return be32(data_ + at); }

  static uint32_t find(const Sub& s, uint32_t cp) {
    const uint8_t* p = s.p;
    size_t len = s.len;
    switch (be16(p)) {
      case 0:
        return cp < 256 && len >= 6 + 256 ? p[6 + cp] : 0;
      case 6: {
        if (len < 10) return 0;
        uint32_t first = be16(p + 6), count = be16(p + 8);
        if (cp < first || cp - first >= count || 10 + (cp - first) * 2 + 2 > len) return 0;
        return be16(p + 10 + (cp - first) * 2);
      }
      case 4: {
        if (cp > 0xFFFF || len < 14) return 0;
        size_t segs = be16(p + 6) / 2;
        size_t ends = 14, starts = ends + segs * 2 + 2, deltas = starts + segs * 2, ranges = deltas + segs * 2;
        if (ranges + segs * 2 > len) return 0;
        for (size_t i = 0; i < segs; i++) {
          uint32_t end = be16(p + ends + i * 2);
          if (cp > end) continue;
          uint32_t start = be16(p + starts + i * 2);
          if (cp < start) return 0;
          uint16_t delta = be16(p + deltas + i * 2);
          uint16_t ro = be16(p + ranges + i * 2);
          if (ro == 0) return static_cast<uint16_t>(cp + delta);
          size_t at = ranges + i * 2 + ro + (cp - start) * 2;
          if (at + 2 > len) return 0;
          uint16_t g = be16(p + at);
          return g == 0 ? 0 : static_cast<uint16_t>(g + delta);
        }
        return 0;
      }
      case 12: {
        if (len < 16) return 0;
        uint64_t groups = be32(p + 12);
        if (16 + groups * 12 > len) return 0;
        for (uint64_t i = 0; i < groups; i++) {
          const uint8_t* g = p + 16 + i * 12;
          uint32_t start = be32(g), end = be32(g + 4);
          if (cp >= start && cp <= end) return be32(g + 8) + (cp - start);
        }
        return 0;
      }
    }
    return 0;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::vector<Sub> subs_;
};

struct HbFree {
  void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
  void operator()(hb_face_t* f) const { hb_face_destroy(f); }
  void operator()(hb_font_t* f) const { hb_font_destroy(f); }
};
template <typename T>
using HbPtr = std::unique_ptr<T, HbFree>;

// The glyphs a simple TrueType font can show for the codes it was given;
// false when a code's glyph cannot be told.
bool simpleGlyphs(const FontUse& f, hb_face_t* face, unsigned numGlyphs, std::set<uint32_t>& glyphs) {
  using fontnames::Base;
  Base base = Base::standard;
  std::map<uint32_t, std::string> diffs;
  QOH dict = f.dict;
  QOH enc = dict.getKey("/Encoding");
  auto baseOf = [&](QOH name) {
    if (name.isNull()) return true;
    if (name.isNameAndEquals("/WinAnsiEncoding")) base = Base::winAnsi;
    else if (name.isNameAndEquals("/MacRomanEncoding")) base = Base::macRoman;
    else if (name.isNameAndEquals("/StandardEncoding")) base = Base::standard;
    else return false;
    return true;
  };
  if (enc.isDictionary()) {
    if (!baseOf(enc.getKey("/BaseEncoding"))) return false;
    QOH d = enc.getKey("/Differences");
    if (d.isArray()) {
      int64_t code = -1;
      for (auto& item : d.aitems()) {
        if (item.isInteger()) {
          code = item.getIntValue();
        } else if (item.isName()) {
          if (code >= 0 && code < 256) diffs[static_cast<uint32_t>(code)] = item.getName().substr(1);
          if (code >= 0) code++;
        } else {
          return false;
        }
      }
    } else if (!d.isNull()) {
      return false;
    }
  } else if (!baseOf(enc)) {
    return false;
  }

  HbPtr<hb_blob_t> cmapBlob(hb_face_reference_table(face, HB_TAG('c', 'm', 'a', 'p')));
  Cmap cmap;
  if (!cmap.load(cmapBlob.get())) return false;
  HbPtr<hb_font_t> font(hb_font_create(face));

  std::vector<uint32_t> found;
  for (uint32_t c : f.codes) {
    found.clear();
    // Symbolic fonts: the code itself, alone or in the private-use rows.
    for (uint32_t row : {0u, 0xF000u, 0xF100u, 0xF200u}) cmap.lookup(Cmap::symbol, row + c, found);
    cmap.lookup(Cmap::mac, c, found);
    cmap.lookup(Cmap::unicode, c, found);
    cmap.lookup(Cmap::unicode, 0xF000 + c, found);
    found.push_back(c);
    // Through the glyph name of the code.
    auto it = diffs.find(c);
    std::string name = it != diffs.end() ? it->second : std::string(fontnames::nameOf(base, static_cast<unsigned char>(c)));
    if (!name.empty() && name != ".notdef") {
      auto us = fontnames::unicodesOf(name);
      if (us.empty()) return false;
      for (uint32_t u : us) {
        cmap.lookup(Cmap::unicode, u, found);
        cmap.lookup(Cmap::symbol, u, found);
      }
      int mc = fontnames::macCodeOf(name);
      if (mc >= 0) cmap.lookup(Cmap::mac, static_cast<uint32_t>(mc), found);
      hb_codepoint_t g = 0;
      if (hb_font_get_glyph_from_name(font.get(), name.data(), static_cast<int>(name.size()), &g)) found.push_back(g);
    }
    for (uint32_t g : found)
      if (g < numGlyphs) glyphs.insert(g);
  }
  return true;
}

// The glyphs of a CID font with an Identity encoding: each CID through the
// CIDToGIDMap, and the CID itself (what viewers use when the map is unusable).
bool cidGlyphs(const Ctx& ctx, const FontUse& f, unsigned numGlyphs, std::set<uint32_t>& glyphs) {
  if (f.odd) return false;
  QOH dict = f.dict;
  QOH cidFont = dict.getKey("/DescendantFonts").getArrayItem(0);
  QOH map = cidFont.getKey("/CIDToGIDMap");
  std::string m;
  if (map.isStream() && !decode(ctx, map, m, kMaxCidMap)) return false;
  for (uint32_t cid : f.codes) {
    if (cid < numGlyphs) glyphs.insert(cid);
    if (size_t{cid} * 2 + 1 < m.size()) {
      uint32_t g = static_cast<uint8_t>(m[cid * 2]) << 8 | static_cast<uint8_t>(m[cid * 2 + 1]);
      if (g < numGlyphs) glyphs.insert(g);
    }
  }
  return true;
}

using content::Tok;

// Every font program that content uses, and whether all its uses were seen.
class Survey {
 public:
  // `decoded`: page content already decoded, by page.
  Survey(QPDF& doc, const Ctx& ctx, std::map<QPDFObjGen, std::string>* decoded)
      : doc_(doc), ctx_(ctx), decoded_(decoded) {}

  void run() {
    for (auto& page : QPDFPageDocumentHelper(doc_).getAllPages()) {
      pdfio::checkCtx(ctx_);
      QOH p = page.getObjectHandle();
      std::string data;
      if (!takeDecoded(p.getObjGen(), data)) {
        QOH c = p.getKey("/Contents");
        std::vector<QOH> streams = c.isArray() ? c.getArrayAsVector() : std::vector<QOH>{c};
        for (auto& s : streams) {
          if (s.isNull()) continue;
          if (!decode(ctx_, s, data, kMaxContentStream - std::min(kMaxContentStream, data.size()))) throw Unsure();
          data += '\n';
        }
      }
      scanned_.insert(p.getObjGen());
      scan(data, p.getKey("/Resources"), nullptr, 0);
    }
    walk();
  }

  std::map<QPDFObjGen, FontUse>& fonts() { return fonts_; }
  bool reachedElsewhere(QPDFObjGen file) const { return elsewhere_.count(file) > 0; }

 private:
  // A page's content as the caller decoded it already, if it did.
  bool takeDecoded(QPDFObjGen page, std::string& data) {
    if (!decoded_) return false;
    auto it = decoded_->find(page);
    if (it == decoded_->end() || it->second.size() > kMaxContentStream) return false;
    data = std::move(it->second);
    decoded_->erase(it);
    return true;
  }

  // The tracked font for a font dictionary, or null when it is not one we subset.
  FontUse* classify(QOH dict) {
    if (!dict.isDictionary() || !dict.isIndirect()) return nullptr;
    auto og = dict.getObjGen();
    if (auto it = fonts_.find(og); it != fonts_.end()) return &it->second;
    if (untracked_.count(og)) return nullptr;
    FontUse f;
    f.dict = dict;
    QOH sub = dict.getKey("/Subtype");
    if (sub.isNameAndEquals("/TrueType")) {
      f.kind = Kind::simple;
      f.file = dict.getKey("/FontDescriptor").getKey("/FontFile2");
    } else if (sub.isNameAndEquals("/Type0")) {
      f.kind = Kind::cid;
      QOH enc = dict.getKey("/Encoding");
      QOH kids = dict.getKey("/DescendantFonts");
      QOH cidFont = kids.isArray() && kids.getArrayNItems() == 1 ? kids.getArrayItem(0) : QOH::newNull();
      QOH map = cidFont.getKey("/CIDToGIDMap");
      bool mapOk = map.isNull() || map.isNameAndEquals("/Identity") || map.isStream();
      if ((enc.isNameAndEquals("/Identity-H") || enc.isNameAndEquals("/Identity-V")) &&
          cidFont.getKey("/Subtype").isNameAndEquals("/CIDFontType2") && mapOk) {
        f.file = cidFont.getKey("/FontDescriptor").getKey("/FontFile2");
        f.vertical = enc.isNameAndEquals("/Identity-V");
      }
    }
    if (!f.file.isStream() || !f.file.isIndirect()) {
      untracked_.insert(og);
      return nullptr;
    }
    return &fonts_.emplace(og, std::move(f)).first->second;
  }

  // What the text operators of one content stream show, read token by token.
  class Reader {
   public:
    Reader(Survey& survey, QOH resources, FontUse* font, int depth)
        : survey_(survey), resources_(resources), font_(font), depth_(depth) {}

    // A token that is not an operator.
    void operand(Tok t, std::string_view value) {
      switch (t) {
        case Tok::arrayOpen:
          arrays_++;
          return;
        case Tok::arrayClose:
          if (arrays_ > 0) arrays_--;
          return;
        case Tok::dictOpen:
          dicts_++;
          return;
        case Tok::dictClose:
          if (dicts_ > 0) dicts_--;
          return;
        default:
          if (arrays_ > 0) {
            if (t == Tok::string) keep(arrayStrings_, nArrayStrings_, value);
          } else if (dicts_ == 0 && nOperands_ < kMaxOperands) {
            // Only names and strings are ever read back (Tf, Tj, Do).
            operandKinds_[nOperands_] = t;
            if (t == Tok::name || t == Tok::string) operands_[nOperands_].assign(value);
            nOperands_++;
          }
      }
    }

    // An operator other than BI (whose image data the caller skips).
    void operate(std::string_view op) {
      if (arrays_ > 0 || dicts_ > 0) throw Unsure();  // an operator inside an operand
      auto lastIs = [&](Tok t) { return nOperands_ > 0 && operandKinds_[nOperands_ - 1] == t; };
      if (op == "q") {
        if (saved_.size() >= kMaxSaveDepth) throw Unsure();
        saved_.push_back(font_);
      } else if (op == "Q") {
        if (!saved_.empty()) {
          font_ = saved_.back();
          saved_.pop_back();
        }
      } else if (op == "Tf") {
        font_ = nullptr;
        if (nOperands_ >= 2 && operandKinds_[nOperands_ - 2] == Tok::name) {
          QOH fonts = resources_.isDictionary() ? resources_.getKey("/Font") : QOH::newNull();
          if (fonts.isDictionary()) font_ = survey_.classify(fonts.getKey(operands_[nOperands_ - 2]));
        }
      } else if (op == "Tj" || op == "'" || op == "\"") {
        if (lastIs(Tok::string)) show(operands_[nOperands_ - 1]);
      } else if (op == "TJ") {
        for (size_t k = 0; k < nArrayStrings_; k++) show(arrayStrings_[k]);
      } else if (op == "Do") {
        if (lastIs(Tok::name)) {
          QOH xobjs = resources_.isDictionary() ? resources_.getKey("/XObject") : QOH::newNull();
          QOH x = xobjs.isDictionary() ? xobjs.getKey(operands_[nOperands_ - 1]) : QOH::newNull();
          if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
            survey_.form(x, resources_, font_, depth_);
        }
      }
      nOperands_ = 0;
      nArrayStrings_ = 0;
    }

   private:
    void show(const std::string& s) {
      if (!font_) return;
      if (font_->kind == Kind::simple) {
        for (unsigned char ch : s) font_->codes.insert(ch);
      } else {
        if (s.size() % 2) font_->odd = true;
        for (size_t i = 0; i + 1 < s.size(); i += 2)
          font_->codes.insert(static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << 8 |
                              static_cast<unsigned char>(s[i + 1]));
      }
    }

    // Stores value in the next slot, reusing the slots' memory from
    // operator to operator.
    static void keep(std::vector<std::string>& slots, size_t& used, std::string_view value) {
      if (used == slots.size()) slots.emplace_back();
      slots[used++].assign(value);
    }

    static constexpr size_t kMaxOperands = 16;
    Survey& survey_;
    QOH resources_;
    FontUse* font_;
    int depth_;
    std::vector<FontUse*> saved_;
    std::string operands_[kMaxOperands];  // the first operands, with their kinds
    Tok operandKinds_[kMaxOperands] = {};
    size_t nOperands_ = 0;
    std::vector<std::string> arrayStrings_;  // strings inside [ ] (for TJ)
    size_t nArrayStrings_ = 0;
    int arrays_ = 0, dicts_ = 0;
  };
  // Reads the text operators of one content stream. `font` is the font in
  // effect where it starts (forms inherit the caller's).
  void scan(const std::string& data, QOH resources, FontUse* font, int depth) {
    total_ += data.size();
    if (total_ > kMaxContentTotal) throw Unsure();
    // Regular content is read by our own lexer. Where it is unsure of
    // something (inline images, escapes in names, odd bytes), qpdf's
    // tokenizer reads the whole stream again with a fresh reader: what the
    // first reading noted so far (codes shown, forms read) is what the second
    // notes for the same tokens, so nothing is counted that should not be.
    {
      Reader reader(*this, resources, font, depth);
      std::string str;
      size_t steps = 0;
      bool lexed = content::lex(data, str, [&](Tok kind, std::string_view text) {
        if (kind == Tok::oddNumber) return false;  // qpdf's tokenizer decides
        if ((++steps & 4095) == 0) pdfio::checkCtx(ctx_);
        if (kind == Tok::word) reader.operate(text);
        else reader.operand(kind, text);
        return true;
      });
      if (lexed) return;
    }
    Reader reader(*this, resources, font, depth);
    Buffer buf(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), data.size());
    auto input = std::make_shared<BufferInputSource>("content", &buf);
    QPDFTokenizer tok;
    tok.allowEOF();
    size_t steps = 0;
    for (;;) {
      if ((++steps & 4095) == 0) pdfio::checkCtx(ctx_);
      auto t = tok.readToken(input, "content", true);
      switch (t.getType()) {
        case QPDFTokenizer::tt_eof:
          return;
        case QPDFTokenizer::tt_bad:
          throw Unsure();
        case QPDFTokenizer::tt_array_open:
          reader.operand(Tok::arrayOpen, {});
          continue;
        case QPDFTokenizer::tt_array_close:
          reader.operand(Tok::arrayClose, {});
          continue;
        case QPDFTokenizer::tt_dict_open:
          reader.operand(Tok::dictOpen, {});
          continue;
        case QPDFTokenizer::tt_dict_close:
          reader.operand(Tok::dictClose, {});
          continue;
        case QPDFTokenizer::tt_name:
          reader.operand(Tok::name, t.getValue());
          continue;
        case QPDFTokenizer::tt_string:
          reader.operand(Tok::string, t.getValue());
          continue;
        case QPDFTokenizer::tt_word:
          break;
        default:
          reader.operand(Tok::other, t.getValue());
          continue;
      }
      if (t.getValue() != "BI") {
        reader.operate(t.getValue());
        continue;
      }
      // The image's parameters, then ID and its data: skip to EI.
      for (;;) {
        auto p = tok.readToken(input, "content", true);
        if (p.getType() == QPDFTokenizer::tt_eof || p.getType() == QPDFTokenizer::tt_bad) throw Unsure();
        if (p.getType() == QPDFTokenizer::tt_word && p.getValue() == "ID") break;
      }
      char ch;
      input->read(&ch, 1);
      tok.expectInlineImage(input);
      if (tok.readToken(input, "content", true).getType() != QPDFTokenizer::tt_inline_image) throw Unsure();
      reader.operate("BI");
    }
  }

  void form(QOH x, QOH callerResources, FontUse* font, int depth) {
    if (depth >= kMaxFormDepth) throw Unsure();
    QOH res = x.getDict().getKey("/Resources");
    bool own = res.isDictionary();
    if (!own) res = callerResources;
    // The same form drawn again in the same state shows the same glyphs.
    auto key = std::make_tuple(x.getObjGen(), font, own ? QPDFObjGen() : (res.isIndirect() ? res.getObjGen() : QPDFObjGen(-1, 0)));
    if (!own && !res.isIndirect() && res.isDictionary()) {
      // Direct inherited resources have no identity to remember: scan again.
    } else if (!formsDone_.insert(key).second) {
      return;
    }
    std::string data;
    if (!decode(ctx_, x, data, kMaxContentStream)) throw Unsure();
    scanned_.insert(x.getObjGen());
    scan(data, res, font, depth + 1);
  }

  // Finds font programs that something other than read content can reach.
  // Dictionaries and arrays are read as copies of their items: qpdf's item
  // iterators look every key up again, and arrays of numbers are many.
  void walk() {
    std::set<QPDFObjGen> files;
    for (auto& [og, f] : fonts_) files.insert(f.file.getObjGen());
    struct Item {
      QOH o;
      bool resources;  // the resources of read content: its fonts were accounted for
    };
    std::vector<Item> todo{{doc_.getTrailer(), false}};
    std::set<QPDFObjGen> seen, seenRes;
    size_t steps = 0;
    while (!todo.empty()) {
      Item it = todo.back();
      todo.pop_back();
      if ((++steps & 1023) == 0) pdfio::checkCtx(ctx_);
      QOH o = it.o;
      if (it.resources) {
        if (!o.isDictionary()) continue;
        if (o.isIndirect() && (seen.count(o.getObjGen()) || !seenRes.insert(o.getObjGen()).second)) continue;
        for (auto& [k, v] : o.getDictAsMap()) {
          if (k != "/Font") {
            todo.push_back({v, false});
            continue;
          }
          if (!v.isDictionary()) continue;
          for (auto& [name, f] : v.getDictAsMap())
            if (!classify(f)) todo.push_back({f, false});
        }
        continue;
      }
      bool read = false;
      if (o.isIndirect()) {
        auto og = o.getObjGen();
        if (!seen.insert(og).second) continue;
        if (files.count(og)) elsewhere_.insert(og);
        read = scanned_.count(og) > 0;
      }
      if (o.isArray()) {
        // Numbers, names and strings lead nowhere.
        for (auto& v : o.getArrayAsVector())
          if (v.isIndirect() || v.isArray() || v.isDictionary()) todo.push_back({v, false});
        continue;
      }
      QOH d = o.isStream() ? o.getDict() : o;
      if (!d.isDictionary()) continue;
      if (o.isStream() && !read && !d.hasKey("/Resources") &&
          (d.getKey("/Subtype").isNameAndEquals("/Form") || d.hasKey("/BBox")))
        throw Unsure();  // drawn with resources of whoever draws it
      for (auto& [k, v] : d.getDictAsMap()) todo.push_back({v, read && k == "/Resources"});
    }
  }

  QPDF& doc_;
  const Ctx& ctx_;
  std::map<QPDFObjGen, std::string>* decoded_;
  std::map<QPDFObjGen, FontUse> fonts_;
  std::set<QPDFObjGen> untracked_;
  std::set<QPDFObjGen> scanned_;
  std::set<std::tuple<QPDFObjGen, FontUse*, QPDFObjGen>> formsDone_;
  std::set<QPDFObjGen> elsewhere_;
  uint64_t total_ = 0;
};

// A decoded TrueType program and HarfBuzz's face over it.
struct Program {
  std::string data;
  HbPtr<hb_blob_t> blob;
  HbPtr<hb_face_t> face;
  // Made on first use, one keeping the layout tables and one without.
  const GlyfCutter* cutter(bool keepLayout) {
    if (!tried[keepLayout]) {
      tried[keepLayout] = true;
      cutters[keepLayout] = GlyfCutter::make(data, keepLayout);
    }
    return cutters[keepLayout].get();
  }
  bool tried[2] = {false, false};
  std::unique_ptr<GlyfCutter> cutters[2];
};

}  // namespace

struct FontProgramCache::Impl {
  static constexpr uint64_t kMaxBytes = uint64_t{128} << 20;
  // Keyed by the stream's filters and raw bytes.
  std::map<std::pair<size_t, std::string>, std::vector<std::pair<std::string, std::shared_ptr<Program>>>> byHash;
  // Keyed by the source's stream, for copies the caller named.
  std::map<QPDFObjGen, std::shared_ptr<Program>> bySource;
  std::map<QPDFObjGen, QPDFObjGen> copies;
  std::map<QPDFObjGen, std::string> contents;
  uint64_t bytes = 0;
};
FontProgramCache::FontProgramCache() : impl(std::make_unique<Impl>()) {}
FontProgramCache::~FontProgramCache() = default;
void FontProgramCache::noteCopy(QPDFObjGen copy, QPDFObjGen original) { impl->copies[copy] = original; }
void FontProgramCache::noteContent(QPDFObjGen page, std::string content) {
  impl->contents[page] = std::move(content);
}
void FontProgramCache::forgetCopies() {
  impl->copies.clear();
  impl->contents.clear();
}

namespace {

std::shared_ptr<Program> programOf(const Ctx& ctx, QOH file, FontProgramCache* cache) {
  std::string raw, key;
  size_t hash = 0;
  std::optional<QPDFObjGen> original;
  if (cache) {
    if (auto c = cache->impl->copies.find(file.getObjGen()); c != cache->impl->copies.end()) original = c->second;
  }
  if (original) {
    auto it = cache->impl->bySource.find(*original);
    if (it != cache->impl->bySource.end()) return it->second;
  } else if (cache) {
    auto buf = file.getRawStreamData();
    raw.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    QOH d = file.getDict();
    key = d.getKey("/Filter").unparse() + " " + d.getKey("/DecodeParms").unparse();
    // The start is enough to tell programs apart; equal ones are compared whole.
    hash = std::hash<std::string_view>()(std::string_view(raw).substr(0, 4096)) ^ raw.size();
    auto it = cache->impl->byHash.find({hash, key});
    if (it != cache->impl->byHash.end())
      for (auto& [r, prog] : it->second)
        if (r == raw) return prog;
  }
  auto prog = std::make_shared<Program>();
  if (!decode(ctx, file, prog->data, kMaxFontProgram) || prog->data.size() < 12 || prog->data.compare(0, 4, "ttcf") == 0)
    return nullptr;
  prog->blob.reset(hb_blob_create(prog->data.data(), static_cast<unsigned>(prog->data.size()), HB_MEMORY_MODE_READONLY,
                                  nullptr, nullptr));
  prog->face.reset(hb_face_create(prog->blob.get(), 0));
  if (cache && cache->impl->bytes + raw.size() + prog->data.size() <= FontProgramCache::Impl::kMaxBytes) {
    cache->impl->bytes += raw.size() + prog->data.size();
    if (original) cache->impl->bySource[*original] = prog;
    else cache->impl->byHash[{hash, key}].emplace_back(std::move(raw), prog);
  }
  return prog;
}

}  // namespace

SubsetReport subsetFonts(QPDF& doc, const Ctx& ctx, FontProgramCache* cache) {
  SubsetReport report;
  try {
    Survey survey(doc, ctx, cache ? &cache->impl->contents : nullptr);
    try {
      survey.run();
    } catch (const Unsure&) {
      return report;
    }
    // Font dictionaries grouped by the program they share.
    std::map<QPDFObjGen, std::vector<FontUse*>> byFile;
    for (auto& [og, f] : survey.fonts()) byFile[f.file.getObjGen()].push_back(&f);
    for (auto& [fileOg, users] : byFile) {
      pdfio::checkCtx(ctx);
      QOH file = users.front()->file;
      auto leaveWhole = [&] { report.whole++; };
      if (survey.reachedElsewhere(fileOg)) {
        leaveWhole();
        continue;
      }
      auto program = programOf(ctx, file, cache);
      if (!program) {
        leaveWhole();
        continue;
      }
      hb_face_t* face = program->face.get();
      unsigned numGlyphs = hb_face_get_glyph_count(face);
      if (numGlyphs == 0) {
        leaveWhole();
        continue;
      }
      std::set<uint32_t> glyphs;
      bool known = true, vertical = false;
      for (FontUse* f : users) {
        vertical = vertical || f->vertical;
        known = known && (f->kind == Kind::simple ? simpleGlyphs(*f, face, numGlyphs, glyphs)
                                                  : cidGlyphs(ctx, *f, numGlyphs, glyphs));
      }
      // Vertical text may be drawn with the font's vertical substitutions.
      const GlyfCutter* cutter = known ? program->cutter(vertical) : nullptr;
      size_t length = 0;
      std::string packed = cutter && cutter->numGlyphs() == numGlyphs ? cutter->cut(glyphs, &length) : std::string();
      if (packed.empty()) {
        leaveWhole();
        continue;
      }
      report.subset++;
      report.bytesBefore += program->data.size();
      report.bytesAfter += length;
      file.getDict().replaceKey("/Length1", QOH::newInteger(static_cast<long long>(length)));
      file.replaceStreamData(packed, QOH::newName("/FlateDecode"), QOH::newNull());
    }
  } catch (const pdfio::Stopped&) {
    throw;
  } catch (const std::exception&) {
    // A document qpdf cannot read this far keeps whatever was done; the
    // programs replaced so far are complete subsets.
  }
  return report;
}

}  // namespace pv
