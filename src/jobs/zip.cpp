// The zip writer on zlib. It only ever appends: each entry's sizes and CRC-32
// follow its data in a data descriptor, so the archive streams straight to a
// file (or anything else) with one buffer and a small record per entry. Memory
// does not grow with the size of the files, only by one record per entry.
#include "jobs/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/files.h"

namespace pv {

namespace {

constexpr int kLevel = 5;
constexpr size_t kBufSize = 256 * 1024;
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kFlagDescriptor = 1 << 3;
constexpr uint16_t kFlagUtf8 = 1 << 11;
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint32_t kFileMode = 0100644;

void put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void put32(std::string& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v & kMax32));
  put32(b, static_cast<uint32_t>(v >> 32));
}
uint32_t clamp32(uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<uint32_t>(v); }

// Names with anything outside space..'}' are marked as UTF-8; plain ones are not,
// so old readers that guess the code page still show them unchanged.
bool needsUtf8Flag(const std::string& name) {
  for (unsigned char ch : name)
    if (ch < 0x20 || ch > 0x7D) return true;
  return false;
}

// MS-DOS date and time fields in local time; the format starts in 1980.
void dosTime(std::time_t t, uint16_t& date, uint16_t& time) {
  static std::mutex mu;  // std::localtime shares one buffer between threads
  std::tm tm{};
  {
    std::lock_guard<std::mutex> lock(mu);
    if (const std::tm* p = std::localtime(&t)) tm = *p;
  }
  if (tm.tm_year < 80) {
    date = (1 << 5) | 1;
    time = 0;
    return;
  }
  if (tm.tm_year > 207) tm.tm_year = 207;
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// The extended-timestamp extra field (0x5455): flags 1, modification time only.
std::string timestampField(std::time_t t) {
  std::string f;
  put16(f, 0x5455);
  put16(f, 5);
  f += '\x01';
  put32(f, static_cast<uint32_t>(static_cast<int64_t>(t)));
  return f;
}

struct Entry {
  std::string name;
  uint16_t flags = 0, date = 0, time = 0, needed = 20;
  std::time_t mtime = 0;
  bool zip64 = false;  // sizes in the local header and descriptor are 64-bit
  uint32_t crc = 0;
  uint64_t csize = 0, usize = 0, offset = 0;
};

}  // namespace

struct ZipWriter::Impl {
  Sink sink;
  uint64_t pos;  // file offset of the next byte handed to the buffer
  std::unique_ptr<char[]> buf = std::make_unique<char[]>(kBufSize);
  size_t used = 0;  // bytes waiting in buf
  z_stream z{};
  bool zInit = false;
  bool open = false;  // an entry is being written
  bool closed = false;
  std::vector<Entry> entries;

  Status flush() {
    if (used == 0) return ok;
    size_t n = used;
    used = 0;
    return sink(buf.get(), n);
  }
  Status out(const std::string& bytes) {
    pos += bytes.size();
    if (used + bytes.size() > kBufSize) {
      if (auto st = flush(); !st) return st;
      if (bytes.size() > kBufSize) return sink(bytes.data(), bytes.size());
    }
    std::memcpy(buf.get() + used, bytes.data(), bytes.size());
    used += bytes.size();
    return ok;
  }

  // Runs deflate over the pending input into the buffer, handing full buffers on.
  Status deflateInto(int mode) {
    Entry& e = entries.back();
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(buf.get() + used);
      z.avail_out = static_cast<uInt>(kBufSize - used);
      int rc = ::deflate(&z, mode);
      size_t produced = kBufSize - used - z.avail_out;
      used += produced;
      pos += produced;
      e.csize += produced;
      if (rc == Z_STREAM_ERROR) return Error("zip: deflate failed");
      if (used == kBufSize) {
        if (auto st = flush(); !st) return st;
        continue;
      }
      if (mode == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0) return ok;
    }
  }

  Status endEntry() {
    if (!open) return ok;
    open = false;
    z.next_in = nullptr;
    z.avail_in = 0;
    if (auto st = deflateInto(Z_FINISH); !st) return st;
    Entry& e = entries.back();
    if (!e.zip64 && (e.csize >= kMax32 || e.usize >= kMax32))
      return errorf("zip: {} grew past 4 GiB while it was packed", e.name);
    std::string d;
    put32(d, 0x08074b50);
    put32(d, e.crc);
    if (e.zip64) {
      put64(d, e.csize);
      put64(d, e.usize);
    } else {
      put32(d, static_cast<uint32_t>(e.csize));
      put32(d, static_cast<uint32_t>(e.usize));
    }
    return out(d);
  }
};

ZipWriter::ZipWriter(Sink sink, uint64_t offset) : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
  impl_->pos = offset;
}

ZipWriter::~ZipWriter() {
  if (impl_->zInit) ::deflateEnd(&impl_->z);
}

