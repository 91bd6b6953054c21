// JPEG and PNG facts for the PDF builder. A JPEG is never decoded: its
// markers give size, components, the Adobe inversion and the EXIF
// orientation. A PNG's IDAT data goes into the PDF as it is whenever PDF's
// PNG predictors can describe it; only the other PNGs are decoded.
#include "images/sources.h"

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/files.h"

namespace pv {

namespace {

// ---- JPEG -------------------------------------------------------------------

struct jpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = "";
};

void jpegErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<jpegErr*>(c->err);
  (*c->err->format_message)(c, e->text);
  std::longjmp(e->jump, 1);
}
void jpegSilent(j_common_ptr) {}

// Kept free of C++ objects with destructors: libjpeg reports errors with longjmp.
bool jpegHeader(std::FILE* f, jpegErr& err, jpegFacts& out) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegSilent;
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_stdio_src(&cinfo, f);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  out.width = cinfo.image_width;
  out.height = cinfo.image_height;
  out.components = cinfo.num_components;
  out.adobe = cinfo.saw_Adobe_marker;
  out.rgbNoTransform = cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_RGB;
  out.orientation = 1;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      out.orientation = exifOrientation(m->data + 6, m->data_length - 6);
      break;
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// ---- PNG --------------------------------------------------------------------

// Rows filtered with the PNG predictor that suits each row best (the smallest
// sum of absolute differences, as libpng chooses) and deflated, so that the
// PDF stream uses /Predictor 15 like a PNG's own IDAT data.
class predictedZlib {
 public:
  predictedZlib(size_t rowBytes, size_t pixelBytes)
      : rowBytes_(rowBytes), bpp_(std::max<size_t>(pixelBytes, 1)), prev_(rowBytes, 0), cand_(5) {
    for (auto& c : cand_) c.resize(rowBytes + 1);
    std::memset(&z_, 0, sizeof z_);
    // Measured on RGBA photos and logos: level 5 with the strategy meant for
    // filtered image data is about twice as fast as level 6, for some 3 % more bytes.
    if (deflateInit2(&z_, 5, Z_DEFLATED, 15, 9, Z_FILTERED) != Z_OK) throw std::bad_alloc();
  }
  ~predictedZlib() { deflateEnd(&z_); }
  predictedZlib(const predictedZlib&) = delete;
  predictedZlib& operator=(const predictedZlib&) = delete;

