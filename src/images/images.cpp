// Image checks and pages: every header is read with its format's own library
// before any pixel is decoded, so an oversized image costs nothing; then each
// format's reader turns the file into pages. GIF, BMP and WebP are read here;
// JPEG and PNG in sources.cpp, TIFF in tiff.cpp, HEIC and AVIF in heif.cpp.
#include "images/images.h"

#include <png.h>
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

#include "core/text.h"
#include "images/heif.h"
#include "images/sources.h"
#include "images/tiff.h"
#include "platform/files.h"

namespace pv {

// Recognises an image file by its first bytes, reads its size cheaply and turns it into pages for
// the PDF. prepareImage drives the work: readImageHeader sniffs the format and asks the matching
// reader for the sizes, these are held against the pixel limit, and then the file is opened again
// for its content. JPEG, PNG and TIFF readers deliver finished pages, while GIF, BMP, WebP, HEIF
// and AVIF are decoded to RGBA and passed through leanPage. setPageSize gives each page its size
// in points. The functions share no state apart from the open FILE, whose position matters between
// calls.
bool sniffFormat(const unsigned char* h, size_t n, ImageFormat& out) {
  // Lengths are passed explicitly because some signatures contain zero bytes. The size test comes
  // first, so a short file never makes memcmp read beyond the n bytes given.
  auto starts = [&](const char* magic, size_t len, size_t at = 0) {
    return n >= at + len && std::memcmp(h + at, magic, len) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) out = ImageFormat::jpeg;
  else if (starts("\x89PNG\r\n\x1A\n", 8)) out = ImageFormat::png;
  else if (starts("GIF87a", 6) || starts("GIF89a", 6)) out = ImageFormat::gif;
  else if (starts("BM", 2)) out = ImageFormat::bmp;
  else if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
    out = ImageFormat::tiff;
  else if (starts("RIFF", 4) && starts("WEBP", 4, 8)) out = ImageFormat::webp;
  else if (starts("ftyp", 4, 4)) {
    // ISO media files: the major brand tells a still picture from a movie.
    const std::string brand(reinterpret_cast<const char*>(h) + 8, n >= 12 ? 4 : 0);
    if (brand == "avif" || brand == "avis") out = ImageFormat::avif;
    else if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" ||
             brand == "hevx" || brand == "mif1" || brand == "msf1")
      out = ImageFormat::heif;
    else return false;
  } else {
    return false;
  }
  return true;
}

// ---- PNG header (libpng) ----------------------------------------------------

