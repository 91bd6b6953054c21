// Image checks and PNG copies: every header is read with its format's own
// library before any pixel is decoded, so an oversized image costs nothing,
// and only GIF, BMP, TIFF and WebP are ever decoded here.
#include "images/images.h"

#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <memory>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO_WRITE
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

#include "core/files.h"
#include "core/text.h"
#include "images/sources.h"

namespace pv {

bool sniffFormat(const unsigned char* h, size_t n, imageFormat& out) {
  auto starts = [&](const char* magic, size_t len, size_t at = 0) {
    return n >= at + len && std::memcmp(h + at, magic, len) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) out = imageFormat::jpeg;
  else if (starts("\x89PNG\r\n\x1A\n", 8)) out = imageFormat::png;
  else if (starts("GIF87a", 6) || starts("GIF89a", 6)) out = imageFormat::gif;
  else if (starts("BM", 2)) out = imageFormat::bmp;
  else if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
    out = imageFormat::tiff;
  else if (starts("RIFF", 4) && starts("WEBP", 4, 8)) out = imageFormat::webp;
  else return false;
  return true;
}

// ---- PNG header (libpng) ----------------------------------------------------

namespace {

struct pngErr {
  jmp_buf jump;
  char text[200] = "";
  png_uint_32 chunk = 0;  // the chunk being read when the error came
};

void pngError(png_structp png, png_const_charp msg) {
  auto* e = static_cast<pngErr*>(png_get_error_ptr(png));
  std::snprintf(e->text, sizeof e->text, "%s", msg);
  e->chunk = png_get_io_chunk_type(png);
  std::longjmp(e->jump, 1);
}

constexpr png_uint_32 kIHDR = 0x49484452;
void pngWarning(png_structp, png_const_charp) {}

// Kept free of C++ objects: libpng reports errors with longjmp.
bool pngHeader(std::FILE* f, pngErr& err, png_uint_32& w, png_uint_32& h) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(err.jump)) {
    // The header is the signature and IHDR: a fault in a later chunk is left
    // to the PDF builder, which reads the rest.
    // IHDR must come first, so an error in any other chunk comes after it.
    bool header = info && err.chunk != 0 && err.chunk != kIHDR;
    if (header) {
      w = png_get_image_width(png, info);
      h = png_get_image_height(png, info);
      header = w > 0 && h > 0;
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return header;
  }
  // The pixel limit decides what is too large, not libpng's default 1,000,000 a side.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_init_io(png, f);
  png_read_info(png, info);
  w = png_get_image_width(png, info);
  h = png_get_image_height(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- GIF (giflib) -----------------------------------------------------------

int gifRead(GifFileType* gif, GifByteType* buf, int n) {
  return static_cast<int>(std::fread(buf, 1, n, static_cast<std::FILE*>(gif->UserData)));
}

struct gifCloser {
  void operator()(GifFileType* g) const {
    int e;
    DGifCloseFile(g, &e);
  }
};
using gifPtr = std::unique_ptr<GifFileType, gifCloser>;

std::string gifReason(int code) {
  const char* s = GifErrorString(code);
  return s ? s : fmt::format("GIF error {}", code);
}

Result<gifPtr> gifOpen(std::FILE* f) {
  int err = 0;
  GifFileType* g = DGifOpen(f, gifRead, &err);
  if (!g) return Error(gifReason(err));
  return gifPtr(g);
}

// Steps through the records up to the first image descriptor, keeping the
// transparent index of a graphic control block met on the way.
Status gifFirstImage(GifFileType* g, int& transparent) {
  transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return Error(gifReason(g->Error));
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(g) == GIF_ERROR) return Error(gifReason(g->Error));
      return ok;
    }
    if (type == TERMINATE_RECORD_TYPE) return Error("GIF has no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return Error(gifReason(g->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && ext) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return Error(gifReason(g->Error));
      }
    }
  }
}