  void row(const uint8_t* r) {
    const size_t n = rowBytes_, bpp = bpp_;
    const uint8_t* up = prev_.data();
    // One tight loop per filter type, without branches past the first pixel,
    // so that the compiler can vectorise them.
    uint8_t* o[5];
    for (int t = 0; t < 5; t++) o[t] = cand_[t].data() + 1;
    // Each filtered byte counts by its distance from zero, read as signed.
    auto cost = [](uint8_t v) -> uint32_t { return v < 128 ? v : 256 - v; };
    uint64_t sum[5] = {0, 0, 0, 0, 0};
    const size_t first = std::min(bpp, n);
    for (size_t i = 0; i < first; i++) {
      uint8_t f[5] = {r[i], r[i], static_cast<uint8_t>(r[i] - up[i]), static_cast<uint8_t>(r[i] - (up[i] >> 1)),
                      static_cast<uint8_t>(r[i] - up[i])};  // Paeth with a = c = 0 predicts b
      for (int t = 0; t < 5; t++) {
        o[t][i] = f[t];
        sum[t] += cost(f[t]);
      }
    }
    for (size_t i = first; i < n; i++) {
      const int x = r[i], a = r[i - bpp], b = up[i], c = up[i - bpp];
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      const int paeth = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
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
    // The filter with the least sum: libpng's heuristic.
    size_t best = 0;
    for (size_t t = 1; t < 5; t++)
      if (sum[t] < sum[best]) best = t;
    cand_[best][0] = static_cast<uint8_t>(best);
    deflateSome(cand_[best].data(), n + 1, Z_NO_FLUSH);
    std::memcpy(prev_.data(), r, n);
  }

  std::string finish() {
    deflateSome(nullptr, 0, Z_FINISH);
    return std::move(out_);
  }

 private:
  void deflateSome(const uint8_t* p, size_t n, int flush) {
    z_.next_in = const_cast<Bytef*>(p);
    z_.avail_in = static_cast<uInt>(n);
    unsigned char buf[1 << 15];
    int rc;
    do {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      rc = deflate(&z_, flush);
      out_.append(reinterpret_cast<char*>(buf), sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }

  size_t rowBytes_, bpp_;
  std::vector<uint8_t> prev_;
  std::vector<std::vector<uint8_t>> cand_;
  z_stream z_;
  std::string out_;
};

struct pngErr {
  jmp_buf jump;
  char text[200] = "";
};

void pngError(png_structp png, png_const_charp msg) {
  auto* e = static_cast<pngErr*>(png_get_error_ptr(png));
  std::snprintf(e->text, sizeof e->text, "%s", msg);
  std::longjmp(e->jump, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// What the decode pass writes into; owned by the caller, so that libpng's
// longjmp skips no destructor.
struct pngDecode {
  std::unique_ptr<predictedZlib> color, alpha;
  std::vector<uint8_t> image, row, colorRow, alphaRow;
  std::vector<png_bytep> rows;
  bool opaque = true;
  size_t channels = 0, sampleBytes = 0;
};

void splitRow(pngSource& src, pngDecode& d, const uint8_t* r) {
  if (!d.alpha) {
    d.color->row(r);
    return;
  }
  const size_t cb = (d.channels - 1) * d.sampleBytes, pb = d.channels * d.sampleBytes;
  for (uint32_t x = 0; x < src.width; x++) {
    const uint8_t* p = r + x * pb;
    std::memcpy(&d.colorRow[x * cb], p, cb);
    for (size_t k = 0; k < d.sampleBytes; k++) {
      uint8_t a = p[cb + k];
      d.alphaRow[x * d.sampleBytes + k] = a;
      if (a != 0xFF) d.opaque = false;
    }
  }
  d.color->row(d.colorRow.data());
  d.alpha->row(d.alphaRow.data());
}

// Reads the header, decides passthrough or decoding, and decodes when needed.
// Kept free of C++ objects with destructors: libpng reports errors with longjmp.
bool pngRead(std::FILE* f, pngErr& err, pngSource& src, pngDecode& d) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(err.jump)) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_init_io(png, f);
  png_read_info(png, info);
  png_uint_32 w, h;
  int depth, type, interlace;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  src.width = w;
  src.height = h;
  src.bits = depth;
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS);
  const bool interlaced = interlace != PNG_INTERLACE_NONE;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal;
    int n = 0;
    if (!png_get_PLTE(png, info, &pal, &n) || n <= 0) png_error(png, "palette missing");
    src.indexed = true;
    src.colors = 1;
    src.palette.resize(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; i++) {
      src.palette[i * 3] = static_cast<char>(pal[i].red);
      src.palette[i * 3 + 1] = static_cast<char>(pal[i].green);
      src.palette[i * 3 + 2] = static_cast<char>(pal[i].blue);
    }
    src.passthrough = !interlaced && !trns;
  } else if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB) {
    src.colors = type == PNG_COLOR_TYPE_GRAY ? 1 : 3;
    src.passthrough = !interlaced;
    png_color_16p key = nullptr;
    if (src.passthrough && trns && png_get_tRNS(png, info, nullptr, nullptr, &key) && key) {
      // A single transparent colour: PDF's colour-key mask says the same.
      if (src.colors == 1) src.colorKey = {key->gray, key->gray};
      else src.colorKey = {key->red, key->red, key->green, key->green, key->blue, key->blue};
    }
  } else {
    src.colors = type == PNG_COLOR_TYPE_GRAY_ALPHA ? 1 : 3;
  }
  if (src.passthrough) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }

  if (type == PNG_COLOR_TYPE_PALETTE && trns) {
    png_set_palette_to_rgb(png);
    png_set_tRNS_to_alpha(png);
    src.indexed = false;
    src.palette.clear();
    src.colors = 3;
  } else if (type == PNG_COLOR_TYPE_PALETTE) {
    png_set_packing(png);
  } else {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (trns) png_set_tRNS_to_alpha(png);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  d.channels = png_get_channels(png, info);
  src.bits = png_get_bit_depth(png, info);
  d.sampleBytes = src.bits / 8;
  const size_t rowBytes = png_get_rowbytes(png, info);
  const bool hasAlpha = d.channels == 2 || d.channels == 4;
  const size_t colorBytes = (d.channels - hasAlpha) * d.sampleBytes;
  d.color = std::make_unique<predictedZlib>(colorBytes * w, colorBytes);
  if (hasAlpha) {
    d.alpha = std::make_unique<predictedZlib>(d.sampleBytes * w, d.sampleBytes);
    d.colorRow.resize(colorBytes * w);
    d.alphaRow.resize(d.sampleBytes * w);
  }
  if (passes == 1) {
    d.row.resize(rowBytes);
    for (png_uint_32 y = 0; y < h; y++) {
      png_read_row(png, d.row.data(), nullptr);
      splitRow(src, d, d.row.data());
    }
  } else {
    // Interlaced rows are complete only after the last pass.
    d.image.resize(rowBytes * h);
    d.rows.resize(h);
    for (png_uint_32 y = 0; y < h; y++) d.rows[y] = d.image.data() + y * rowBytes;
    png_read_image(png, d.rows.data());
    for (png_uint_32 y = 0; y < h; y++) splitRow(src, d, d.rows[y]);
    d.image.clear();
    d.image.shrink_to_fit();
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct fileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Where the IDAT chunks' data lies in the file, in order.
Status findIDAT(std::FILE* f, pngSource& src) {
  if (std::fseek(f, 8, SEEK_SET) != 0) return Error("PNG is truncated");
  int64_t pos = 8;
  for (;;) {
    unsigned char head[8];
    if (std::fread(head, 1, 8, f) != 8) break;
    uint32_t len = be32(head);
    if (len > 0x7FFFFFFFu) return Error("PNG chunk length is invalid");
    if (std::memcmp(head + 4, "IDAT", 4) == 0) {
      if (len > 0) src.idat.emplace_back(pos + 8, len);
    } else if (std::memcmp(head + 4, "IEND", 4) == 0) {
      break;
    } else if (!src.idat.empty()) {
      break;  // IDAT chunks are consecutive: the image data ended
    }
    pos += 12 + int64_t{len};
    if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0) break;
  }
  if (src.idat.empty()) return Error("PNG has no image data");
  return ok;
}

}  // namespace