namespace {

// Handed to libpng as its error pointer, so that pngError can store what happened and then jump
// back into pngHeader.
struct PngErr {
  jmp_buf jump;
  char text[200] = "";
  png_uint_32 chunk = 0;  // the chunk being read when the error came
};

void pngError(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngErr*>(png_get_error_ptr(png));
  std::snprintf(e->text, sizeof e->text, "%s", msg);
  // Read before the jump, while libpng still knows which chunk it was working on.
  e->chunk = png_get_io_chunk_type(png);
  // libpng requires that an error handler doesn't return; the jump lands at setjmp in pngHeader.
  std::longjmp(e->jump, 1);
}

// The letters I, H, D, R as libpng packs a chunk name: 0x49, 0x48, 0x44, 0x52 from the highest
// byte down.
constexpr png_uint_32 kIHDR = 0x49484452;
// Replaces libpng's default handler, which would print warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

// Kept free of C++ objects: libpng reports errors with longjmp.
bool pngHeader(std::FILE* f, PngErr& err, png_uint_32& w, png_uint_32& h) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
  // err.text may still be empty here; readImageHeader then uses a message of its own.
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 on the first pass and 1 when pngError jumps back, so this block serves as the
  // handler for errors in all the calls below it.
  if (!info || setjmp(err.jump)) {
    // The header is the signature and IHDR: a fault in a later chunk is left
    // to the PDF builder, which reads the rest.
    // IHDR must come first, so an error in any other chunk comes after it.
    bool header = info && err.chunk != 0 && err.chunk != kIHDR;
    if (header) {
      // IHDR was stored in info before the later chunk failed, so the size can still be taken. A
      // size of 0 means that it wasn't, and the failure stands.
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
  // Reads the chunks up to the first IDAT, which is why an error can come from a chunk after IHDR.
  png_read_info(png, info);
  w = png_get_image_width(png, info);
  h = png_get_image_height(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- GIF (giflib) -----------------------------------------------------------

int gifRead(GifFileType* gif, GifByteType* buf, int n) {
  // UserData is the FILE passed to DGifOpen. A short count is how giflib learns that the file has
  // ended.
  return static_cast<int>(std::fread(buf, 1, n, static_cast<std::FILE*>(gif->UserData)));
}

// Frees giflib's state. The FILE stays open, as it belongs to the caller; the close error is
// ignored because nothing was written.
struct GifCloser {
  void operator()(GifFileType* g) const {
    int e;
    DGifCloseFile(g, &e);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

std::string gifReason(int code) {
  // GifErrorString returns null for codes it doesn't know, and building a string from null is
  // undefined.
  const char* s = GifErrorString(code);
  return s ? s : fmt::format("GIF error {}", code);
}

Result<GifPtr> gifOpen(std::FILE* f) {
  int err = 0;
  GifFileType* g = DGifOpen(f, gifRead, &err);
  if (!g) return Error(gifReason(err));
  return GifPtr(g);
}

// Steps through the records up to the first image descriptor, keeping the
// transparent index of a graphic control block met on the way.
Status gifFirstImage(GifFileType* g, int& transparent) {
  transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return Error(gifReason(g->Error));
    if (type == IMAGE_DESC_RECORD_TYPE) {
      // From here g->Image describes the frame, and the next thing to read from the file is its
      // rows.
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
        // The block's first byte is its length and the data follows. If several such blocks come
        // before the image, the last valid one counts.
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // An extension is a chain of sub-blocks closed by a null. It must be read to its end, or the
      // next record type would be taken from the middle of it.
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
  // With a screen width of 0, a frame 300 wide at Left 10 makes the canvas 310 wide. The 64-bit
  // sum can't overflow, and each side is settled separately.
  width = g->SWidth > 0 ? g->SWidth : int64_t{g->Image.Left} + g->Image.Width;
  height = g->SHeight > 0 ? g->SHeight : int64_t{g->Image.Top} + g->Image.Height;
}

// Whether another frame follows the one just read; a damaged tail counts as none.
bool gifMoreFrames(GifFileType* g) {
  // Expects all rows of the current frame to have been read, so that the next thing in the file is
  // a record. Frames are detected by their descriptor and not decoded.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) return true;
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return false;
      while (ext)
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return false;
    }
  }
}

Result<RgbaImage> decodeGIF(std::FILE* f, bool* moreFrames = nullptr) {
  auto gp = gifOpen(f);
  if (!gp) return gp.error();
  GifFileType* g = gp->get();
  int transparent;
  if (auto st = gifFirstImage(g, transparent); !st) return st.error();
  // A reference into giflib's state: it describes the first frame until another image descriptor
  // is read, which nothing in this function does.
  const GifImageDesc& d = g->Image;
  int64_t cw, ch;
  gifCanvas(g, cw, ch);
  // A frame's own colour table takes precedence over the one shared by the file.
  ColorMapObject* cmap = d.ColorMap ? d.ColorMap : g->SColorMap;
  if (!cmap) return Error("GIF has no colour table");
  if (cw <= 0 || ch <= 0 || d.Width <= 0 || d.Height <= 0) return Error("GIF image is empty");

  RgbaImage img;
  img.width = static_cast<uint32_t>(cw);
  img.height = static_cast<uint32_t>(ch);
  img.pixels.assign(static_cast<size_t>(cw) * ch * 4, 0);  // a transparent canvas
  std::vector<GifPixelType> line(d.Width);
  auto drawRow = [&](int row) {
    int64_t y = int64_t{d.Top} + row;
    // Frames may reach past the canvas. Such a row has still been read from the file, which keeps
    // the decoder in step; it just isn't drawn.
    if (y < 0 || y >= ch) return;
    for (int x = 0; x < d.Width; x++) {
      int64_t cx = int64_t{d.Left} + x;
      int idx = line[x];
      // Skipped pixels keep the zeros of the canvas and so stay transparent. An index beyond the
      // colour table is treated the same way, as it has no colour to look up.
      if (cx < 0 || cx >= cw || idx == transparent || idx >= cmap->ColorCount) continue;
      uint8_t* p = &img.pixels[(static_cast<size_t>(y) * cw + cx) * 4];
      p[0] = cmap->Colors[idx].Red;
      p[1] = cmap->Colors[idx].Green;
      p[2] = cmap->Colors[idx].Blue;
      p[3] = 255;
    }
  };
  if (d.Interlace) {
    // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9; each row is read in file order and drawn where it belongs.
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
  // Comes last because it reads on past the frame's data. Callers that pass no pointer skip this
  // scan.
  if (moreFrames) *moreFrames = gifMoreFrames(g);
  return img;
}

Result<ImageHeader> gifHeader(std::FILE* f) {
  auto gp = gifOpen(f);
  if (!gp) return gp.error();
  GifFileType* g = gp->get();
  ImageHeader h{ImageFormat::gif, g->SWidth, g->SHeight, {}};
  // The screen size alone settles the common case. If a side is missing, the file is read on to
  // the first frame, and gifCanvas gives the same answer as it does in decodeGIF.
  if (h.width <= 0 || h.height <= 0) {
    int transparent;
    if (auto st = gifFirstImage(g, transparent); !st) return st.error();
    gifCanvas(g, h.width, h.height);
  }
  return h;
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
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends before its picture does (it seems cut short)";
    default: return "WebP error";
  }
}

Result<ImageHeader> webpHeader(std::FILE* f) {
  // The features usually sit in the first 30 bytes; optional chunks before
  // the bitstream can push them further, so read on only when asked to.
  std::string buf;
  // The buffer grows fourfold: 4096, 16384, 65536 bytes and so on. Each turn appends to what is
  // there, so the file is read once and never rewound.
  size_t want = 4096;
  for (;;) {
    size_t have = buf.size();
    buf.resize(want);
    size_t got = std::fread(buf.data() + have, 1, want - have, f);
    // Cuts the buffer back to the bytes really read, so libwebp doesn't take the zero padding for
    // file content.
    buf.resize(have + got);
    WebPBitstreamFeatures feat;
    VP8StatusCode st = WebPGetFeatures(reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), &feat);
    if (st == VP8_STATUS_OK) return ImageHeader{ImageFormat::webp, feat.width, feat.height, {}};
    // A short read means that the file has ended, and asking for more would loop for ever. Any
    // other status is final at once.
    if (st != VP8_STATUS_NOT_ENOUGH_DATA || got < want - have) return Error(webpReason(st));
    want *= 4;
  }
}

// A WebP's first picture and what its chunks say about it.
struct WebpPicture {
  RgbaImage pixels;
  bool lossless = false;  // the first frame's bitstream
  bool animated = false;  // more than one frame
  std::string icc;
  ExifFacts exif;
};

// Every chunk must lie within the file: libwebp takes some cut files as
// whole and fills the missing part.
bool webpWhole(const std::string& data) {
  auto le32 = [&](size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  };
  if (data.size() < 12) return false;
  // The size field at offset 4 doesn't count the 8 bytes before its end, hence the + 8. Bytes
  // after that end are tolerated; an end beyond the data means a cut file.
  const uint64_t end = uint64_t{le32(4)} + 8;
  if (end > data.size()) return false;
  for (uint64_t at = 12; at < end;) {
    if (at + 8 > end) return false;
    const uint64_t size = le32(static_cast<size_t>(at) + 4);
    // A chunk is an 8-byte header, its data and a pad byte when the size is odd: size 5 advances
    // by 8 + 5 + 1 = 14. The 64-bit sum can't wrap for a 32-bit size.
    at += 8 + size + (size & 1);
    // A last chunk of odd size may lack its pad byte within the counted length, so at may pass the
    // end by that one byte.
    if (at > end + (size & 1)) return false;
  }
  return true;
}

Result<WebpPicture> readWebP(std::FILE* f) {
  // The demuxer and its iterators point into this string instead of copying it, so it must stay
  // unchanged until they are gone.
  std::string whole;
  char chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) whole.append(chunk, n);
  if (std::ferror(f)) return Error("read error");
  if (!webpWhole(whole)) return Error(webpReason(VP8_STATUS_NOT_ENOUGH_DATA));
  const auto* bytes = reinterpret_cast<const uint8_t*>(whole.data());
  WebPData wd{bytes, whole.size()};
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&wd), WebPDemuxDelete);
  if (!demux) return Error("WebP file is damaged");
  WebpPicture out;
  // Counts real frames: a file flagged as an animation but holding a single frame isn't reported
  // as animated.
  out.animated = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT) > 1;
  const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
  WebPChunkIterator ci;
  if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(demux.get(), "ICCP", 1, &ci)) {
    // Copied out before the iterator is released, since the chunk belongs to the demuxer.
    out.icc.assign(reinterpret_cast<const char*>(ci.chunk.bytes), ci.chunk.size);
    WebPDemuxReleaseChunkIterator(&ci);
  }
  if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demux.get(), "EXIF", 1, &ci)) {
    const unsigned char* p = ci.chunk.bytes;
    size_t n = ci.chunk.size;
    // Some writers keep the six-byte prefix that EXIF has inside a JPEG. readExif is given the
    // data after it in either case.
    if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) {
      p += 6;
      n -= 6;
    }
    out.exif = readExif(p, n);
    WebPDemuxReleaseChunkIterator(&ci);
  }
  WebPIterator it;
  // Frames are numbered from 1; for libwebpdemux 0 would mean the last one.
  if (!WebPDemuxGetFrame(demux.get(), 1, &it)) return Error("WebP file has no picture");
  WebPBitstreamFeatures feat;
  // The question goes to the frame's own bitstream, because for an animation the features of the
  // whole file don't tell lossy from lossless.
  VP8StatusCode st = WebPGetFeatures(it.fragment.bytes, it.fragment.size, &feat);
  WebPDemuxReleaseIterator(&it);
  if (st != VP8_STATUS_OK) return Error(webpReason(st));
  // libwebp uses 1 for lossy, 2 for lossless and 0 for undefined or mixed, so a doubtful picture
  // counts as lossy.
  out.lossless = feat.format == 2;

  RgbaImage& img = out.pixels;
  // A frame may cover just part of the canvas, so animations go through the decoder that composes
  // whole canvases; its first result is the first picture.
  if (flags & ANIMATION_FLAG) {
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return Error("WebP library mismatch");
    opts.color_mode = MODE_RGBA;  // straight alpha
    opts.use_threads = 0;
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
    // The frame buffer belongs to the decoder and goes away with it, so the pixels are copied.
    img.pixels.assign(frame, frame + static_cast<size_t>(img.width) * img.height * 4);
    return out;
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Error("WebP library mismatch");
  if ((st = WebPGetFeatures(bytes, whole.size(), &config.input)) != VP8_STATUS_OK) return Error(webpReason(st));
  img.width = config.input.width;
  img.height = config.input.height;
  // The size must be final before the pointer to the pixels is handed over below, as a later
  // resize could move them.
  img.pixels.resize(static_cast<size_t>(img.width) * img.height * 4);
  config.output.colorspace = MODE_RGBA;
  // libwebp writes straight into img.pixels, which saves a second buffer of the picture's size. It
  // also makes WebPFreeDecBuffer leave that memory alone.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(img.width * 4);
  config.output.u.RGBA.size = img.pixels.size();
  st = WebPDecode(bytes, whole.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (st != VP8_STATUS_OK) return Error(webpReason(st));
  return out;
}

// ---- BMP (stb_image, BMP only) ----------------------------------------------

Result<ImageHeader> bmpHeader(std::FILE* f) {
  int w, h, comp;
  if (!stbi_info_from_file(f, &w, &h, &comp)) return Error(stbi_failure_reason());
  // Top-down files report a negative height.
  return ImageHeader{ImageFormat::bmp, std::abs(int64_t{w}), std::abs(int64_t{h}), {}};
}

// The resolution in the BMP's info header (pixels per metre), 0 when none.
void bmpResolution(std::FILE* f, double& xdpi, double& ydpi) {
  // 46 bytes reach exactly to the end of the vertical resolution, the four bytes at offset 42. A
  // shorter file leaves both results as the caller set them.
  unsigned char h[46];
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(h, 1, sizeof h, f) != sizeof h) return;
  auto le32 = [&](int at) {
    return uint32_t{h[at]} | (uint32_t{h[at + 1]} << 8) | (uint32_t{h[at + 2]} << 16) | (uint32_t{h[at + 3]} << 24);
  };
  if (le32(14) < 40) return;  // an OS/2 header has no resolution
  // There are 0.0254 metres to an inch: 2835 pixels per metre give 72.009 dpi. The fields are
  // signed, and setPageSize deals with values that make no sense.
  xdpi = static_cast<int32_t>(le32(38)) * 0.0254;
  ydpi = static_cast<int32_t>(le32(42)) * 0.0254;
}

