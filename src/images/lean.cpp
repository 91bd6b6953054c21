// Lean image streams: a census of the visible pixels decides the form (grey
// of 1 to 8 bits, a palette, RGB; JPEG for lossy sources), then the rows are
// written in that form. Bilevel pictures try Group 4 fax coding as well and
// keep whichever of it and Flate is smaller.
#include "images/lean.h"

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "pdf/tiff_memory.h"
#include "platform/files.h"

namespace pv {

// ---- Flate ------------------------------------------------------------------

struct FlateRows::state {
  // Both are counted in bytes. The second is how far back the left neighbour lies that the
  // predictors subtract, not a bit depth.
  size_t rowBytes, bpp;
  bool predict;
  // The row before, as raw bytes rather than filtered ones; zeros stand in for the row above the
  // first.
  std::vector<uint8_t> prev;
  // One filtered copy of the row per PNG filter type, each with a leading byte for the type
  // number.
  std::vector<std::vector<uint8_t>> cand;
  z_stream z;
  std::string out;

  // Feeds n bytes to zlib and appends whatever it hands back. A completely filled buffer means
  // more output may be waiting, so the loop goes on; with Z_FINISH it runs until zlib reports the
  // end of the stream.
  void deflateSome(const uint8_t* p, size_t n, int flush) {
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    unsigned char buf[1 << 15];
    int rc;
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
};

FlateRows::FlateRows(size_t rowBytes, size_t pixelBytes, bool predict, int level) : s_(new state) {
  s_->rowBytes = rowBytes;
  s_->bpp = std::max<size_t>(pixelBytes, 1);
  s_->predict = predict;
  if (predict) {
    s_->prev.assign(rowBytes, 0);
    s_->cand.resize(5);
    for (auto& c : s_->cand) c.resize(rowBytes + 1);
  }
  // Null allocator fields make zlib use its own malloc and free, so they must be cleared before
  // deflateInit2.
  std::memset(&s_->z, 0, sizeof s_->z);
  // Predicted rows are what the filtered strategy is for; palette indices and
  // packed bits compress better with the default one.
  if (deflateInit2(&s_->z, level, Z_DEFLATED, 15, 9, predict ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
}

FlateRows::~FlateRows() { deflateEnd(&s_->z); }

// Without prediction the row goes straight to zlib. Otherwise all five PNG filters are tried side
// by side, and the one with the smallest sum is sent behind its type byte.
void FlateRows::row(const uint8_t* r) {
  state& s = *s_;
  const size_t n = s.rowBytes, bpp = s.bpp;
  if (!s.predict) {
    s.deflateSome(r, n, Z_NO_FLUSH);
    return;
  }
  const uint8_t* up = s.prev.data();
  // One tight loop per filter type, without branches past the first pixel,
  // so that the compiler can vectorise them.
  uint8_t* o[5];
  // Byte 0 of each candidate is kept free for the filter type.
  for (int t = 0; t < 5; t++) o[t] = s.cand[t].data() + 1;
  // Each filtered byte counts by its distance from zero, read as signed.
  auto cost = [](uint8_t v) -> uint32_t { return v < 128 ? v : 256 - v; };
  uint64_t sum[5] = {0, 0, 0, 0, 0};
  const size_t first = std::min(bpp, n);
  // The first pixel has no left neighbour, so left and upper left count as 0: Sub leaves the byte
  // as it is and Average takes half of the byte above.
  for (size_t i = 0; i < first; i++) {
    uint8_t f[5] = {r[i], r[i], static_cast<uint8_t>(r[i] - up[i]), static_cast<uint8_t>(r[i] - (up[i] >> 1)),
                    static_cast<uint8_t>(r[i] - up[i])};  // Paeth with a = c = 0 predicts b
    for (int t = 0; t < 5; t++) {
      o[t][i] = f[t];
      sum[t] += cost(f[t]);
    }
  }
  for (size_t i = first; i < n; i++) {
    // a is the byte to the left, b the one above, c the one above left. Paeth picks whichever is
    // nearest to a + b - c: with a = 10, b = 20, c = 12 the distances are 8, 2 and 6, so b is the
    // prediction.
    const int x = r[i], a = r[i - bpp], b = up[i], c = up[i - bpp];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int paeth = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    // Differences wrap modulo 256, and a reader undoes them by adding modulo 256. With x = 5 and a
    // = 10 the byte is 251, which costs 5.
    const uint8_t f1 = static_cast<uint8_t>(x - a), f2 = static_cast<uint8_t>(x - b),
                  f3 = static_cast<uint8_t>(x - ((a + b) >> 1)), f4 = static_cast<uint8_t>(x - paeth);
    o[0][i] = static_cast<uint8_t>(x);
    o[1][i] = f1;
    o[2][i] = f2;
    o[3][i] = f3;
    o[4][i] = f4;
    sum[0] += cost(static_cast<uint8_t>(x));
    sum[1] += cost(f1);
    sum[2] += cost(f2);
    sum[3] += cost(f3);
    sum[4] += cost(f4);
  }
  // The comparison is strict, so a tie goes to the lower filter type.
  size_t best = 0;
  for (size_t t = 1; t < 5; t++)
    if (sum[t] < sum[best]) best = t;
  s.cand[best][0] = static_cast<uint8_t>(best);
  s.deflateSome(s.cand[best].data(), n + 1, Z_NO_FLUSH);
  // The next row is predicted from the raw bytes, so r is copied here and not the filtered
  // candidate; this must come after the filtering, which still reads the old row.
  std::memcpy(s.prev.data(), r, n);
}

// Ends the stream and moves the bytes out, so it is to be called once, after the last row.
std::string FlateRows::finish() {
  s_->deflateSome(nullptr, 0, Z_FINISH);
  return std::move(s_->out);
}

// ---- census and plan --------------------------------------------------------

void ColourCensus::add(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; i++, p += 4) {
    const uint8_t a = p[3];
    // binaryAlpha_ starts true and stays so for an opaque picture; it says something only together
    // with anyAlpha_.
    if (a != 255) {
      anyAlpha_ = true;
      if (a != 0) binaryAlpha_ = false;
      if (a == 0) continue;  // its colour is never seen
    }
    const uint32_t c = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    // Runs of one colour skip the lookup. The starting value 0xFFFFFFFF cannot equal a 24-bit
    // colour, so the first visible pixel is always examined.
    if (c == last_) continue;
    last_ = c;
    // Levels are recorded only until the first coloured pixel, so they are complete just when
    // grey_ is still true at the end.
    if (grey_) {
      if (p[0] == p[1] && p[1] == p[2]) levels_[p[0]] = true;
      else grey_ = false;
    }
    if (many_) {
      // The alpha of the current pixel was counted above, so the inner loop begins with the next
      // one.
      if (!grey_) {
        // Nothing more to learn about colours; only alpha is still counted.
        for (i++, p += 4; i < n; i++, p += 4) {
          if (p[3] != 255) {
            anyAlpha_ = true;
            if (p[3] != 0) binaryAlpha_ = false;
          }
        }
        return;
      }
      continue;
    }
    // Open addressing on a table four times the largest palette.
    size_t h = (c * 2654435761u) >> 22;
    while (table_[h] != 0xFFFFFFFF && table_[h] != c) h = (h + 1) & 1023;
    // The probe ended at this colour or at a free slot. At most 256 of the 1024 slots are filled,
    // so there is always a free one to stop at.
    if (table_[h] == c) continue;
    // This is the 257th distinct colour: more than an 8-bit index can address, so the list is
    // dropped.
    if (colours_.size() == 256) {
      many_ = true;
      colours_.clear();
      colours_.shrink_to_fit();
      continue;
    }
    table_[h] = c;
    colours_.push_back(c);
  }
}

// Grey is tested first, then a palette, then RGB. A picture with no visible pixel counts as grey
// with no levels, and so gets 1 bit when it is not lossy.
LeanPlan planFor(const ColourCensus& census, bool lossy) {
  LeanPlan p;
  p.alpha = !census.anyAlpha() ? LeanPlan::none : census.binaryAlpha() ? LeanPlan::binary : LeanPlan::full;
  if (census.grey()) {
    p.kind = LeanPlan::grey;
    p.bits = 8;
    if (!lossy) {
      // The fewest bits whose levels hold every grey that occurs.
      const bool* lv = census.greyLevels();
      for (int bits : {1, 2, 4}) {
        // The distance between neighbouring levels: 255, 85 or 17 for 1, 2 or 4 bits. Greys 0, 85
        // and 255 fail at 1 bit, since 85 is no multiple of 255, and fit at 2 bits.
        const int step = 255 / ((1 << bits) - 1);
        bool fits = true;
        for (int v = 0; v < 256 && fits; v++)
          if (lv[v] && v % step != 0) fits = false;
        if (fits) {
          p.bits = bits;
          break;
        }
      }
    }
  } else if (!lossy && !census.manyColours()) {
    p.kind = LeanPlan::indexed;
    p.palette = census.colours();
    const size_t n = p.palette.size();
    // Five colours need 4 bits, as 3 is not a sample size that PDF allows.
    p.bits = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
  } else {
    p.kind = LeanPlan::rgb;
  }
  p.jpeg = lossy;
  return p;
}

// ---- JPEG (libjpeg) ---------------------------------------------------------

namespace {

// State of one JPEG encoder. The output buffer is allocated by libjpeg but belongs to this struct,
// and jpegEnd releases it.
struct JpegOut {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = "";
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  bool started = false;
};

// libjpeg's default handler would exit the process. This one keeps the message for
// LeanWriter::finish and jumps back to the setjmp of the step that is running.
void jpegOutError(j_common_ptr c) {
  auto* o = static_cast<JpegOut*>(c->client_data);
  (*c->err->format_message)(c, o->text);
  std::longjmp(o->jump, 1);
}

// Each step is kept free of C++ objects with destructors: libjpeg reports
// errors with longjmp.
bool jpegStart(JpegOut& o, uint32_t w, uint32_t h, int comps) {
  o.cinfo.err = jpeg_std_error(&o.mgr);
  o.mgr.error_exit = jpegOutError;
  o.cinfo.client_data = &o;
  jpeg_create_compress(&o.cinfo);
  // From here on jpegEnd has a compressor to destroy, even if a later step fails.
  o.started = true;
  if (setjmp(o.jump)) return false;
  jpeg_mem_dest(&o.cinfo, &o.buf, &o.size);
  o.cinfo.image_width = w;
  o.cinfo.image_height = h;
  o.cinfo.input_components = comps;
  o.cinfo.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that is set before; quality and the other settings
  // come after, or they would be overwritten.
  jpeg_set_defaults(&o.cinfo);
  jpeg_set_quality(&o.cinfo, kJpegQuality, TRUE);
  // Huffman tables fitted to the picture need all its data first, so the coded bytes are produced
  // in jpegFinish.
  o.cinfo.optimize_coding = TRUE;
  // No JFIF marker: the PDF gives the size, and a marker would only add bytes.
  o.cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&o.cinfo, TRUE);
  return true;
}

bool jpegRow(JpegOut& o, const uint8_t* row) {
  // Each step sets its own jump target, because the one set in an earlier step died when that
  // function returned.
  if (setjmp(o.jump)) return false;
  JSAMPROW r = const_cast<JSAMPROW>(row);
  jpeg_write_scanlines(&o.cinfo, &r, 1);
  return true;
}

bool jpegFinish(JpegOut& o) {
  if (setjmp(o.jump)) return false;
  jpeg_finish_compress(&o.cinfo);
  return true;
}

// May be called twice, by finish and again by the destructor: the flag and the pointer are reset,
// so the second call does nothing.
void jpegEnd(JpegOut& o) {
  if (o.started) jpeg_destroy_compress(&o.cinfo);
  std::free(o.buf);
  o.started = false;
  o.buf = nullptr;
}

// ---- Group 4 (libtiff's encoder, into memory) -------------------------------

// Rows of 1-bit samples (1 = black) coded as one Group 4 strip.
class G4Encoder {
 public:
  G4Encoder(uint32_t w, uint32_t h) {
    t_ = openTiffMemory(mem_, "g4", "w");
    // With no handle, row returns false and finish returns nothing, which leaves the writer with
    // its Flate copy.
    if (!t_) return;
    TIFFSetField(t_, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t_, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t_, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t_, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // All rows go in one strip, which is why finish reads just entry 0 of the offsets and counts.
    TIFFSetField(t_, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  }
  ~G4Encoder() {
    // Closing may still write to mem_, which is alive here because members are destroyed after
    // this body.
    if (t_) TIFFClose(t_);
  }
  G4Encoder(const G4Encoder&) = delete;
  G4Encoder& operator=(const G4Encoder&) = delete;

  bool row(uint8_t* bits, uint32_t y) { return t_ && TIFFWriteScanline(t_, bits, y, 0) >= 0; }

  // The strip's coded bytes, or empty on failure.
  std::string finish() {
    // Pushes the strip out to memory first, so that its offset and byte count are set when they
    // are read below.
    if (!t_ || !TIFFFlushData(t_)) return {};
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(t_, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(t_, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !offsets || !counts || offsets[0] + counts[0] > mem_.bytes.size())
      return {};
    return mem_.bytes.substr(offsets[0], counts[0]);
  }

 private:
  TiffMemory mem_;
  TIFF* t_ = nullptr;
};

}  // namespace

int iccComponents(const std::string& icc) {
  if (icc.size() < 132) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(icc.data());
  const uint32_t size = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  // A profile followed by extra bytes is accepted; one that claims more bytes than there are is
  // refused.
  if (size > icc.size() || std::memcmp(p + 36, "acsp", 4) != 0) return 0;
  if (std::memcmp(p + 16, "GRAY", 4) == 0) return 1;
  if (std::memcmp(p + 16, "RGB ", 4) == 0) return 3;
  if (std::memcmp(p + 16, "CMYK", 4) == 0) return 4;
  // Other colour spaces give 0, which matches no component count, so LeanWriter::finish leaves the
  // profile out.
  return 0;
}

Status writeWholeFile(const std::string& path, const std::string& bytes) {
  auto w = FileWriter::create(path);
  if (!w) return w.error();
  if (auto st = w->write(bytes.data(), bytes.size()); !st) return st;
  // A work file, deleted with its folder: nothing to flush to the disk.
  return w->finish(false);
}

// ---- the writer -------------------------------------------------------------

struct LeanWriter::state {
  LeanPlan plan;
  // y counts the rows taken so far; row refuses any past height, and finish refuses to end before
  // it.
  uint32_t width, height, y = 0;
  std::string base;
  std::unique_ptr<FlateRows> color, mask;
  std::unique_ptr<FlateRows> plain;  // the colour again without predictors, when either may win
  // Reset as soon as a row fails, which takes Group 4 out of the choice in finish.
  std::unique_ptr<G4Encoder> g4;
  JpegOut jpeg;
  int jpegComps = 0;
  bool jpegFailed = false;
  std::vector<uint8_t> colorRow, maskRow, g4Row;
  // Palette index of each colour, by open addressing.
  std::vector<uint32_t> keys = std::vector<uint32_t>(1024, 0xFFFFFFFF);
  // Palette position of the colour in the same slot of keys.
  std::vector<uint8_t> index = std::vector<uint8_t>(1024, 0);

  ~state() { jpegEnd(jpeg); }

  // Must hash and probe exactly as the constructor does when it fills the table, or colours would
  // not be found.
  uint8_t indexOf(uint32_t c) const {
    size_t h = (c * 2654435761u) >> 22;
    while (keys[h] != c) {
      if (keys[h] == 0xFFFFFFFF) return 0;  // a colour the census never saw: cannot happen
      h = (h + 1) & 1023;
    }
    return index[h];
  }
};

LeanWriter::LeanWriter(const LeanPlan& plan, uint32_t width, uint32_t height, std::string base) : s_(new state) {
  state& s = *s_;
  s.plan = plan;
  s.width = width;
  s.height = height;
  s.base = std::move(base);
  for (size_t i = 0; i < plan.palette.size(); i++) {
    const uint32_t c = plan.palette[i];
    size_t h = (c * 2654435761u) >> 22;
    while (s.keys[h] != 0xFFFFFFFF) h = (h + 1) & 1023;
    s.keys[h] = c;
    s.index[h] = static_cast<uint8_t>(i);
  }
  const int comps = plan.kind == LeanPlan::rgb ? 3 : 1;
  if (plan.jpeg) {
    s.jpegComps = comps;
    s.colorRow.resize(size_t{width} * comps);
    // A constructor has no status to return, so the failure is remembered and reported by finish.
    if (!jpegStart(s.jpeg, width, height, comps)) s.jpegFailed = true;
  } else {
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (size_t{width} * comps * plan.bits + 7) / 8;
    s.colorRow.resize(rowBytes);
    // Packed bits are stored without predictors, as PNG encoders do. Photos
    // always gain by them; grey and palette pictures (screenshots, scans,
    // posterised images) sometimes lose: those are written both ways.
    s.color = std::make_unique<FlateRows>(rowBytes, comps, plan.bits == 8);
    if (plan.bits == 8 && plan.kind != LeanPlan::rgb) s.plain = std::make_unique<FlateRows>(rowBytes, comps, false);
    if (plan.kind == LeanPlan::grey && plan.bits == 1) {
      s.g4 = std::make_unique<G4Encoder>(width, height);
      s.g4Row.resize(rowBytes);
    }
  }
  if (plan.alpha != LeanPlan::none) {
    const int bits = plan.alpha == LeanPlan::binary ? 1 : 8;
    const size_t rowBytes = (size_t{width} * bits + 7) / 8;
    s.maskRow.resize(rowBytes);
    s.mask = std::make_unique<FlateRows>(rowBytes, 1, bits == 8);
  }
}

LeanWriter::~LeanWriter() = default;

Status LeanWriter::row(const uint8_t* px) {
  state& s = *s_;
  const LeanPlan& p = s.plan;
  const uint32_t w = s.width;
  if (s.y >= s.height) return Error("too many rows");
  uint8_t* out = s.colorRow.data();
  // Packed samples are ORed into place, so bits left from the last row would corrupt this one.
  std::fill(s.colorRow.begin(), s.colorRow.end(), 0);
  // A fully transparent pixel takes the colour before it: never seen, and
  // the cheapest to compress.
  uint32_t prev = 0;
  uint8_t prevGrey = 0;
  const int bits = p.jpeg ? 8 : p.bits;
  const int shift = 8 - bits;
  for (uint32_t x = 0; x < w; x++) {
    const uint8_t* q = px + size_t{x} * 4;
    const bool hidden = q[3] == 0;
    switch (p.kind) {
      case LeanPlan::grey: {
        const uint8_t v = hidden ? prevGrey : q[0];
        prevGrey = v;
        if (bits == 8) {
          out[x] = v;
        } else {
          // Turns a grey into its level: at 2 bits, 170 / 85 = 2. planFor chose the bits so that
          // this division leaves no remainder for visible pixels.
          const uint32_t level = v / (255 / ((1u << bits) - 1));
          const size_t bit = size_t{x} * bits;
          // The first pixel sits in the highest bits. At 2 bits, pixel 1 starts at bit 2, so level
          // 2 is shifted by 6 - 2 = 4 and gives 0x20.
          out[bit / 8] |= static_cast<uint8_t>(level << (shift - bit % 8));
        }
        break;
      }
      case LeanPlan::indexed: {
        // Hidden pixels at the start of a row look up 0, black. If the palette lacks it, indexOf
        // gives entry 0, which does not show because the mask hides the pixel.
        const uint32_t c = hidden ? prev : (uint32_t{q[0]} << 16) | (uint32_t{q[1]} << 8) | q[2];
        prev = c;
        const uint32_t i = s.indexOf(c);
        const size_t bit = size_t{x} * bits;
        if (bits == 8) out[x] = static_cast<uint8_t>(i);
        else out[bit / 8] |= static_cast<uint8_t>(i << (shift - bit % 8));
        break;
      }
      case LeanPlan::rgb: {
        uint8_t* o = out + size_t{x} * 3;
        // At the start of a row there is no pixel to copy from, so a hidden first pixel keeps its
        // own colour.
        if (hidden && x > 0) {
          std::memcpy(o, o - 3, 3);
        } else {
          o[0] = q[0];
          o[1] = q[1];
          o[2] = q[2];
        }
        break;
      }
    }
  }
  if (p.jpeg) {
    // After an encoder error further rows are still accepted but not coded; finish returns the
    // error.
    if (!s.jpegFailed && !jpegRow(s.jpeg, out)) s.jpegFailed = true;
  } else {
    s.color->row(out);
    if (s.plain) s.plain->row(out);
    if (s.g4) {
      // Group 4 codes black as 1.
      for (size_t i = 0; i < s.g4Row.size(); i++) s.g4Row[i] = static_cast<uint8_t>(~out[i]);
      // Inverting turned the zero padding into ones, that is black. For 10 pixels the last byte is
      // masked with 0xC0, which keeps its two real pixels.
      if (w % 8) s.g4Row.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));
      if (!s.g4->row(s.g4Row.data(), s.y)) s.g4.reset();
    }
  }
  if (s.mask) {
    uint8_t* m = s.maskRow.data();
    // A set bit means opaque. Any alpha other than 0 sets it, which is exact because this plan is
    // chosen when no other value than 0 and 255 occurs.
    if (p.alpha == LeanPlan::binary) {
      std::fill(s.maskRow.begin(), s.maskRow.end(), 0);
      for (uint32_t x = 0; x < w; x++)
        if (px[size_t{x} * 4 + 3]) m[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    } else {
      for (uint32_t x = 0; x < w; x++) m[x] = px[size_t{x} * 4 + 3];
    }
    s.mask->row(m);
  }
  s.y++;
  return ok;
}

// Ends the encoders, keeps the smallest lossless form or the JPEG, and writes the files. The
// encoders are used up by this, so it works once.
Result<PageImage> LeanWriter::finish(const std::string& icc) {
  state& s = *s_;
  const LeanPlan& p = s.plan;
  if (s.y != s.height) return Error("the picture has missing rows");
  PageImage page;
  PdfImage& img = page.image;
  img.width = s.width;
  img.height = s.height;
  img.components = p.kind == LeanPlan::rgb ? 3 : 1;
  img.bits = p.jpeg ? 8 : p.bits;
  if (p.kind == LeanPlan::indexed) {
    // For a palette this counts the components of its entries, not of the one index per pixel, so
    // an RGB profile passes the check below.
    img.components = 3;
    img.palette.reserve(p.palette.size() * 3);
    for (uint32_t c : p.palette) {
      img.palette.push_back(static_cast<char>(c >> 16));
      img.palette.push_back(static_cast<char>(c >> 8));
      img.palette.push_back(static_cast<char>(c));
    }
  }
  if (iccComponents(icc) == img.components) img.icc = icc;
  img.data.path = s.base + ".c";
  if (p.jpeg) {
    if (s.jpegFailed || !jpegFinish(s.jpeg)) return errorf("JPEG encoder: {}", s.jpeg.text);
    img.filter = StreamFilter::dct;
    if (auto st = writeWholeFile(img.data.path, std::string(reinterpret_cast<char*>(s.jpeg.buf), s.jpeg.size));
        !st)
      return st.error();
    // Frees the encoder's buffer now rather than when the writer is destroyed.
    jpegEnd(s.jpeg);
  } else {
    std::string flate = s.color->finish();
    img.filter = StreamFilter::flate;
    // Must agree with the predict flag given to FlateRows in the constructor, or a reader would
    // take filter type bytes for pixels.
    img.predictors = img.bits == 8;
    if (s.plain) {
      std::string plain = s.plain->finish();
      if (plain.size() < flate.size()) {
        flate = std::move(plain);
        img.predictors = false;
      }
    }
    // Empty when Group 4 was not tried or failed at some point; Flate then stands.
    std::string g4 = s.g4 ? s.g4->finish() : std::string();
    if (!g4.empty() && g4.size() < flate.size()) {
      img.filter = StreamFilter::ccitt;
      // In PDF a negative K means pure two-dimensional coding, which is Group 4.
      img.ccittK = -1;
      img.predictors = false;
      flate = std::move(g4);
    }
    if (auto st = writeWholeFile(img.data.path, flate); !st) return st.error();
  }
  if (s.mask) {
    PdfImage m;
    m.width = s.width;
    m.height = s.height;
    m.components = 1;
    m.bits = p.alpha == LeanPlan::binary ? 1 : 8;
    m.filter = StreamFilter::flate;
    m.predictors = m.bits == 8;
    m.data.path = s.base + ".m";
    if (auto st = writeWholeFile(m.data.path, s.mask->finish()); !st) return st.error();
    page.mask = std::move(m);
  }
  return page;
}

// The whole picture is counted before the first row is written, since one late pixel can change
// the bit depth or the palette for all rows.
Result<PageImage> leanPage(const RgbaImage& img, bool lossy, const std::string& base, const std::string& icc) {
  // Widened before multiplying, so that neither the stride nor the row offsets wrap at 32 bits.
  const size_t stride = size_t{img.width} * 4;
  ColourCensus census;
  for (uint32_t y = 0; y < img.height; y++) census.add(img.pixels.data() + y * stride, img.width);
  LeanWriter w(planFor(census, lossy), img.width, img.height, base);
  for (uint32_t y = 0; y < img.height; y++)
    if (auto st = w.row(img.pixels.data() + y * stride); !st) return st.error();
  return w.finish(icc);
}

}  // namespace pv
