// Small test images written with each format's own library, and a reader of
// rendered pages, shared by the image tests.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/context.h"
#include "images/page_image.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pv::testimg {

using rgba = std::array<uint8_t, 4>;

// A PNG with rows given exactly as the file stores them (packed, big-endian).
struct pngSpec {
  uint32_t width = 1, height = 1;
  int depth = 8;
  int colorType = PNG_COLOR_TYPE_RGB;
  bool interlace = false;
  std::vector<uint8_t> data;  // height rows of packed samples
  std::vector<png_color> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS for palettes
  bool colorKey = false;
  // Read when `colorKey` is set: red, green and blue count for RGB pictures, `gray` for grey ones,
  // and members left alone stay 0.
  png_color_16 key{};
};

// No packing or byte-swapping transform is set, so libpng takes the rows as they stand: 16-bit
// samples must already be high byte first. A failed ASSERT leaves just this function, and the
// calling test runs on.
inline void writePNGFile(const std::string& path, const pngSpec& s) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty())
    png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  // The alpha list may be shorter than the palette, and colours past its end are opaque: {255, 0,
  // 128} on four colours leaves the fourth opaque.
  if (!s.paletteAlpha.empty())
    png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()), nullptr);
  if (s.colorKey) png_set_tRNS(png, info, nullptr, 0, &s.key);
  png_write_info(png, info);
  // The row length comes from the data, not from width and depth, so `data` must hold exactly
  // `height` equal rows: 64 bytes over 16 rows give 4 bytes a row.
  const size_t stride = s.data.size() / s.height;
  std::vector<png_bytep> rows(s.height);
  for (uint32_t y = 0; y < s.height; y++) rows[y] = const_cast<png_bytep>(s.data.data() + y * stride);
  // Takes full rows even for an interlaced file and makes the Adam7 passes itself, so callers lay
  // out `data` the same way in both cases.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Decodes any PNG to 8-bit RGBA with libpng's simplified reader.
inline std::vector<uint8_t> readPNGRGBA(const std::string& path, uint32_t& w, uint32_t& h) {
  png_image img{};
  // The simplified reader needs a zeroed struct with its version set before the first call. On
  // failure the result is empty and `w` and `h` keep their old values.
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
  img.format = PNG_FORMAT_RGBA;
  // The size depends on the format as well as on the width and height read from the header, so the
  // format has to be set first.
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  w = img.width;
  h = img.height;
  return px;
}

// A JPEG of `components` (1, 3 or 4) channels; an EXIF orientation goes into APP1.
inline void writeJPEGFile(const std::string& path, uint32_t w, uint32_t h, int components,
                          const std::vector<uint8_t>& px, int orientation = 0) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error handler must be in place before the compressor is created, because creation itself
  // may report errors through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  // The defaults set next are derived from this colour space, and they also reset the quality, so
  // colour space, defaults and quality must keep this order.
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (components == 3) {  // no chroma subsampling: sharp colour edges
    for (int i = 0; i < 3; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  if (orientation) {
    // A six-byte Exif header, then a big-endian TIFF block whose directory starts at offset 8 and
    // has one entry: tag 0x0112, type 3 (a 16-bit number), count 1. The value fills the first two
    // bytes of its four-byte field, so the orientation is the second of them. The last four zeros
    // say that no directory follows.
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                  0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<unsigned char>(orientation),
                                  0, 0, 0, 0, 0, 0};
    // Extra markers are accepted only between the start of compression and the first scanline.
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
  }
  for (uint32_t y = 0; y < h; y++) {
    JSAMPROW row = const_cast<JSAMPROW>(px.data() + static_cast<size_t>(y) * w * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

// A GIF with one frame per entry of `frames` (palette indices), all on one colour table.
inline void writeGIFFile(const std::string& path, int w, int h, const std::vector<GifColorType>& colors,
                         const std::vector<std::vector<uint8_t>>& frames, int transparent = -1) {
  int err = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
  ASSERT_TRUE(g);
  // GIF colour tables hold a power of two entries, so three colours are padded to 4 and five to 8,
  // the added ones black.
  int size = 2;
  while (size < static_cast<int>(colors.size())) size *= 2;
  std::vector<GifColorType> padded(colors);
  padded.resize(size);
  ColorMapObject* map = GifMakeMapObject(size, padded.data());
  // Selects GIF89a, the version that has the graphics control extension written before each frame.
  EGifSetGifVersion(g, true);
  ASSERT_EQ(EGifPutScreenDesc(g, w, h, 8, 0, map), GIF_OK);
  for (const auto& frame : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_BACKGROUND;
    gcb.DelayTime = 10;
    // -1 is giflib's value for no transparent colour.
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    // The extension applies to the image that follows it, so it must be written before that
    // frame's descriptor.
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    // Passing no local colour map makes the frame use the screen's table.
    ASSERT_EQ(EGifPutImageDesc(g, 0, 0, w, h, false, nullptr), GIF_OK);
    for (int y = 0; y < h; y++)
      EGifPutLine(g, const_cast<GifPixelType*>(frame.data() + y * w), w);
  }
  GifFreeMapObject(map);
  EGifCloseFile(g, &err);
}

// An 8-bit RGBA TIFF with unassociated alpha; `second` adds a second image (1×1).
inline void writeTIFFFile(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& px,
                          bool second = false) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(t);
  // Writes one TIFF directory. The tags must be set before the first scanline, and they are set
  // anew for each page because TIFFWriteDirectory starts an empty directory.
  auto page = [&](uint32_t pw, uint32_t ph, const uint8_t* data) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, pw);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, ph);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, ph);
    for (uint32_t y = 0; y < ph; y++) TIFFWriteScanline(t, const_cast<uint8_t*>(data + y * pw * 4), y, 0);
    TIFFWriteDirectory(t);
  };
  page(w, h, px.data());
  if (second) {
    const uint8_t one[4] = {1, 2, 3, 255};
    page(1, 1, one);
  }
  TIFFClose(t);
}

