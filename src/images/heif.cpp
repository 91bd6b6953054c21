// HEIC/HEIF and AVIF: libheif reads the boxes through our FILE (paths stay
// ours to open, whatever the OS's code page), decodes the primary picture
// with libde265 (HEVC) or dav1d (AV1), and applies its rotation and
// mirroring. Only the primary picture is read: an image sequence contributes
// the still picture it carries, and one without a still is refused.
#include "images/heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "images/sources.h"

namespace pv {

namespace {

// ---- reading through a FILE -------------------------------------------------

struct FileReader {
  std::FILE* f;
  int64_t size;
};

int64_t readerPosition(void* u) { return std::ftell(static_cast<FileReader*>(u)->f); }
int readerRead(void* data, size_t n, void* u) {
  return std::fread(data, 1, n, static_cast<FileReader*>(u)->f) == n ? 0 : -1;
}
int readerSeek(int64_t pos, void* u) {
  return std::fseek(static_cast<FileReader*>(u)->f, static_cast<long>(pos), SEEK_SET) == 0 ? 0 : -1;
}
heif_reader_grow_status readerGrow(int64_t target, void* u) {
  return target <= static_cast<FileReader*>(u)->size ? heif_reader_grow_status_size_reached
                                                     : heif_reader_grow_status_size_beyond_eof;
}
const heif_reader kReader = {1, readerPosition, readerRead, readerSeek, readerGrow};

struct CtxFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};

Error heifError(const heif_error& e) {
  std::string text = e.message && *e.message ? e.message : "HEIF error";
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return Error(text);
}

// The brands of the file's type box: major first, then the compatible ones.
std::vector<std::string> brands(std::FILE* f) {
  std::vector<std::string> out;
  unsigned char head[8];
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8 || std::memcmp(head + 4, "ftyp", 4) != 0)
    return out;
  uint32_t size = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
  if (size < 16 || size > 4096) return out;
  std::string body(size - 8, '\0');
  if (std::fread(body.data(), 1, body.size(), f) != body.size()) return out;
  out.push_back(body.substr(0, 4));
  for (size_t at = 8; at + 4 <= body.size(); at += 4) out.push_back(body.substr(at, 4));
  return out;
}

// Whether the file turns or mirrors a picture with boxes of its own (irot,
// imir), looked for among the properties in its meta box.
bool hasTransformBoxes(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_SET) != 0) return false;
  for (;;) {
    unsigned char head[16];
    if (std::fread(head, 1, 8, f) != 8) return false;
    uint64_t size = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    uint64_t headLen = 8;
    if (size == 1) {
      if (std::fread(head + 8, 1, 8, f) != 8) return false;
      size = 0;
      for (int i = 8; i < 16; i++) size = (size << 8) | head[i];
      headLen = 16;
    }
    if (size < headLen) return false;  // 0 (to the end of the file) or broken
    if (std::memcmp(head + 4, "meta", 4) == 0) {
      if (size > (8u << 20)) return false;
      std::string body(size - headLen, '\0');
      if (std::fread(body.data(), 1, body.size(), f) != body.size()) return false;
      return body.find("irot") != std::string::npos || body.find("imir") != std::string::npos;
    }
    if (std::fseek(f, static_cast<long>(size - headLen), SEEK_CUR) != 0) return false;
  }
}

bool has(const std::vector<std::string>& list, std::initializer_list<const char*> any) {
  for (const auto& b : list)
    for (const char* a : any)
      if (b == a) return true;
  return false;
}

struct Opened {
  std::unique_ptr<heif_context, CtxFree> ctx;
  std::unique_ptr<heif_image_handle, HandleFree> handle;
  FileReader reader{};
  std::vector<std::string> brands;
};

// Opens the file (the reader must outlive the context: `out` holds both).
Status open(std::FILE* f, Opened& out) {
  out.brands = brands(f);
  if (std::fseek(f, 0, SEEK_END) != 0) return errorf("seek: {}", std::strerror(errno));
  out.reader = {f, static_cast<int64_t>(std::ftell(f))};
  std::rewind(f);
  out.ctx.reset(heif_context_alloc());
  if (!out.ctx) return Error("out of memory");
  heif_error e = heif_context_read_from_reader(out.ctx.get(), &kReader, &out.reader, nullptr);
  const bool sequence = has(out.brands, {"avis", "msf1", "hevc", "hevx", "hevm", "hevs"});
  if (e.code != heif_error_Ok) {
    if (sequence) return Error("an animation without a still picture, which can't be read");
    return heifError(e);
  }
  heif_image_handle* h = nullptr;
  e = heif_context_get_primary_image_handle(out.ctx.get(), &h);
  if (e.code != heif_error_Ok) {
    if (sequence) return Error("an animation without a still picture, which can't be read");
    return heifError(e);
  }
  out.handle.reset(h);
  return ok;
}

}  // namespace