// The canvas the first frame is drawn on: the screen, where a side of size 0
// (seen in the wild) takes the first frame's extent on that side. The header
// and the decoder must agree on it: the pixel limit is checked on the header.
void gifCanvas(const GifFileType* g, int64_t& width, int64_t& height) {
  width = g->SWidth > 0 ? g->SWidth : int64_t{g->Image.Left} + g->Image.Width;
  height = g->SHeight > 0 ? g->SHeight : int64_t{g->Image.Top} + g->Image.Height;
}

Result<rgbaImage> decodeGIF(std::FILE* f) {
  auto gp = gifOpen(f);
  if (!gp) return gp.error();
  GifFileType* g = gp->get();
  int transparent;
  if (auto st = gifFirstImage(g, transparent); !st) return st.error();
  const GifImageDesc& d = g->Image;
  int64_t cw, ch;
  gifCanvas(g, cw, ch);
  ColorMapObject* cmap = d.ColorMap ? d.ColorMap : g->SColorMap;
  if (!cmap) return Error("GIF has no colour table");
  if (cw <= 0 || ch <= 0 || d.Width <= 0 || d.Height <= 0) return Error("GIF image is empty");

  rgbaImage img;
  img.width = static_cast<uint32_t>(cw);
  img.height = static_cast<uint32_t>(ch);
  img.pixels.assign(static_cast<size_t>(cw) * ch * 4, 0);  // a transparent canvas
  std::vector<GifPixelType> line(d.Width);
  auto drawRow = [&](int row) {
    int64_t y = int64_t{d.Top} + row;
    if (y < 0 || y >= ch) return;
    for (int x = 0; x < d.Width; x++) {
      int64_t cx = int64_t{d.Left} + x;
      int idx = line[x];
      if (cx < 0 || cx >= cw || idx == transparent || idx >= cmap->ColorCount) continue;
      uint8_t* p = &img.pixels[(static_cast<size_t>(y) * cw + cx) * 4];
      p[0] = cmap->Colors[idx].Red;
      p[1] = cmap->Colors[idx].Green;
      p[2] = cmap->Colors[idx].Blue;
      p[3] = 255;
    }
  };
  if (d.Interlace) {
    static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; pass++) {
      for (int row = start[pass]; row < d.Height; row += step[pass]) {
        if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return Error(gifReason(g->Error));
        drawRow(row);
      }
    }
  } else {
    for (int row = 0; row < d.Height; row++) {
      if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return Error(gifReason(g->Error));
      drawRow(row);
    }
  }
  return img;
}

Result<imageHeader> gifHeader(std::FILE* f) {
  auto gp = gifOpen(f);
  if (!gp) return gp.error();
  GifFileType* g = gp->get();
  imageHeader h{imageFormat::gif, g->SWidth, g->SHeight};
  if (h.width <= 0 || h.height <= 0) {
    int transparent;
    if (auto st = gifFirstImage(g, transparent); !st) return st.error();
    gifCanvas(g, h.width, h.height);
  }
  return h;
}

// ---- TIFF (libtiff) ---------------------------------------------------------

struct tiffMessages {
  std::string first;
};

int tiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<tiffMessages*>(user);
  if (m->first.empty()) {
    char buf[300];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->first = module && *module ? fmt::format("{}: {}", module, buf) : buf;
  }
  return 1;  // handled: nothing goes to the error output
}
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct tiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using tiffPtr = std::unique_ptr<TIFF, tiffCloser>;

// libtiff reads through the caller's FILE (which the caller closes), so no
// OS-specific descriptor handling is needed.
tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t n) {
  return static_cast<tsize_t>(std::fread(buf, 1, static_cast<size_t>(n), static_cast<std::FILE*>(h)));
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<std::FILE*>(h);
  if (std::fseek(f, static_cast<long>(off), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(std::ftell(f));
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) {
  auto* f = static_cast<std::FILE*>(h);
  long at = std::ftell(f);
  std::fseek(f, 0, SEEK_END);
  long end = std::ftell(f);
  std::fseek(f, at, SEEK_SET);
  return static_cast<toff_t>(end);
}
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// Opens the TIFF from the start of the file.
Result<tiffPtr> tiffOpen(std::FILE* f, tiffMessages& msgs) {
  if (std::fseek(f, 0, SEEK_SET) != 0) return errorf("seek: {}", std::strerror(errno));
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffError, &msgs);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarning, &msgs);
  TIFF* t = TIFFClientOpenExt("image", "r", f, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                              tiffMap, tiffUnmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!t) return Error(msgs.first.empty() ? "not a readable TIFF" : msgs.first);
  return tiffPtr(t);
}

