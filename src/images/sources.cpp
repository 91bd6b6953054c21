// JPEG and PNG pages. A JPEG passes into the PDF as its own bytes once a
// quick decode (an eighth of the size) shows that its data is whole. A PNG
// is decoded once to be checked and counted; its IDAT data then goes in as it
// is, unless a leaner form (grey, bits, a palette) or transparency asks for
// the pixels to be written again.
#include "images/sources.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "images/lean.h"
#include "platform/files.h"

namespace pv {

namespace {

// What a decoder says when the file ends before the picture does.
constexpr const char* kCutShort = "the file ends before its picture does (it seems cut short)";

// ---- JPEG -------------------------------------------------------------------

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = "";
  bool inPicture = false;  // reading the coefficients, not the trailing markers
  bool missing = false;    // the data ran out (or a segment ended) within the picture
};

void jpegErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  (*c->err->format_message)(c, e->text);
  std::longjmp(e->jump, 1);
}
void jpegSilent(j_common_ptr) {}

// Warnings are how libjpeg reports data that ran out: it fills the rest of
// the picture with grey and goes on.
void jpegWarning(j_common_ptr c, int level) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  if (level < 0 && e->inPicture && (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER))
    e->missing = true;
}

double jfifDpi(int unit, int density) {
  if (density <= 0) return 0;
  if (unit == 1) return density;
  if (unit == 2) return density * 2.54;
  return 0;  // an aspect ratio only
}

// Kept free of C++ objects with destructors: libjpeg reports errors with longjmp.
bool jpegHeader(std::FILE* f, JpegErr& err, JpegFacts& out, JOCTET** icc, unsigned int* iccLen) {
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
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  out.width = cinfo.image_width;
  out.height = cinfo.image_height;
  out.components = cinfo.num_components;
  out.adobe = cinfo.saw_Adobe_marker;
  out.rgbNoTransform = cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_RGB;
  if (cinfo.saw_JFIF_marker) {
    out.xdpi = jfifDpi(cinfo.density_unit, cinfo.X_density);
    out.ydpi = jfifDpi(cinfo.density_unit, cinfo.Y_density);
  }
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      ExifFacts x = readExif(m->data + 6, m->data_length - 6);
      out.orientation = x.orientation;
      if (out.xdpi <= 0 || out.ydpi <= 0) {
        out.xdpi = x.xdpi;
        out.ydpi = x.ydpi;
      }
      break;
    }
  }
  if (!jpeg_read_icc_profile(&cinfo, icc, iccLen)) *icc = nullptr;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool jpegCheck(std::FILE* f, JpegErr& err, JSAMPLE* row) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegSilent;
  err.mgr.emit_message = jpegWarning;
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // The eighth scale still reads every coefficient, but skips most of the work.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.do_block_smoothing = FALSE;
  err.inPicture = true;
  jpeg_start_decompress(&cinfo);
  // Rows of an eighth of a width that fits in a uint32_t, of at most 4
  // components: the caller's row holds them.
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, &row, 1);
  err.inPicture = false;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// ---- PNG --------------------------------------------------------------------

struct PngErr {
  jmp_buf jump;
  char text[200] = "";
  bool cut = false;  // the file ended early
};

void pngError(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngErr*>(png_get_error_ptr(png));
  std::snprintf(e->text, sizeof e->text, "%s", e->cut ? kCutShort : msg);
  std::longjmp(e->jump, 1);
}
void pngWarning(png_structp, png_const_charp) {}

void pngReadData(png_structp png, png_bytep data, png_size_t n) {
  auto* f = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, n, f) != n) {
    static_cast<PngErr*>(png_get_error_ptr(png))->cut = std::feof(f) != 0;
    png_error(png, "read error");
  }
}

// One decoding pass. With `rgba8` every row comes out as 8-bit RGBA (for
// pictures of at most 8 bits); without, as stored, with tRNS turned into an
// alpha channel (for 16-bit pictures).
struct PngPass {
  bool rgba8 = true;
  const std::function<void(const uint8_t*)>* onRow = nullptr;
  // Facts read on the way.
  png_uint_32 width = 0, height = 0;
  int depth = 0, type = 0, interlace = 0;
  bool trns = false;
  std::string palette;                // RGB triples
  std::vector<uint32_t> colorKey;     // low/high per component (grey or RGB with tRNS)
  std::string icc;
  double xdpi = 0, ydpi = 0;
  size_t channels = 0, rowBytes = 0;  // of the rows handed out
  // Buffers, owned here so that libpng's longjmp skips no destructor.
  std::vector<uint8_t> row, image;
  std::vector<png_bytep> rows;
};