Result<HeifHeader> readHEIFHeader(std::FILE* f) {
  Opened o;
  if (auto st = open(f, o); !st) return st.error();
  HeifHeader h;
  h.width = heif_image_handle_get_width(o.handle.get());
  h.height = heif_image_handle_get_height(o.handle.get());
  h.sequence = has(o.brands, {"avis", "msf1", "hevc", "hevx", "hevm", "hevs"});
  if (h.width <= 0 || h.height <= 0) return Error("the picture has no size");
  return h;
}

Result<HeifPicture> decodeHEIF(std::FILE* f) {
  Opened o;
  if (auto st = open(f, o); !st) return st.error();
  heif_image_handle* h = o.handle.get();
  // A build may lack a decoder: say so plainly rather than fail inside libheif.
  const bool av1 = has(o.brands, {"avif", "avis"}) && !has(o.brands, {"heic", "heix", "heim", "heis"});
  if (!heif_have_decoder_for_format(av1 ? heif_compression_AV1 : heif_compression_HEVC))
    return Error(av1 ? "this copy of the program has no AV1 decoder, so it can't read AVIF pictures"
                     : "this copy of the program has no HEVC decoder, so it can't read HEIC pictures");

  const bool alpha = heif_image_handle_has_alpha_channel(h);
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> opts(heif_decoding_options_alloc(),
                                                                               heif_decoding_options_free);
  if (!opts) return Error("out of memory");
  opts->ignore_transformations = 0;  // upright, as the file's rotation and mirroring say
  opts->convert_hdr_to_8bit = 1;
  opts->strict_decoding = 1;  // damaged or missing data is an error, not a grey patch
  heif_image* raw = nullptr;
  heif_error e = heif_decode_image(h, &raw, heif_colorspace_RGB,
                                   alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, opts.get());
  if (e.code != heif_error_Ok) return heifError(e);
  std::unique_ptr<heif_image, ImageFree> img(raw);

  HeifPicture out;
  const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
  const int hgt = heif_image_get_height(img.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
  if (!plane || w <= 0 || hgt <= 0) return Error("the picture decoded to nothing");
  out.pixels.width = static_cast<uint32_t>(w);
  out.pixels.height = static_cast<uint32_t>(hgt);
  out.pixels.pixels.resize(size_t{out.pixels.width} * out.pixels.height * 4);
  const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(h);
  for (int y = 0; y < hgt; y++) {
    const uint8_t* s = plane + static_cast<size_t>(y) * stride;
    uint8_t* d = &out.pixels.pixels[static_cast<size_t>(y) * w * 4];
    for (int x = 0; x < w; x++) {
      if (alpha) {
        const uint8_t a = s[x * 4 + 3];
        for (int k = 0; k < 3; k++) {
          uint32_t v = s[x * 4 + k];
          if (premultiplied && a > 0 && a < 255) v = std::min<uint32_t>(255, (v * 255 + a / 2) / a);
          d[x * 4 + k] = static_cast<uint8_t>(v);
        }
        d[x * 4 + 3] = a;
      } else {
        d[x * 4] = s[x * 3];
        d[x * 4 + 1] = s[x * 3 + 1];
        d[x * 4 + 2] = s[x * 3 + 2];
        d[x * 4 + 3] = 255;
      }
    }
  }

  // An ICC profile (Display P3 on phones) is the picture's colour; an nclx
  // description alone leaves it as plain RGB.
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    const size_t n = heif_image_handle_get_raw_color_profile_size(h);
    if (n > 0) {
      out.icc.resize(n);
      if (heif_image_handle_get_raw_color_profile(h, out.icc.data()).code != heif_error_Ok) out.icc.clear();
    }
  }

  // The resolution its EXIF states, and its orientation when the file has no
  // rotation or mirroring boxes of its own. Phones write both, the boxes
  // being what counts (they were applied above); some converters write the
  // EXIF orientation alone.
  const bool boxes = hasTransformBoxes(f);
  heif_item_id exif = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", &exif, 1) == 1) {
    const size_t n = heif_image_handle_get_metadata_size(h, exif);
    std::string data(n, '\0');
    if (n > 4 && heif_image_handle_get_metadata(h, exif, data.data()).code == heif_error_Ok) {
      // Four bytes give the offset of the TIFF header after them.
      const auto* p = reinterpret_cast<const unsigned char*>(data.data());
      const uint64_t skip = 4 + ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
      if (skip < n) {
        ExifFacts x = readExif(p + skip, n - skip);
        out.xdpi = x.xdpi;
        out.ydpi = x.ydpi;
        if (!boxes) out.orientation = x.orientation;
      }
    }
  }
  return out;
}

}  // namespace pv