Result<imageHeader> tiffHeader(std::FILE* f) {
  tiffMessages msgs;
  auto t = tiffOpen(f, msgs);
  if (!t) return t.error();
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t->get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t->get(), TIFFTAG_IMAGELENGTH, &h) ||
      w == 0 || h == 0)
    return Error("TIFF has no image size");
  return imageHeader{imageFormat::tiff, w, h};
}

// Straight scanlines for the usual 8-bit RGB(A) and grey layouts; libtiff's
// RGBA reader premultiplies unassociated alpha, which would lose precision.
bool tiffPlainScanlines(TIFF* t, rgbaImage& img, tiffMessages& msgs, Status& failed) {
  uint16_t bits = 0, spp = 0, photo = 0, planar = 0, orient = ORIENTATION_TOPLEFT;
  uint16_t nextra = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orient);
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &nextra, &extra);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo)) return false;
  if (TIFFIsTiled(t) || bits != 8 || planar != PLANARCONFIG_CONTIG || orient != ORIENTATION_TOPLEFT)
    return false;
  bool rgb = photo == PHOTOMETRIC_RGB && (spp == 3 || (spp == 4 && nextra == 1));
  bool grey = photo == PHOTOMETRIC_MINISBLACK && (spp == 1 || (spp == 2 && nextra == 1));
  if (!rgb && !grey) return false;
  bool alpha = nextra == 1;
  if (alpha && extra[0] != EXTRASAMPLE_UNASSALPHA) return false;
  std::vector<uint8_t> line(TIFFScanlineSize(t));
  if (line.size() < static_cast<size_t>(img.width) * spp) return false;
  for (uint32_t y = 0; y < img.height; y++) {
    if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
      failed = Error(msgs.first.empty() ? "TIFF data is damaged" : msgs.first);
      return true;
    }
    uint8_t* out = &img.pixels[static_cast<size_t>(y) * img.width * 4];
    for (uint32_t x = 0; x < img.width; x++) {
      const uint8_t* s = &line[static_cast<size_t>(x) * spp];
      out[x * 4 + 0] = s[0];
      out[x * 4 + 1] = rgb ? s[1] : s[0];
      out[x * 4 + 2] = rgb ? s[2] : s[0];
      out[x * 4 + 3] = alpha ? s[spp - 1] : 255;
    }
  }
  return true;
}

Result<rgbaImage> decodeTIFF(std::FILE* f) {
  tiffMessages msgs;
  auto tp = tiffOpen(f, msgs);
  if (!tp) return tp.error();
  TIFF* t = tp->get();
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
    return Error("TIFF has no image size");
  rgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<size_t>(w) * h * 4);
  Status failed;
  if (tiffPlainScanlines(t, img, msgs, failed)) {
    if (!failed.ok()) return failed.error();
    return img;
  }
  char why[1024] = "";
  if (!TIFFRGBAImageOK(t, why)) return Error(msgs.first.empty() ? std::string(why) : msgs.first);
  std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
  if (!TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
    return Error(msgs.first.empty() ? "TIFF data is damaged" : msgs.first);
  uint16_t nextra = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &nextra, &extra);
  bool unassociated = nextra > 0 && extra[0] == EXTRASAMPLE_UNASSALPHA;
  for (size_t i = 0; i < raster.size(); i++) {
    uint32_t px = raster[i];
    uint8_t a = TIFFGetA(px);
    uint8_t c[3] = {static_cast<uint8_t>(TIFFGetR(px)), static_cast<uint8_t>(TIFFGetG(px)),
                    static_cast<uint8_t>(TIFFGetB(px))};
    if (unassociated && a > 0 && a < 255) {
      for (auto& v : c) v = static_cast<uint8_t>(std::min(255, (v * 255 + a / 2) / a));
    }
    uint8_t* o = &img.pixels[i * 4];
    o[0] = c[0];
    o[1] = c[1];
    o[2] = c[2];
    o[3] = a;
  }
  return img;
}