int exifOrientation(const unsigned char* d, size_t n) {
  if (n < 8) return 1;
  bool le;
  if (d[0] == 'I' && d[1] == 'I') le = true;
  else if (d[0] == 'M' && d[1] == 'M') le = false;
  else return 1;
  auto u16 = [&](size_t o) -> uint32_t { return le ? d[o] | (d[o + 1] << 8) : (d[o] << 8) | d[o + 1]; };
  auto u32 = [&](size_t o) -> uint32_t {
    return le ? u16(o) | (u16(o + 2) << 16) : (u16(o) << 16) | u16(o + 2);
  };
  if (u16(2) != 42) return 1;
  uint64_t ifd = u32(4);
  if (ifd + 2 > n) return 1;
  uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; i++) {
    uint64_t e = ifd + 2 + uint64_t{12} * i;
    if (e + 12 > n) break;
    if (u16(e) != 0x0112) continue;
    uint32_t type = u16(e + 2), v = 0;
    if (type == 3) v = u16(e + 8);        // SHORT, as EXIF defines it
    else if (type == 4) v = u32(e + 8);   // LONG, written by some tools
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  }
  return 1;
}

Result<jpegFacts> readJpegFacts(std::FILE* f) {
  jpegErr err;
  jpegFacts out;
  if (!jpegHeader(f, err, out)) return Error(err.text[0] ? err.text : "not a readable JPEG");
  if (out.width == 0 || out.height == 0) return Error("JPEG has no image size");
  return out;
}

Result<pngSource> readPNGSource(const std::string& path) {
  std::unique_ptr<std::FILE, fileCloser> f(openFile(path, "rb"));
  if (!f) return errorf("open {}: {}", path, std::strerror(errno));
  pngErr err;
  pngSource src;
  pngDecode d;
  if (!pngRead(f.get(), err, src, d)) return Error(err.text[0] ? err.text : "not a readable PNG");
  if (src.passthrough) {
    if (auto st = findIDAT(f.get(), src); !st) return st.error();
    return src;
  }
  src.color = d.color->finish();
  if (d.alpha && !d.opaque) src.alpha = d.alpha->finish();
  return src;
}

}  // namespace pv