Status ZipWriter::begin(const std::string& name, std::time_t mtime, uint64_t sizeHint) {
  Impl& w = *impl_;
  if (w.closed) return Error("zip: writer already closed");
  if (auto st = w.endEntry(); !st) return st;
  if (name.empty() || name.size() > 0xFFFF) return errorf("zip: invalid entry name {}", name);
  if (!w.zInit) {
    // Raw Deflate (negative window bits): the zip headers carry the CRC.
    if (::deflateInit2(&w.z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return Error("zip: couldn't start the compressor");
    w.zInit = true;
  } else if (::deflateReset(&w.z) != Z_OK) {
    return Error("zip: couldn't reset the compressor");
  }

  Entry e;
  e.name = name;
  e.mtime = mtime;
  e.offset = w.pos;
  e.flags = kFlagDescriptor | (needsUtf8Flag(name) ? kFlagUtf8 : 0);
  dosTime(mtime, e.date, e.time);
  // Deflate can grow incompressible data a little; leave room for that.
  e.zip64 = sizeHint + (sizeHint >> 10) + 1024 >= kMax32;
  e.needed = e.zip64 ? 45 : 20;

  std::string extra;
  if (e.zip64) {
    put16(extra, 0x0001);
    put16(extra, 16);
    put64(extra, 0);
    put64(extra, 0);
  }
  extra += timestampField(mtime);

  std::string h;
  put32(h, 0x04034b50);
  put16(h, e.needed);
  put16(h, e.flags);
  put16(h, 8);  // Deflate
  put16(h, e.time);
  put16(h, e.date);
  put32(h, 0);  // CRC-32 and sizes follow the data
  put32(h, e.zip64 ? kMax32 : 0);
  put32(h, e.zip64 ? kMax32 : 0);
  put16(h, static_cast<uint16_t>(name.size()));
  put16(h, static_cast<uint16_t>(extra.size()));
  h += name;
  h += extra;
  w.entries.push_back(std::move(e));
  w.open = true;
  return w.out(h);
}

Status ZipWriter::write(const char* data, size_t n) {
  Impl& w = *impl_;
  if (!w.open) return Error("zip: no entry to write to");
  Entry& e = w.entries.back();
  while (n > 0) {
    uInt piece = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    e.crc = static_cast<uint32_t>(::crc32(e.crc, reinterpret_cast<const Bytef*>(data), piece));
    e.usize += piece;
    w.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    w.z.avail_in = piece;
    if (auto st = w.deflateInto(Z_NO_FLUSH); !st) return st;
    data += piece;
    n -= piece;
  }
  return ok;
}

Status ZipWriter::close() {
  Impl& w = *impl_;
  if (w.closed) return Error("zip: writer already closed");
  w.closed = true;
  if (auto st = w.endEntry(); !st) return st;

  uint64_t cdStart = w.pos;
  for (const Entry& e : w.entries) {
    std::string z64;
    if (e.usize >= kMax32) put64(z64, e.usize);
    if (e.csize >= kMax32) put64(z64, e.csize);
    if (e.offset >= kMax32) put64(z64, e.offset);
    std::string extra;
    if (!z64.empty()) {
      put16(extra, 0x0001);
      put16(extra, static_cast<uint16_t>(z64.size()));
      extra += z64;
    }
    extra += timestampField(e.mtime);
    uint16_t needed = z64.empty() ? e.needed : 45;

    std::string h;
    put32(h, 0x02014b50);
    put16(h, kMadeByUnix | needed);
    put16(h, needed);
    put16(h, e.flags);
    put16(h, 8);
    put16(h, e.time);
    put16(h, e.date);
    put32(h, e.crc);
    put32(h, clamp32(e.csize));
    put32(h, clamp32(e.usize));
    put16(h, static_cast<uint16_t>(e.name.size()));
    put16(h, static_cast<uint16_t>(extra.size()));
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    put32(h, kFileMode << 16);
    put32(h, clamp32(e.offset));
    h += e.name;
    h += extra;
    if (auto st = w.out(h); !st) return st;
  }
  uint64_t cdEnd = w.pos;
  uint64_t cdSize = cdEnd - cdStart;
  uint64_t count = w.entries.size();

  std::string end;
  if (count >= 0xFFFF || cdSize >= kMax32 || cdStart >= kMax32) {
    put32(end, 0x06064b50);  // ZIP64 end of central directory record
    put64(end, 44);
    put16(end, kMadeByUnix | 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, cdSize);
    put64(end, cdStart);
    put32(end, 0x07064b50);  // its locator
    put32(end, 0);
    put64(end, cdEnd);
    put32(end, 1);
  }
  uint16_t count16 = count >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, count16);
  put16(end, count16);
  put32(end, clamp32(cdSize));
  put32(end, clamp32(cdStart));
  put16(end, 0);  // comment
  if (auto st = w.out(end); !st) return st;
  return w.flush();
}

Status addToZip(ZipWriter& w, const std::string& staged, const std::string& name) {
  std::ifstream in(fsPath(staged), std::ios::binary);
  if (!in) return errorf("open {}: cannot read the file", staged);
  auto size = fileSize(staged);
  if (!size) return size.error();
  if (*size == 0) return errorf("{} is empty", name);
  if (auto st = w.begin(name, std::time(nullptr), static_cast<uint64_t>(*size)); !st) return st;

  std::string buf(kBufSize, '\0');
  uint64_t copied = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.bad()) return errorf("read {}: read error", staged);
    auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    if (auto st = w.write(buf.data(), got); !st) return st;
    copied += got;
  }
  if (copied != static_cast<uint64_t>(*size)) return errorf("{} was only partly written", name);
  return ok;
}

Status buildZip(const std::string& archive, const std::vector<jobFile>& files) {
  auto file = FileWriter::create(archive);
  if (!file) return file.error();
  // From here on, returning early destroys the FileWriter unfinished, which deletes the archive.
  ZipWriter w([&](const char* data, size_t n) { return file->write(data, n); });
  for (const jobFile& f : files) {
    if (auto st = addToZip(w, f.tmp, f.name); !st) return st;
  }
  if (auto st = w.close(); !st) return st;
  return file->finish();
}

}  // namespace pv
