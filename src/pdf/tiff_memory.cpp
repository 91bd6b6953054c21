// libtiff's file callbacks over a string: fax pictures are read from PDFs and
// bilevel pages written for them without a file in between.
#include "pdf/tiff_memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pv {

namespace {

TiffMemory& of(thandle_t h) { return *static_cast<TiffMemory*>(h); }

tsize_t memRead(thandle_t h, tdata_t buf, tsize_t n) {
  TiffMemory& m = of(h);
  // A seek may leave pos past the end, so this check also keeps the subtraction below from
  // wrapping.
  if (m.pos >= m.bytes.size()) return 0;
  size_t take = std::min<size_t>(static_cast<size_t>(n), m.bytes.size() - m.pos);
  std::memcpy(buf, m.bytes.data() + m.pos, take);
  m.pos += take;
  return static_cast<tsize_t>(take);
}
tsize_t memWrite(thandle_t h, tdata_t buf, tsize_t n) {
  TiffMemory& m = of(h);
  // Grows only when the write passes the end: with 10 bytes held and pos 14, writing 4 resizes to
  // 18 and bytes 10 to 13 become zero.
  if (m.pos + n > m.bytes.size()) m.bytes.resize(m.pos + n);
  std::memcpy(m.bytes.data() + m.pos, buf, static_cast<size_t>(n));
  m.pos += n;
  return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  TiffMemory& m = of(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : m.bytes.size();
  // Unsigned wraparound makes negative offsets work; the result is not clamped to the size.
  m.pos = base + off;
  return m.pos;
}
// The bytes belong to the caller and outlast the TIFF handle.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return of(h).bytes.size(); }
// Zero means no mapping, so libtiff goes through memRead.
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  TiffMemory& m = *static_cast<TiffMemory*>(user);
  // Later errors are often consequences of the first; text beyond 299 characters is cut.
  if (m.error.empty()) {
    char buf[300];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m.error = buf;
  }
  // Nonzero stops libtiff from also calling its global handler.
  return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

// The handle keeps a pointer to m, which must stay in place until TIFFClose.
TIFF* openTiffMemory(TiffMemory& m, const char* name, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, &m);
  TIFF* t = TIFFClientOpenExt(name, mode, &m, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap, opts);
  TIFFOpenOptionsFree(opts);
  return t;
}

}  // namespace pv