// Lossless encoding keeps visible pixels exact, but with the library's defaults the colour under
// fully transparent pixels may change. The encoder allocates the output, which has to be released
// with WebPFree, and returns 0 on failure.
inline void writeWebPFile(const std::string& path, int w, int h, const std::vector<uint8_t>& px) {
  uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out);
  ASSERT_GT(n, 0u);
  ASSERT_TRUE(writeFile(path, std::string_view(reinterpret_cast<char*>(out), n)));
  WebPFree(out);
}

// A 24-bit bottom-up BMP, rows padded to four bytes.
inline void writeBMPFile(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
  // Rounds the row up to a multiple of four: width 1 gives 3 bytes and a stride of 4, width 5
  // gives 15 and 16.
  const int stride = (w * 3 + 3) & ~3;
  // The pixels start after a 14-byte file header and a 40-byte info header.
  const uint32_t size = 54 + stride * h;
  std::string b(size, '\0');
  // Writes the low byte first, as BMP wants, whatever the byte order of the machine.
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; i++) b[at + i] = char(v >> (8 * i)); };
  auto put16 = [&](size_t at, uint16_t v) { b[at] = char(v); b[at + 1] = char(v >> 8); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  put16(26, 1);
  put16(28, 24);
  // Header fields not written stay zero from the fill of `b`: compression 0 means plain pixels,
  // and no resolution is stated.
  put32(34, stride * h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // File row 0 is the bottom of the picture, so it takes source row h - 1. The bytes are
      // stored blue, green, red.
      const uint8_t* s = &rgb[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
      char* d = &b[54 + y * stride + x * 3];
      d[0] = char(s[2]);
      d[1] = char(s[1]);
      d[2] = char(s[0]);
    }
  }
  ASSERT_TRUE(writeFile(path, b));
}

// The real files the tests read: tests/fixtures of this checkout.
inline std::string fixturesDir() { return PAGEVANE_FIXTURES; }

// The bytes of a prepared stream, read from its file.
inline std::string streamBytes(const FileBytes& b) {
  auto whole = readFile(b.path);
  if (!whole) return {};
  // No ranges means that the whole file is the stream; otherwise the pieces are joined in list
  // order.
  if (b.ranges.empty()) return *whole;
  std::string out;
  for (auto [off, len] : b.ranges) out += whole->substr(off, len);
  return out;
}

// A Flate image stream decoded back to one sample per byte (16-bit samples
// keep their high byte), PNG predictors undone.
inline std::vector<uint8_t> samplesOf(const PdfImage& img) {
  std::string z = streamBytes(img.data);
  std::vector<uint8_t> raw;
  // The decoded size isn't known beforehand, so the buffer starts at 64 KiB and is made four times
  // larger while zlib finds it too small.
  uLongf cap = 1 << 16;
  for (;;) {
    raw.resize(cap);
    // Goes in as the room available and comes back as the bytes written, so each try has to set it
    // again.
    uLongf n = cap;
    int rc = uncompress(raw.data(), &n, reinterpret_cast<const Bytef*>(z.data()), z.size());
    if (rc == Z_BUF_ERROR) {
      cap *= 4;
      continue;
    }
    if (rc != Z_OK) return {};
    raw.resize(n);
    break;
  }
  // A palette picture has one index per pixel, whatever `components` says.
  const int comps = img.palette.empty() ? img.components : 1;
  // Every row starts on a byte boundary: 10 pixels of 1 bit take 2 bytes.
  const size_t rowBytes = (size_t{img.width} * comps * img.bits + 7) / 8;
  // The distance in bytes to the same sample of the pixel on the left: 6 for 16-bit RGB, and at
  // least 1 when several pixels share a byte.
  const size_t bpp = std::max<size_t>(1, comps * img.bits / 8);
  std::vector<uint8_t> rows;
  if (img.predictors) {
    // The row above the first one counts as zeros in the PNG filters.
    std::vector<uint8_t> prev(rowBytes, 0), cur(rowBytes);
    for (uint32_t y = 0; y < img.height; y++) {
      // Each predicted row is led by a byte naming its filter, hence the extra 1 here and in `r[1
      // + i]`.
      const uint8_t* r = raw.data() + y * (rowBytes + 1);
      for (size_t i = 0; i < rowBytes; i++) {
        // `a` is the decoded byte to the left, `b` the one above and `c` the one above left; those
        // outside the picture count as 0.
        int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0, x = r[1 + i];
        // The distances of a + b - c from a, b and c, simplified. For a = 10, b = 20, c = 12 they
        // are 8, 2 and 6, so b is the prediction. Ties go to a, then b.
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        int paeth = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        int pred[5] = {0, a, b, (a + b) / 2, paeth};
        // The filter byte must be 0 to 4, as it indexes the table. The sum wraps at 256: 250 + 10
        // gives 4.
        cur[i] = static_cast<uint8_t>(x + pred[r[0]]);
      }
      rows.insert(rows.end(), cur.begin(), cur.end());
      prev = cur;
    }
  } else {
    rows = raw;
  }
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < img.height; y++) {
    const uint8_t* r = rows.data() + y * rowBytes;
    for (size_t k = 0; k < size_t{img.width} * comps; k++) {
      if (img.bits == 16) {
        out.push_back(r[k * 2]);
      } else if (img.bits == 8) {
        out.push_back(r[k]);
      } else {
        const size_t bit = k * img.bits;
        // Samples are packed from the top bit down. In 0x1B at 2 bits, sample 1 starts at bit 2,
        // is shifted right by 4 and masked with 3, which gives 1.
        out.push_back(static_cast<uint8_t>((r[bit / 8] >> (8 - img.bits - bit % 8)) & ((1 << img.bits) - 1)));
      }
    }
  }
  return out;
}