// Kept free of C++ objects with destructors: libpng reports errors with longjmp.
bool pngRun(std::FILE* f, PngErr& err, PngPass& p) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(err.jump)) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_read_fn(png, f, pngReadData);
  png_read_info(png, info);
  png_get_IHDR(png, info, &p.width, &p.height, &p.depth, &p.type, &p.interlace, nullptr, nullptr);
  p.trns = png_get_valid(png, info, PNG_INFO_tRNS);
  if (p.type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal;
    int n = 0;
    if (!png_get_PLTE(png, info, &pal, &n) || n <= 0) png_error(png, "palette missing");
    p.palette.resize(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; i++) {
      p.palette[i * 3] = static_cast<char>(pal[i].red);
      p.palette[i * 3 + 1] = static_cast<char>(pal[i].green);
      p.palette[i * 3 + 2] = static_cast<char>(pal[i].blue);
    }
  } else if (p.trns && (p.type == PNG_COLOR_TYPE_GRAY || p.type == PNG_COLOR_TYPE_RGB)) {
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, nullptr, nullptr, &key) && key) {
      if (p.type == PNG_COLOR_TYPE_GRAY) p.colorKey = {key->gray, key->gray};
      else p.colorKey = {key->red, key->red, key->green, key->green, key->blue, key->blue};
    }
  }
  png_charp iccName;
  int iccCompression;
  png_bytep iccData;
  png_uint_32 iccLen = 0;
  if (png_get_iCCP(png, info, &iccName, &iccCompression, &iccData, &iccLen) && iccLen > 0)
    p.icc.assign(reinterpret_cast<const char*>(iccData), iccLen);
  png_uint_32 xppu, yppu;
  int unit;
  if (png_get_pHYs(png, info, &xppu, &yppu, &unit) && unit == PNG_RESOLUTION_METER) {
    p.xdpi = xppu * 0.0254;
    p.ydpi = yppu * 0.0254;
  }

  if (p.rgba8) {
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  } else {
    if (p.trns) png_set_tRNS_to_alpha(png);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  p.channels = png_get_channels(png, info);
  p.rowBytes = png_get_rowbytes(png, info);
  if (passes == 1) {
    p.row.resize(p.rowBytes);
    for (png_uint_32 y = 0; y < p.height; y++) {
      png_read_row(png, p.row.data(), nullptr);
      if (p.onRow) (*p.onRow)(p.row.data());
    }
  } else {
    // Interlaced rows are complete only after the last pass.
    p.image.resize(p.rowBytes * p.height);
    p.rows.resize(p.height);
    for (png_uint_32 y = 0; y < p.height; y++) p.rows[y] = p.image.data() + y * p.rowBytes;
    png_read_image(png, p.rows.data());
    if (p.onRow)
      for (png_uint_32 y = 0; y < p.height; y++) (*p.onRow)(p.rows[y]);
    p.image.clear();
    p.image.shrink_to_fit();
  }
  // The end of the image data (its checksum) and the chunks after it.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

Result<FilePtr> openRead(const std::string& path) {
  std::FILE* f = openFile(path, "rb");
  if (!f) return errorf("open {}: {}", path, std::strerror(errno));
  return FilePtr(f);
}

Status runPass(const std::string& path, PngPass& p) {
  auto f = openRead(path);
  if (!f) return f.error();
  PngErr err;
  if (!pngRun(f->get(), err, p)) return Error(err.text[0] ? err.text : "not a readable PNG");
  return ok;
}

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Where the IDAT chunks' data lies in the file, in order; and whether an
// animation control chunk comes first.
Status findIDAT(const std::string& path, std::vector<std::pair<int64_t, uint32_t>>& idat, bool& animated) {
  auto fp = openRead(path);
  if (!fp) return fp.error();
  std::FILE* f = fp->get();
  if (std::fseek(f, 8, SEEK_SET) != 0) return Error(kCutShort);
  int64_t pos = 8;
  for (;;) {
    unsigned char head[8];
    if (std::fread(head, 1, 8, f) != 8) break;
    uint32_t len = be32(head);
    if (len > 0x7FFFFFFFu) return Error("PNG chunk length is invalid");
    if (std::memcmp(head + 4, "IDAT", 4) == 0) {
      if (len > 0) idat.emplace_back(pos + 8, len);
    } else if (std::memcmp(head + 4, "acTL", 4) == 0) {
      unsigned char frames[4];
      if (std::fread(frames, 1, 4, f) == 4 && be32(frames) > 1) animated = true;
    } else if (std::memcmp(head + 4, "IEND", 4) == 0) {
      break;
    } else if (!idat.empty()) {
      break;  // IDAT chunks are consecutive: the image data ended
    }
    pos += 12 + int64_t{len};
    if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0) break;
  }
  if (idat.empty()) return Error("PNG has no image data");
  return ok;
}