// ---- WebP (libwebp, libwebpdemux) -------------------------------------------

std::string webpReason(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP data is truncated";
    default: return "WebP error";
  }
}

Result<imageHeader> webpHeader(std::FILE* f) {
  // The features usually sit in the first 30 bytes; optional chunks before
  // the bitstream can push them further, so read on only when asked to.
  std::string buf;
  size_t want = 4096;
  for (;;) {
    size_t have = buf.size();
    buf.resize(want);
    size_t got = std::fread(buf.data() + have, 1, want - have, f);
    buf.resize(have + got);
    WebPBitstreamFeatures feat;
    VP8StatusCode st = WebPGetFeatures(reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), &feat);
    if (st == VP8_STATUS_OK) return imageHeader{imageFormat::webp, feat.width, feat.height};
    if (st != VP8_STATUS_NOT_ENOUGH_DATA || got < want - have) return Error(webpReason(st));
    want *= 4;
  }
}

Result<rgbaImage> decodeWebP(std::FILE* f) {
  std::string whole;
  char chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) whole.append(chunk, n);
  if (std::ferror(f)) return Error("read error");
  auto* data = &whole;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data->data());
  WebPBitstreamFeatures feat;
  VP8StatusCode st = WebPGetFeatures(bytes, data->size(), &feat);
  if (st != VP8_STATUS_OK) return Error(webpReason(st));
  rgbaImage img;
  if (feat.has_animation) {
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return Error("WebP library mismatch");
    opts.color_mode = MODE_RGBA;  // straight alpha, as the PNG copy wants it
    opts.use_threads = 0;
    WebPData wd{bytes, data->size()};
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&wd, &opts),
                                                                     WebPAnimDecoderDelete);
    if (!dec) return Error("WebP animation is damaged");
    WebPAnimInfo info;
    uint8_t* frame = nullptr;
    int ts = 0;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info) || !WebPAnimDecoderGetNext(dec.get(), &frame, &ts))
      return Error("WebP animation frame is damaged");
    img.width = info.canvas_width;
    img.height = info.canvas_height;
    img.pixels.assign(frame, frame + static_cast<size_t>(img.width) * img.height * 4);
    return img;
  }
  img.width = feat.width;
  img.height = feat.height;
  img.pixels.resize(static_cast<size_t>(img.width) * img.height * 4);
  if (!WebPDecodeRGBAInto(bytes, data->size(), img.pixels.data(), img.pixels.size(), img.width * 4))
    return Error("WebP image data is damaged");
  return img;
}

// ---- BMP (stb_image, BMP only) ----------------------------------------------

Result<imageHeader> bmpHeader(std::FILE* f) {
  int w, h, comp;
  if (!stbi_info_from_file(f, &w, &h, &comp)) return Error(stbi_failure_reason());
  // Top-down files report a negative height.
  return imageHeader{imageFormat::bmp, std::abs(int64_t{w}), std::abs(int64_t{h})};
}

Result<rgbaImage> decodeBMP(std::FILE* f) {
  int w, h, comp;
  stbi_uc* px = stbi_load_from_file(f, &w, &h, &comp, 4);
  if (!px) return Error(stbi_failure_reason());
  rgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.assign(px, px + static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  return img;
}

struct fileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using filePtr = std::unique_ptr<std::FILE, fileCloser>;

Result<filePtr> openRead(const std::string& path) {
  std::FILE* f = openFile(path, "rb");
  if (!f) return errorf("open {}: {}", path, std::strerror(errno));
  return filePtr(f);
}

// libpng writes through this, so that the copy goes out in pieces.
struct pngSink {
  jmp_buf jump;
  char text[200] = "";
  const std::function<Status(const char*, size_t)>* sink = nullptr;
  Status failed;
};

void pngSinkError(png_structp png, png_const_charp msg) {
  auto* s = static_cast<pngSink*>(png_get_error_ptr(png));
  std::snprintf(s->text, sizeof s->text, "%s", msg);
  std::longjmp(s->jump, 1);
}

void pngSinkWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* s = static_cast<pngSink*>(png_get_io_ptr(png));
  if (s->failed.ok()) s->failed = (*s->sink)(reinterpret_cast<const char*>(data), n);
  if (!s->failed.ok()) png_error(png, s->failed.error().text().c_str());
}
void pngSinkFlush(png_structp) {}

