// TIFF pages. Fax and scanner pages coded with CCITT Group 3 or 4 in one
// strip go into the PDF as they are (/CCITTFaxDecode), after a decode that
// shows the data is whole; every other page is decoded and stored lean.
// libtiff's messages are caught: its first error is the reason given, and its
// warnings of missing data count as errors.
#include "images/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "platform/files.h"

namespace pv {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct TiffMessages {
  std::string first;
  bool decoding = false;  // pixel data is being read
  std::string missing;    // a warning, while decoding, that data ran out
};

int tiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMessages*>(user);
  if (m->first.empty()) {
    char buf[300];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->first = module && *module ? fmt::format("{}: {}", module, buf) : buf;
  }
  return 1;  // handled: nothing goes to the error output
}

int tiffWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMessages*>(user);
  if (!m->decoding || !m->missing.empty()) return 1;
  char buf[300];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  std::string text = buf;
  std::string lower = text;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"premature", "not enough", "truncat", "missing", "short"}) {
    if (lower.find(word) != std::string::npos) {
      m->missing = module && *module ? fmt::format("{}: {}", module, text) : text;
      break;
    }
  }
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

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
Result<TiffPtr> tiffOpen(std::FILE* f, TiffMessages& msgs) {
  if (std::fseek(f, 0, SEEK_SET) != 0) return errorf("seek: {}", std::strerror(errno));
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffError, &msgs);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarning, &msgs);
  TIFF* t = TIFFClientOpenExt("image", "r", f, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                              tiffMap, tiffUnmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!t) return Error(msgs.first.empty() ? "not a readable TIFF" : msgs.first);
  return TiffPtr(t);
}

Error failure(const TiffMessages& msgs, const char* otherwise) {
  if (!msgs.missing.empty()) return Error(msgs.missing);
  return Error(msgs.first.empty() ? otherwise : msgs.first);
}

// A reduced-resolution copy of another page (a thumbnail) is no page of its own.
bool isThumbnail(TIFF* t) {
  uint32_t kind = 0;
  return TIFFGetField(t, TIFFTAG_SUBFILETYPE, &kind) && (kind & FILETYPE_REDUCEDIMAGE);
}

// Steps to the next page; false at the end. A directory that can't be read
// is an error, not the end.
Result<bool> nextDirectory(TIFF* t, const TiffMessages& msgs) {
  if (TIFFLastDirectory(t)) return false;
  if (!TIFFReadDirectory(t)) return failure(msgs, "a page can't be read");
  return true;
}

// Straight scanlines for the usual 8-bit RGB(A) and grey layouts; libtiff's
// RGBA reader premultiplies unassociated alpha, which would lose precision.
bool tiffPlainScanlines(TIFF* t, RgbaImage& img, TiffMessages& msgs, Status& failed) {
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
  msgs.decoding = true;
  for (uint32_t y = 0; y < img.height; y++) {
    if (TIFFReadScanline(t, line.data(), y, 0) < 0 || !msgs.missing.empty()) {
      failed = failure(msgs, "TIFF data is damaged");
      break;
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
  msgs.decoding = false;
  return true;
}

// The current page decoded in full.
Result<RgbaImage> decodePage(TIFF* t, TiffMessages& msgs) {
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
    return Error("TIFF has no image size");
  RgbaImage img;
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
  msgs.decoding = true;
  const int read = TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1);
  msgs.decoding = false;
  if (!read || !msgs.missing.empty()) return failure(msgs, "TIFF data is damaged");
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

void resolution(TIFF* t, double& xdpi, double& ydpi) {
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (!TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(t, TIFFTAG_YRESOLUTION, &y)) return;
  if (!(x > 0) || !(y > 0)) return;
  if (unit == RESUNIT_INCH) {
    xdpi = x;
    ydpi = y;
  } else if (unit == RESUNIT_CENTIMETER) {
    xdpi = x * 2.54;
    ydpi = y * 2.54;
  }
}

// The current page as its own CCITT data, when it is one bilevel strip of
// Group 3 or 4; false when the page is not of that kind.
Result<bool> ccittPage(TIFF* t, TiffMessages& msgs, std::FILE* f, const std::string& path,
                       const std::string& base, PageImage& page) {
  uint16_t compression = 0, bits = 0, spp = 0, photo = 0, fill = FILLORDER_MSB2LSB;
  uint32_t w = 0, h = 0, t4 = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
  if (compression != COMPRESSION_CCITTFAX3 && compression != COMPRESSION_CCITTFAX4) return false;
  if (bits != 1 || spp != 1 || TIFFIsTiled(t) || TIFFNumberOfStrips(t) != 1) return false;
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo) ||
      (photo != PHOTOMETRIC_MINISWHITE && photo != PHOTOMETRIC_MINISBLACK))
    return false;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) return false;
  if (compression == COMPRESSION_CCITTFAX3) TIFFGetFieldDefaulted(t, TIFFTAG_GROUP3OPTIONS, &t4);
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  if (!TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
      !offsets || !counts || counts[0] == 0 || counts[0] > 0xFFFFFFFFu)
    return false;
  // The coded bytes must all be in the file, and decode to the whole page.
  const uint64_t size = static_cast<uint64_t>(tiffSize(f));
  if (offsets[0] > size || counts[0] > size - offsets[0]) return Error("its data ends before the page does");
  std::vector<uint8_t> pixels(static_cast<size_t>(TIFFStripSize(t)));
  msgs.decoding = true;
  const tmsize_t got = TIFFReadEncodedStrip(t, 0, pixels.data(), static_cast<tmsize_t>(pixels.size()));
  msgs.decoding = false;
  if (got < 0 || !msgs.missing.empty()) return failure(msgs, "TIFF data is damaged");

  PdfImage& img = page.image;
  img.width = w;
  img.height = h;
  img.bits = 1;
  img.components = 1;
  img.filter = StreamFilter::ccitt;
  if (compression == COMPRESSION_CCITTFAX4) img.ccittK = -1;
  else img.ccittK = (t4 & GROUP3OPT_2DENCODING) ? static_cast<int>(std::max<uint32_t>(h, 1)) : 0;
  img.byteAlign = compression == COMPRESSION_CCITTFAX3 && (t4 & GROUP3OPT_FILLBITS);
  // The coding names runs black and white; a page whose 0 is black shows them the other way round.
  img.blackIs1 = photo == PHOTOMETRIC_MINISBLACK;
  if (fill == FILLORDER_MSB2LSB) {
    img.data.path = path;
    img.data.ranges = {{static_cast<int64_t>(offsets[0]), static_cast<uint32_t>(counts[0])}};
    return true;
  }
  // Bits stored least significant first: PDF reads the other order.
  std::string coded(counts[0], '\0');
  if (std::fseek(f, static_cast<long>(offsets[0]), SEEK_SET) != 0 ||
      std::fread(coded.data(), 1, coded.size(), f) != coded.size())
    return Error("its data ends before the page does");
  TIFFReverseBits(reinterpret_cast<uint8_t*>(coded.data()), static_cast<tmsize_t>(coded.size()));
  img.data.path = base + ".c";
  if (auto st = writeWholeFile(img.data.path, coded); !st) return st.error();
  return true;
}

}  // namespace