Result<RgbaImage> decodeBMP(std::FILE* f) {
  int w, h, comp;
  // The 4 asks for RGBA whatever the file holds; comp receives the file's own count and isn't
  // used.
  stbi_uc* px = stbi_load_from_file(f, &w, &h, &comp, 4);
  if (!px) return Error(stbi_failure_reason());
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.assign(px, px + static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  return img;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

Result<FilePtr> openRead(const std::string& path) {
  std::FILE* f = openFile(path, "rb");
  // errno must be read right after the failed open, before another call can change it.
  if (!f) return errorf("open {}: {}", path, std::strerror(errno));
  return FilePtr(f);
}

}  // namespace


Result<ImageHeader> readImageHeader(std::FILE* f) {
  // Enough for each test in sniffFormat, which looks no further than byte 12. A shorter file is
  // fine, as n tells how much there is.
  unsigned char head[16];
  size_t n = std::fread(head, 1, sizeof head, f);
  ImageFormat fmt;
  if (!sniffFormat(head, n, fmt)) return Error("unknown image format");
  // The readers below expect the file at its start.
  std::rewind(f);
  switch (fmt) {
    case ImageFormat::jpeg: {
      auto j = readJpegFacts(f);
      if (!j) return j.error();
      return ImageHeader{fmt, j->width, j->height, {}};
    }
    case ImageFormat::png: {
      PngErr err;
      png_uint_32 w = 0, h = 0;
      if (!pngHeader(f, err, w, h)) return Error(err.text[0] ? err.text : "not a readable PNG");
      return ImageHeader{fmt, w, h, {}};
    }
    case ImageFormat::gif: return gifHeader(f);
    case ImageFormat::bmp: return bmpHeader(f);
    case ImageFormat::tiff: {
      auto pages = readTIFFPageSizes(f);
      if (!pages) return pages.error();
      if (pages->empty()) return Error("TIFF has no pages");
      ImageHeader h{fmt, pages->front().width, pages->front().height, {}};
      // The first page is the header's own size, so morePages[0] is the second page; prepareImage
      // checks each of them against the limit.
      for (size_t i = 1; i < pages->size(); i++) h.morePages.emplace_back((*pages)[i].width, (*pages)[i].height);
      return h;
    }
    case ImageFormat::webp: return webpHeader(f);
    case ImageFormat::heif:
    case ImageFormat::avif: {
      auto h = readHEIFHeader(f);
      if (!h) return h.error();
      return ImageHeader{fmt, h->width, h->height, {}};
    }
  }
  return Error("unknown image format");
}

Result<RgbaImage> decodeImage(std::FILE* f, ImageFormat format) {
  switch (format) {
    case ImageFormat::gif: return decodeGIF(f);
    case ImageFormat::bmp: return decodeBMP(f);
    case ImageFormat::tiff: return decodeTIFF(f);
    case ImageFormat::webp: {
      auto w = readWebP(f);
      if (!w) return w.error();
      // Hands over the pixels alone. The profile, resolution and orientation are dropped here, so
      // a caller that needs them has to use readWebP, as prepareImage does.
      return std::move(w->pixels);
    }
    case ImageFormat::heif:
    case ImageFormat::avif: {
      auto h = decodeHEIF(f);
      if (!h) return h.error();
      return std::move(h->pixels);
    }
    default: return Error("this format goes to the PDF undecoded");
  }
}

// Needs the image's pixel size and the page's orientation to be set beforehand, as both go into
// the result.
void setPageSize(PageImage& page, double xdpi, double ydpi) {
  auto plausible = [](double d) { return d >= kMinDpi && d <= kMaxDpi; };
  // One doubtful value discards both, because mixing a stated resolution with the default would
  // distort the picture.
  if (!plausible(xdpi) || !plausible(ydpi)) xdpi = ydpi = kDefaultDpi;
  // A point is 1/72 inch: 3000 × 2000 pixels at 300 dpi make 720 × 480 points. With orientation 6
  // the swap below turns this into 480 × 720, the size as seen.
  page.width = page.image.width * 72.0 / xdpi;
  page.height = page.image.height * 72.0 / ydpi;
  if (page.orientation >= 5) std::swap(page.width, page.height);
}

namespace {

Result<PageImage> jpegPage(const std::string& path) {
  auto f = openRead(path);
  if (!f) return f.error();
  auto jf = readJpegFacts(f->get());
  if (!jf) return jf.error();
  if (jf->components != 1 && jf->components != 3 && jf->components != 4)
    return errorf("a JPEG with {} colour components isn't supported", jf->components);
  // readJpegFacts has moved the file position, and the check has to see the data from the
  // beginning.
  std::rewind(f->get());
  if (auto st = checkJpegData(f->get()); !st) return st.error();
  PageImage page;
  PdfImage& img = page.image;
  img.width = jf->width;
  img.height = jf->height;
  img.bits = 8;
  img.components = jf->components;
  img.filter = StreamFilter::dct;
  // Photoshop and most tools that write an Adobe marker store CMYK inverted.
  img.invertCMYK = jf->components == 4 && jf->adobe;
  img.rgbNoTransform = jf->rgbNoTransform;
  // A profile for another number of components is left out, since colorSpace writes the picture's
  // count as the profile's /N. The colours then fall back to the plain device space.
  if (iccComponents(jf->icc) == jf->components) img.icc = jf->icc;
  // No ranges are given, which means the whole file. It is copied while the PDF is written, so it
  // must still be there, unchanged, at that time.
  img.data.path = path;
  page.orientation = jf->orientation;
  setPageSize(page, jf->xdpi, jf->ydpi);
  return page;
}

}  // namespace

Result<PreparedImage> prepareImage(const std::string& path, const std::string& displayName) {
  // Filled in a scope of its own, so the file is closed again before a reader opens it by path.
  ImageHeader h;
  {
    auto f = openRead(path);
    if (!f) return f.error();
    auto hr = readImageHeader(f->get());
    // Whatever went wrong, the user gets the same message; a size of zero or less is refused here,
    // before it can reach the divisions and buffers further on.
    if (!hr || hr->width <= 0 || hr->height <= 0)
      return errorf("{} isn't a readable image (supported: JPG, PNG, GIF, BMP, TIFF, WEBP, HEIC, AVIF)",
                    quote(displayName));
    h = std::move(*hr);
  }
  // Multiplied as doubles, so that two huge sides can't overflow an integer and slip under the
  // limit.
  auto tooLarge = [&](int64_t w, int64_t ht) { return static_cast<double>(w) * static_cast<double>(ht) > kMaxImagePixels; };
  if (tooLarge(h.width, h.height))
    return errorf("{} is {}×{} pixels, which is too large. Resize it below {:.0f} megapixels", quote(displayName),
                  h.width, h.height, kMaxImagePixels / 1e6);
  for (size_t i = 0; i < h.morePages.size(); i++) {
    auto [w, ht] = h.morePages[i];
    if (tooLarge(w, ht))
      return errorf("{} page {} is {}×{} pixels, which is too large. Resize it below {:.0f} megapixels",
                    quote(displayName), i + 2, w, ht, kMaxImagePixels / 1e6);
  }

  PreparedImage out;
  out.name = displayName;
  auto unreadable = [&](const Error& e) { return errorf("couldn't read {}: {}", quote(displayName), e.text()); };
  // One decoded picture as one page.
  auto lean = [&](const RgbaImage& img, bool lossy, const std::string& icc, double xdpi, double ydpi,
                  int orientation) -> Status {
    auto page = leanPage(img, lossy, path, icc);
    if (!page) return errorf("couldn't convert {}: {}", quote(displayName), page.error().text());
    page->orientation = orientation;
    setPageSize(*page, xdpi, ydpi);
    out.pages.push_back(std::move(*page));
    if (lossy) out.reencoded = true;
    return ok;
  };

  // These three formats have readers that open the file themselves and return complete pages, so
  // they leave the function here; the rest go on to be decoded.
  switch (h.format) {
    case ImageFormat::jpeg: {
      auto page = jpegPage(path);
      if (!page) return unreadable(page.error());
      out.pages.push_back(std::move(*page));
      return out;
    }
    case ImageFormat::png: {
      auto png = readPNGPage(path, path);
      if (!png) return unreadable(png.error());
      setPageSize(png->page, png->xdpi, png->ydpi);
      out.pages.push_back(std::move(png->page));
      out.firstFrameOnly = png->animated;
      return out;
    }
    case ImageFormat::tiff: {
      auto pages = readTIFFPages(path, path);
      if (!pages) return unreadable(pages.error());
      for (auto& p : *pages) {
        setPageSize(p.page, p.xdpi, p.ydpi);
        out.pages.push_back(std::move(p.page));
        if (p.lossy) out.reencoded = true;
      }
      return out;
    }
    default: break;
  }

  auto f = openRead(path);
  if (!f) return f.error();
  Status st;
  switch (h.format) {
    case ImageFormat::gif: {
      bool more = false;
      auto img = decodeGIF(f->get(), &more);
      if (!img) return unreadable(img.error());
      out.firstFrameOnly = more;
      // No profile, resolution or orientation is passed on for a GIF, and it is treated as
      // lossless.
      st = lean(*img, false, "", 0, 0, 1);
      break;
    }
    case ImageFormat::bmp: {
      double xdpi = 0, ydpi = 0;
      bmpResolution(f->get(), xdpi, ydpi);
      // bmpResolution leaves the position inside the header, even when it gives up early, and the
      // decoder must start at the first byte.
      std::rewind(f->get());
      auto img = decodeBMP(f->get());
      if (!img) return unreadable(img.error());
      st = lean(*img, false, "", xdpi, ydpi, 1);
      break;
    }
    case ImageFormat::webp: {
      auto w = readWebP(f->get());
      if (!w) return unreadable(w.error());
      out.firstFrameOnly = w->animated;
      // The source's kind decides how it is stored: a lossy WebP goes in as lossy and counts as
      // reencoded, a lossless one doesn't.
      st = lean(w->pixels, !w->lossless, w->icc, w->exif.xdpi, w->exif.ydpi, w->exif.orientation);
      break;
    }
    case ImageFormat::heif:
    case ImageFormat::avif: {
      auto pic = decodeHEIF(f->get());
      if (!pic) return unreadable(pic.error());
      st = lean(pic->pixels, true, pic->icc, pic->xdpi, pic->ydpi, pic->orientation);
      // The decoded picture doesn't say whether the file is a sequence, so the header is read once
      // more from the start. If that fails, the flag stays false and the page is kept.
      std::rewind(f->get());
      auto hh = readHEIFHeader(f->get());
      out.firstFrameOnly = hh && hh->sequence;
      break;
    }
    default: return Error("unknown image format");
  }
  // The result of lean, checked once for all decoded formats.
  if (!st) return st.error();
  return out;
}

std::vector<std::string> imageRemarks(const std::vector<PreparedImage>& images) {
  std::vector<std::string> out;
  size_t pages = 0, reencoded = 0;
  std::vector<std::string> firstFrames;
  for (const auto& img : images) {
    pages += img.pages.size();
    if (img.reencoded) reencoded++;
    if (img.firstFrameOnly) firstFrames.push_back(quote(img.name));
  }
  // Differs from the number of images as soon as one of them has several pages; with one page each
  // the remark would say nothing new.
  if (pages != images.size()) out.push_back(fmt::format("{} pages", pages));
  if (!firstFrames.empty()) {
    std::string r = "only the first frame of ";
    for (size_t i = 0; i < firstFrames.size(); i++) {
      // Three names are joined as a, b and c: a comma before each middle one and "and" before the
      // last. Two names get just the "and".
      if (i) r += i + 1 == firstFrames.size() ? " and " : ", ";
      r += firstFrames[i];
    }
    out.push_back(r);
  }
  // Counts images, not pages: a TIFF with several lossy pages adds one.
  if (reencoded == 1) out.push_back("1 picture stored as JPEG");
  else if (reencoded > 1) out.push_back(fmt::format("{} pictures stored as JPEG", reencoded));
  return out;
}

}  // namespace pv