// A 16-bit PNG with transparency (or interlaced): its colour and alpha as
// separate streams with predictors, alpha left out when every pixel is opaque.
Result<PageImage> split16(const std::string& path, const std::string& base, PngPass& p) {
  const size_t channels = p.channels, sampleBytes = 2;
  const bool hasAlpha = channels == 2 || channels == 4;
  const size_t colorBytes = (channels - hasAlpha) * sampleBytes;
  FlateRows color(colorBytes * p.width, colorBytes, true);
  std::unique_ptr<FlateRows> alpha;
  std::vector<uint8_t> colorRow, alphaRow;
  bool opaque = true;
  if (hasAlpha) {
    alpha = std::make_unique<FlateRows>(sampleBytes * p.width, sampleBytes, true);
    colorRow.resize(colorBytes * p.width);
    alphaRow.resize(sampleBytes * p.width);
  }
  std::function<void(const uint8_t*)> onRow = [&](const uint8_t* r) {
    if (!alpha) {
      color.row(r);
      return;
    }
    const size_t pb = channels * sampleBytes;
    for (uint32_t x = 0; x < p.width; x++) {
      const uint8_t* q = r + x * pb;
      std::memcpy(&colorRow[x * colorBytes], q, colorBytes);
      for (size_t k = 0; k < sampleBytes; k++) {
        uint8_t a = q[colorBytes + k];
        alphaRow[x * sampleBytes + k] = a;
        if (a != 0xFF) opaque = false;
      }
    }
    color.row(colorRow.data());
    alpha->row(alphaRow.data());
  };
  PngPass again;
  again.rgba8 = false;
  again.onRow = &onRow;
  if (auto st = runPass(path, again); !st) return st.error();
  PageImage page;
  PdfImage& img = page.image;
  img.width = p.width;
  img.height = p.height;
  img.bits = 16;
  img.components = hasAlpha ? static_cast<int>(channels) - 1 : static_cast<int>(channels);
  if (iccComponents(p.icc) == img.components) img.icc = p.icc;
  img.predictors = true;
  img.data.path = base + ".c";
  if (auto st = writeWholeFile(img.data.path, color.finish()); !st) return st.error();
  if (alpha && !opaque) {
    PdfImage m;
    m.width = p.width;
    m.height = p.height;
    m.bits = 16;
    m.components = 1;
    m.predictors = true;
    m.data.path = base + ".m";
    if (auto st = writeWholeFile(m.data.path, alpha->finish()); !st) return st.error();
    page.mask = std::move(m);
  }
  return page;
}

}  // namespace

ExifFacts readExif(const unsigned char* d, size_t n) {
  ExifFacts out;
  if (n < 8) return out;
  bool le;
  if (d[0] == 'I' && d[1] == 'I') le = true;
  else if (d[0] == 'M' && d[1] == 'M') le = false;
  else return out;
  auto u16 = [&](size_t o) -> uint32_t { return le ? d[o] | (d[o + 1] << 8) : (d[o] << 8) | d[o + 1]; };
  auto u32 = [&](size_t o) -> uint32_t {
    return le ? u16(o) | (u16(o + 2) << 16) : (u16(o) << 16) | u16(o + 2);
  };
  if (u16(2) != 42) return out;
  uint64_t ifd = u32(4);
  if (ifd + 2 > n) return out;
  uint32_t count = u16(ifd);
  double xres = 0, yres = 0;
  uint32_t unit = 2;  // inches, EXIF's default
  auto rational = [&](uint64_t e) -> double {
    if (u16(e + 2) != 5 || u32(e + 4) != 1) return 0;  // one RATIONAL
    uint64_t at = u32(e + 8);
    if (at + 8 > n) return 0;
    uint32_t num = u32(at), den = u32(at + 4);
    return den ? double(num) / den : 0;
  };
  for (uint32_t i = 0; i < count; i++) {
    uint64_t e = ifd + 2 + uint64_t{12} * i;
    if (e + 12 > n) break;
    const uint32_t tag = u16(e);
    if (tag == 0x0112) {
      uint32_t type = u16(e + 2), v = 0;
      if (type == 3) v = u16(e + 8);        // SHORT, as EXIF defines it
      else if (type == 4) v = u32(e + 8);   // LONG, written by some tools
      out.orientation = v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
    } else if (tag == 0x011A) {
      xres = rational(e);
    } else if (tag == 0x011B) {
      yres = rational(e);
    } else if (tag == 0x0128 && u16(e + 2) == 3) {
      unit = u16(e + 8);
    }
  }
  if (xres > 0 && yres > 0 && (unit == 2 || unit == 3)) {
    const double k = unit == 3 ? 2.54 : 1;
    out.xdpi = xres * k;
    out.ydpi = yres * k;
  }
  return out;
}