// A prepared page's Flate picture as 8-bit RGBA (palette looked up, grey
// levels spread to 0..255, the soft mask as alpha); empty for JPEG or fax data.
inline std::vector<uint8_t> pixelsOf(const PageImage& page) {
  const PdfImage& img = page.image;
  if (img.filter != StreamFilter::flate) return {};
  auto s = samplesOf(img);
  std::vector<uint8_t> out;
  const size_t n = size_t{img.width} * img.height;
  // 16-bit samples were already cut to their high byte, so they share 255 with 8-bit ones. At 2
  // bits the maximum is 3, and a grey level of 2 becomes 170.
  const int maxv = img.bits >= 8 ? 255 : (1 << img.bits) - 1;
  for (size_t i = 0; i < n; i++) {
    if (!img.palette.empty()) {
      for (int k = 0; k < 3; k++) out.push_back(static_cast<uint8_t>(img.palette[s[i] * 3 + k]));
    } else if (img.components == 1) {
      uint8_t v = static_cast<uint8_t>(s[i] * 255 / maxv);
      out.insert(out.end(), {v, v, v});
    } else {
      for (int k = 0; k < 3; k++) out.push_back(s[i * 3 + k]);
    }
    out.push_back(255);
  }
  if (page.mask) {
    auto m = samplesOf(*page.mask);
    const int mmax = page.mask->bits >= 8 ? 255 : (1 << page.mask->bits) - 1;
    // Mask and picture are matched by index without scaling, so they must have the same width and
    // height. Pixels beyond a shorter mask stay opaque.
    for (size_t i = 0; i < n && i < m.size(); i++) out[i * 4 + 3] = static_cast<uint8_t>(m[i] * 255 / mmax);
  }
  return out;
}

// One page of a PDF rendered by poppler (at 96 dpi unless said: one pixel of
// a picture that states no resolution), as RGB.
struct rendered {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // The point must lie inside the picture, so an empty result has no valid point.
  std::array<int, 3> at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// With -singlefile the output is named render.ppm without a page number, so each call in the same
// folder replaces the picture before it. A failed run is recorded as a test failure, and if there
// is no picture to read the result has width and height 0.
inline rendered renderPage(const std::string& pdf, int page, const std::string& dir, int dpi = 96) {
  std::string prefix = joinPath(dir, "render");
  auto r = platform::runProcess({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l", std::to_string(page),
                                 "-singlefile", pdf, prefix},
                                Context::background());
  rendered out;
  EXPECT_TRUE(r.ok() && r->exitCode == 0) << (r.ok() ? r->output : r.error().text());
  auto bytes = readFile(prefix + ".ppm");
  if (!bytes) return out;
  // P6 header: magic, width, height, maxval, each followed by white space.
  const std::string& s = *bytes;
  size_t pos = 2;
  int fields[3];
  for (int& v : fields) {
    while (std::isspace(static_cast<unsigned char>(s[pos]))) pos++;
    v = std::atoi(s.c_str() + pos);
    while (std::isdigit(static_cast<unsigned char>(s[pos]))) pos++;
  }
  // Exactly one white space byte ends the header. Skipping more could swallow first pixels whose
  // values look like white space.
  pos++;
  out.width = fields[0];
  out.height = fields[1];
  out.rgb.assign(s.begin() + pos, s.end());
  return out;
}

}  // namespace pv::testimg