Result<std::vector<TiffPageSize>> readTIFFPageSizes(std::FILE* f) {
  TiffMessages msgs;
  auto tp = tiffOpen(f, msgs);
  if (!tp) return tp.error();
  TIFF* t = tp->get();
  std::vector<TiffPageSize> out;
  std::vector<TiffPageSize> thumbs;
  for (;;) {
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
      return Error("TIFF has no image size");
    (isThumbnail(t) ? thumbs : out).push_back({w, h});
    auto more = nextDirectory(t, msgs);
    if (!more) return more.error();
    if (!*more) break;
  }
  return out.empty() ? thumbs : out;
}

// The current directory as a page.
static Result<TiffPage> readPage(TIFF* t, TiffMessages& msgs, std::FILE* f, const std::string& path,
                          const std::string& base) {
  TiffPage out;
  resolution(t, out.xdpi, out.ydpi);
  uint32_t iccLen = 0;
  void* icc = nullptr;
  std::string profile;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen > 0)
    profile.assign(static_cast<const char*>(icc), iccLen);
  msgs.first.clear();
  auto cc = ccittPage(t, msgs, f, path, base, out.page);
  if (!cc) return cc.error();
  if (*cc) {
    uint16_t orient = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orient);
    out.page.orientation = orient >= 1 && orient <= 8 ? orient : 1;
    return out;
  }
  uint16_t compression = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  out.lossy = compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG;
  auto img = decodePage(t, msgs);
  if (!img) return img.error();
  auto page = leanPage(*img, out.lossy, base, profile);
  if (!page) return page.error();
  out.page = std::move(*page);
  return out;
}

Result<std::vector<TiffPage>> readTIFFPages(const std::string& path, const std::string& base) {
  std::unique_ptr<std::FILE, FileCloser> f(openFile(path, "rb"));
  if (!f) return errorf("open {}: {}", path, std::strerror(errno));
  TiffMessages msgs;
  auto tp = tiffOpen(f.get(), msgs);
  if (!tp) return tp.error();
  TIFF* t = tp->get();
  std::vector<TiffPage> pages;
  // Thumbnails are left out, unless the file holds nothing else (seen in the wild).
  for (bool thumbnailsToo : {false, true}) {
    if (thumbnailsToo && (!pages.empty() || !TIFFSetDirectory(t, 0))) break;
    for (;;) {
      const size_t n = pages.size() + 1;
      if (thumbnailsToo || !isThumbnail(t)) {
        auto page = readPage(t, msgs, f.get(), path, fmt::format("{}.p{}", base, n));
        if (!page) return errorf("page {}: {}", n, page.error().text());
        pages.push_back(std::move(*page));
      }
      auto more = nextDirectory(t, msgs);
      if (!more) return errorf("page {}: {}", pages.size() + 1, more.error().text());
      if (!*more) break;
    }
  }
  if (pages.empty()) return Error("TIFF has no pages");
  return pages;
}

Result<RgbaImage> decodeTIFF(std::FILE* f) {
  TiffMessages msgs;
  auto tp = tiffOpen(f, msgs);
  if (!tp) return tp.error();
  return decodePage(tp->get(), msgs);
}

}  // namespace pv