// Kept free of C++ objects with destructors: libpng reports errors with longjmp.
bool pngEncode(const rgbaImage& img, pngSink& s) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, pngSinkError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(s.jump)) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &s, pngSinkWrite, pngSinkFlush);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(img.width) * 4;
  for (uint32_t y = 0; y < img.height; y++)
    png_write_row(png, const_cast<png_bytep>(img.pixels.data() + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Status encodePNG(const rgbaImage& img, const std::function<Status(const char*, size_t)>& sink) {
  pngSink s;
  s.sink = &sink;
  if (pngEncode(img, s)) return ok;
  if (!s.failed.ok()) return s.failed;
  return Error(s.text[0] ? s.text : "PNG encoder failed");
}

Result<imageHeader> readImageHeader(std::FILE* f) {
  unsigned char head[16];
  size_t n = std::fread(head, 1, sizeof head, f);
  imageFormat fmt;
  if (!sniffFormat(head, n, fmt)) return Error("unknown image format");
  std::rewind(f);
  switch (fmt) {
    case imageFormat::jpeg: {
      auto j = readJpegFacts(f);
      if (!j) return j.error();
      return imageHeader{fmt, j->width, j->height};
    }
    case imageFormat::png: {
      pngErr err;
      png_uint_32 w = 0, h = 0;
      if (!pngHeader(f, err, w, h)) return Error(err.text[0] ? err.text : "not a readable PNG");
      return imageHeader{fmt, w, h};
    }
    case imageFormat::gif: return gifHeader(f);
    case imageFormat::bmp: return bmpHeader(f);
    case imageFormat::tiff: return tiffHeader(f);
    case imageFormat::webp: return webpHeader(f);
  }
  return Error("unknown image format");
}

Result<rgbaImage> decodeImage(std::FILE* f, imageFormat format) {
  switch (format) {
    case imageFormat::gif: return decodeGIF(f);
    case imageFormat::bmp: return decodeBMP(f);
    case imageFormat::tiff: return decodeTIFF(f);
    case imageFormat::webp: return decodeWebP(f);
    default: return Error("this format goes to the PDF undecoded");
  }
}

Result<std::string> prepareImage(const std::string& path, const std::string& displayName) {
  imageHeader h;
  {
    auto f = openRead(path);
    if (!f) return f.error();
    auto hr = readImageHeader(f->get());
    if (!hr || hr->width <= 0 || hr->height <= 0)
      return errorf("{} isn't a readable image (supported: JPG, PNG, GIF, BMP, TIFF, WEBP)", quote(displayName));
    h = *hr;
  }
  if (static_cast<double>(h.width) * static_cast<double>(h.height) > kMaxImagePixels)
    return errorf("{} is {}×{} pixels, which is too large. Resize it below {:.0f} megapixels", quote(displayName),
                  h.width, h.height, kMaxImagePixels / 1e6);
  if (h.format == imageFormat::jpeg || h.format == imageFormat::png) return path;

  Result<rgbaImage> img = Error("");
  {
    auto f = openRead(path);
    if (!f) return f.error();
    img = decodeImage(f->get(), h.format);
  }
  if (!img) return errorf("couldn't read {}: {}", quote(displayName), img.error().text());
  std::string copy = path + ".converted.png";
  auto w = FileWriter::create(copy);
  if (!w) return w.error();
  if (auto st = encodePNG(*img, [&](const char* p, size_t n) { return w->write(p, n); }); !st)
    return errorf("couldn't convert {}: {}", quote(displayName), st.error().text());
  if (auto st = w->finish(); !st) return st.error();
  return copy;
}

}  // namespace pv