Result<JpegFacts> readJpegFacts(std::FILE* f) {
  JpegErr err;
  JpegFacts out;
  JOCTET* icc = nullptr;
  unsigned int iccLen = 0;
  if (!jpegHeader(f, err, out, &icc, &iccLen)) return Error(err.text[0] ? err.text : "not a readable JPEG");
  if (icc) {
    out.icc.assign(reinterpret_cast<const char*>(icc), iccLen);
    std::free(icc);
  }
  if (out.width == 0 || out.height == 0) return Error("JPEG has no image size");
  return out;
}

Status checkJpegData(std::FILE* f) {
  JpegErr err;
  // An eighth of the widest row libjpeg allows (65500 pixels), 4 components.
  std::vector<JSAMPLE> row(8192 * 4 + 64);
  if (!jpegCheck(f, err, row.data())) return Error(err.text[0] ? err.text : "not a readable JPEG");
  if (err.missing) return Error(kCutShort);
  return ok;
}

Result<PngPage> readPNGPage(const std::string& path, const std::string& base) {
  // First pass: the whole picture decoded (which checks it), and what its
  // visible pixels are.
  PngPass p;
  ColourCensus census;
  std::function<void(const uint8_t*)> count = [&](const uint8_t* r) { census.add(r, p.width); };
  // 16-bit pictures keep their depth: they are read as stored.
  {
    auto f = openRead(path);
    if (!f) return f.error();
    unsigned char head[25];
    if (std::fread(head, 1, sizeof head, f->get()) == sizeof head && head[24] == 16) p.rgba8 = false;
  }
  if (p.rgba8) p.onRow = &count;
  if (auto st = runPass(path, p); !st) return st.error();

  PngPage out;
  out.xdpi = p.xdpi;
  out.ydpi = p.ydpi;
  std::vector<std::pair<int64_t, uint32_t>> idat;
  const bool interlaced = p.interlace != PNG_INTERLACE_NONE;
  const bool hasAlphaChannel = p.type == PNG_COLOR_TYPE_GRAY_ALPHA || p.type == PNG_COLOR_TYPE_RGB_ALPHA;
  // PDF's predictors read the IDAT data as it is for these.
  const bool passable = !interlaced && !hasAlphaChannel && !(p.type == PNG_COLOR_TYPE_PALETTE && p.trns);
  if (auto st = findIDAT(path, idat, out.animated); !st) return st.error();

  auto passthrough = [&]() {
    PageImage page;
    PdfImage& img = page.image;
    img.width = p.width;
    img.height = p.height;
    img.bits = p.depth;
    img.components = p.type == PNG_COLOR_TYPE_RGB ? 3 : p.type == PNG_COLOR_TYPE_PALETTE ? 3 : 1;
    if (p.type == PNG_COLOR_TYPE_PALETTE) img.palette = p.palette;
    if (iccComponents(p.icc) == img.components) img.icc = p.icc;
    img.colorKey = p.colorKey;
    img.predictors = true;
    img.data.path = path;
    img.data.ranges = idat;
    return page;
  };

  if (!p.rgba8) {
    if (passable) {
      out.page = passthrough();
      return out;
    }
    auto page = split16(path, base, p);
    if (!page) return page.error();
    out.page = std::move(*page);
    return out;
  }

  // Bits per pixel as stored against as planned: a leaner plan is worth a
  // second decode.
  const LeanPlan plan = planFor(census, false);
  const int sourceBits = p.type == PNG_COLOR_TYPE_PALETTE ? p.depth
                         : p.type == PNG_COLOR_TYPE_RGB   ? 3 * p.depth
                                                          : p.depth;
  const int planBits = (plan.kind == LeanPlan::rgb ? 3 : 1) * plan.bits;
  if (passable && planBits >= sourceBits) {
    out.page = passthrough();
    return out;
  }
  LeanWriter w(plan, p.width, p.height, base);
  Status failed;
  std::function<void(const uint8_t*)> write = [&](const uint8_t* r) {
    if (failed.ok()) failed = w.row(r);
  };
  PngPass again;
  again.onRow = &write;
  if (auto st = runPass(path, again); !st) return st.error();
  if (!failed.ok()) return failed.error();
  auto page = w.finish(p.icc);
  if (!page) return page.error();
  if (passable) {
    // Leaner in kind is not always smaller in bytes.
    uint64_t source = 0;
    for (auto& [off, len] : idat) source += len;
    auto made = fileSize(page->image.data.path);
    if (made && static_cast<uint64_t>(*made) >= source) {
      removeFile(page->image.data.path);
      if (page->mask) removeFile(page->mask->data.path);
      out.page = passthrough();
      return out;
    }
  }
  out.page = std::move(*page);
  return out;
}

}  // namespace pv
