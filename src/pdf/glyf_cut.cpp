// TrueType cutting with glyph IDs kept. The cut file is laid out as
//   table directory | unchanged tables | head | hmtx | post | loca | glyf
// so everything between the directory and head is the same bytes in every
// cut of one program. Its deflated form, ending on a byte boundary, is made
// once; each cut deflates only the directory and the three tables that
// change and joins the pieces into one zlib stream (deflate blocks may follow
// one another freely; the Adler-32 of the whole is combined from the parts).
#include "pdf/glyf_cut.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <vector>

namespace pv {

namespace {

constexpr uint32_t tagOf(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

constexpr uint32_t kHead = tagOf("head"), kMaxp = tagOf("maxp"), kLoca = tagOf("loca"), kGlyf = tagOf("glyf"),
                   kHhea = tagOf("hhea"), kHmtx = tagOf("hmtx"), kPost = tagOf("post");

// Tables that only a shaping engine reads: PDF text arrives shaped.
constexpr uint32_t kLayout[] = {tagOf("GSUB"), tagOf("GPOS"), tagOf("GDEF"), tagOf("BASE"), tagOf("JSTF"),
                                tagOf("morx"), tagOf("mort"), tagOf("kerx"), tagOf("kern")};
// A signature no longer matches a cut font; the others are per-glyph caches
// for hinting at given sizes, optional, and large in some fonts.
constexpr uint32_t kDropped[] = {tagOf("DSIG"), tagOf("hdmx"), tagOf("VDMX"), tagOf("LTSH")};

// What changes from cut to cut is mostly zeros and repeated offsets (metrics
// and loca entries of glyphs left out), which the fastest level packs within
// a few per cent of the default, in a third of the time.
constexpr int kCutLevel = Z_BEST_SPEED;

uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void put16(std::string& s, uint16_t v) {
  s += char(v >> 8);
  s += char(v);
}
void put32(std::string& s, uint32_t v) {
  put16(s, uint16_t(v >> 16));
  put16(s, uint16_t(v));
}
void set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = char(v >> (24 - 8 * i));
}
void pad4(std::string& s) { s.resize((s.size() + 3) & ~size_t{3}, '\0'); }

// The table checksum: the sum of big-endian 32-bit words, zero-padded.
uint32_t checksum(std::string_view d) {
  auto p = reinterpret_cast<const unsigned char*>(d.data());
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= d.size(); i += 4) sum += be32(p + i);
  if (i < d.size()) {
    unsigned char last[4] = {0, 0, 0, 0};
    std::copy(p + i, p + d.size(), last);
    sum += be32(last);
  }
  return sum;
}

// Raw deflate blocks for `data`, ending on a byte boundary so that more
// blocks can follow.
bool deflateRaw(std::string_view data, int level, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  size_t start = out.size();
  out.resize(start + deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
  z.avail_out = static_cast<uInt>(out.size() - start);
  int r = deflate(&z, Z_SYNC_FLUSH);
  bool done = r == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  out.resize(start + (out.size() - start - z.avail_out));
  deflateEnd(&z);
  return done;
}

// The last deflate blocks of a stream, for the pieces one after another.
bool deflateRaw(const std::vector<std::string_view>& pieces, int level, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  uLong total = 0;
  for (auto p : pieces) total += static_cast<uLong>(p.size());
  size_t start = out.size();
  out.resize(start + deflateBound(&z, total) + 16);
  z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
  z.avail_out = static_cast<uInt>(out.size() - start);
  bool done = true;
  for (size_t k = 0; k < pieces.size() && done; k++) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[k].data()));
    z.avail_in = static_cast<uInt>(pieces[k].size());
    bool last = k + 1 == pieces.size();
    if (pieces[k].empty() && !last) continue;  // zlib counts a call without input as an error
    int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    done = last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0;
  }
  out.resize(start + (out.size() - start - z.avail_out));
  deflateEnd(&z);
  return done;
}

uLong adler(std::string_view d) {
  return adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size()));
}

}  // namespace

struct GlyfCutter::Impl {
  struct Entry {
    uint32_t tag, sum, offset, length;
  };
  size_t wholeSize = 0;
  unsigned n = 0;
  bool longLoca = false;
  std::vector<uint32_t> loca;  // n + 1 offsets into glyf
  std::string glyf, head;      // head with checkSumAdjustment zeroed
  // Metrics of glyphs left out are zeroed, when hmtx is complete.
  std::string hmtx;
  unsigned longMetrics = 0;
  // Names of glyphs left out are dropped, when post has format 2.
  std::string postHeader;               // the 32 fixed bytes
  std::vector<uint16_t> nameIndex;      // per glyph
  std::vector<std::string_view> names;  // custom names (index 258 and up), into postData
  std::string postData;
  std::vector<Entry> fixed;    // the unchanged tables, offsets from the file's start
  std::string fixedZ;          // their bytes, deflated, ending on a byte boundary
  uLong fixedAdler = 0;
  size_t fixedLen = 0;
  uint32_t fixedSum = 0;
  size_t dirLen = 0;
};

GlyfCutter::GlyfCutter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlyfCutter::~GlyfCutter() = default;

unsigned GlyfCutter::numGlyphs() const { return impl_->n; }

std::unique_ptr<GlyfCutter> GlyfCutter::make(std::string_view program, bool keepLayout) {
  auto p = reinterpret_cast<const unsigned char*>(program.data());
  size_t size = program.size();
  if (size < 12) return nullptr;
  uint32_t version = be32(p);
  if (version != 0x00010000 && version != tagOf("true")) return nullptr;
  size_t count = be16(p + 4);
  if (12 + 16 * count > size) return nullptr;
  std::map<uint32_t, std::string_view> tables;
  for (size_t i = 0; i < count; i++) {
    const unsigned char* r = p + 12 + 16 * i;
    uint64_t off = be32(r + 8), len = be32(r + 12);
    if (off + len > size) return nullptr;
    if (!tables.emplace(be32(r), program.substr(off, len)).second) return nullptr;
  }
  auto find = [&](uint32_t t) { return tables.count(t) ? tables[t] : std::string_view(); };
  std::string_view head = find(kHead), maxp = find(kMaxp), loca = find(kLoca), glyf = find(kGlyf);
  if (head.size() < 54 || maxp.size() < 6 || glyf.empty()) return nullptr;
  auto im = std::make_unique<Impl>();
  im->wholeSize = size;
  int16_t format = static_cast<int16_t>(be16(reinterpret_cast<const unsigned char*>(head.data()) + 50));
  if (format != 0 && format != 1) return nullptr;
  im->longLoca = format == 1;
  im->n = be16(reinterpret_cast<const unsigned char*>(maxp.data()) + 4);
  if (im->n == 0) return nullptr;
  size_t step = im->longLoca ? 4 : 2;
  if (loca.size() < (im->n + size_t{1}) * step) return nullptr;
  auto lp = reinterpret_cast<const unsigned char*>(loca.data());
  im->loca.resize(im->n + 1);
  for (unsigned g = 0; g <= im->n; g++) {
    uint32_t off = im->longLoca ? be32(lp + 4 * g) : uint32_t{be16(lp + 2 * g)} * 2;
    // Outlines out of order or past the table: viewers disagree on such
    // fonts, so they are not cut.
    if (off > glyf.size() || (g > 0 && off < im->loca[g - 1])) return nullptr;
    im->loca[g] = off;
  }
  im->glyf.assign(glyf);
  im->head.assign(head);
  set32(im->head, 8, 0);

  std::string_view hhea = find(kHhea), hmtx = find(kHmtx), post = find(kPost);
  if (hhea.size() >= 36) {
    unsigned metrics = be16(reinterpret_cast<const unsigned char*>(hhea.data()) + 34);
    if (metrics >= 1 && metrics <= im->n && hmtx.size() >= 4 * size_t{metrics} + 2 * size_t{im->n - metrics}) {
      im->hmtx.assign(hmtx);
      im->longMetrics = metrics;
    }
  }
  if (post.size() >= 34 && be32(reinterpret_cast<const unsigned char*>(post.data())) == 0x00020000) {
    auto pp = reinterpret_cast<const unsigned char*>(post.data());
    unsigned count = be16(pp + 32);
    std::vector<uint16_t> index;
    std::vector<std::string_view> names;
    bool valid = count == im->n && post.size() >= 34 + 2 * size_t{count};
    for (unsigned g = 0; valid && g < count; g++) index.push_back(be16(pp + 34 + 2 * g));
    im->postData.assign(post);
    for (size_t at = valid ? 34 + 2 * size_t{count} : post.size(); at < post.size();) {
      size_t len = pp[at];
      if (at + 1 + len > post.size()) break;
      names.push_back(std::string_view(im->postData).substr(at + 1, len));
      at += 1 + len;
    }
    valid = valid && names.size() <= 65535 - 258;
    for (uint16_t i : index) valid = valid && (i < 258 || i - 258u < names.size());
    if (valid) {
      im->postHeader.assign(post.substr(0, 32));
      im->nameIndex = std::move(index);
      im->names = std::move(names);
    }
  }
  bool cutHmtx = !im->hmtx.empty(), cutPost = !im->postHeader.empty();

  std::vector<std::pair<uint32_t, std::string_view>> kept;
  for (auto& [t, d] : tables) {
    if (t == kHead || t == kLoca || t == kGlyf || (t == kHmtx && cutHmtx) || (t == kPost && cutPost)) continue;
    if (std::find(std::begin(kDropped), std::end(kDropped), t) != std::end(kDropped)) continue;
    if (!keepLayout && std::find(std::begin(kLayout), std::end(kLayout), t) != std::end(kLayout)) continue;
    kept.push_back({t, d});
  }
  im->dirLen = 12 + 16 * (kept.size() + 3 + cutHmtx + cutPost);
  std::string block;
  for (auto& [t, d] : kept) {
    uint32_t sum = checksum(d);
    im->fixed.push_back({t, sum, static_cast<uint32_t>(im->dirLen + block.size()), static_cast<uint32_t>(d.size())});
    im->fixedSum += sum;
    block.append(d);
    pad4(block);
  }
  im->fixedLen = block.size();
  im->fixedAdler = adler(block);
  // Made once per program, so the highest level costs little.
  if (!deflateRaw(block, 9, im->fixedZ)) return nullptr;
  return std::unique_ptr<GlyfCutter>(new GlyfCutter(std::move(im)));
}

std::string GlyfCutter::cut(const std::set<uint32_t>& glyphs, size_t* length) const {
  const Impl& im = *impl_;
  const auto* gp = reinterpret_cast<const unsigned char*>(im.glyf.data());
  // .notdef, the glyphs asked for, and what composite glyphs are built from.
  std::vector<char> keep(im.n, 0);
  std::vector<uint32_t> todo{0};
  for (uint32_t g : glyphs)
    if (g < im.n) todo.push_back(g);
  while (!todo.empty()) {
    uint32_t g = todo.back();
    todo.pop_back();
    if (keep[g]) continue;
    keep[g] = 1;
    size_t pos = im.loca[g], end = im.loca[g + 1];
    if (end - pos < 10 || static_cast<int16_t>(be16(gp + pos)) >= 0) continue;
    pos += 10;
    for (uint16_t flags = 0x20; (flags & 0x20) && pos + 4 <= end;) {
      flags = be16(gp + pos);
      uint16_t part = be16(gp + pos + 2);
      if (part < im.n) todo.push_back(part);
      pos += 4 + ((flags & 0x01) ? 4 : 2);
      if (flags & 0x08) pos += 2;
      else if (flags & 0x40) pos += 4;
      else if (flags & 0x80) pos += 8;
    }
  }

  // The changing tables, written in place.
  const size_t locaStep = im.longLoca ? 4 : 2;
  std::string loca((im.n + size_t{1}) * locaStep, '\0');
  auto* lp = reinterpret_cast<unsigned char*>(loca.data());
  size_t glyfSize = 0;
  for (unsigned g = 0; g < im.n; g++)
    if (keep[g]) glyfSize += im.loca[g + 1] - im.loca[g] + 1;
  std::string glyf;
  glyf.reserve(glyfSize);
  auto putOffset = [&](unsigned g, size_t off) {
    if (im.longLoca) {
      uint32_t v = static_cast<uint32_t>(off);
      lp[4 * g] = uint8_t(v >> 24), lp[4 * g + 1] = uint8_t(v >> 16), lp[4 * g + 2] = uint8_t(v >> 8), lp[4 * g + 3] = uint8_t(v);
    } else {
      uint16_t v = static_cast<uint16_t>(off / 2);
      lp[2 * g] = uint8_t(v >> 8), lp[2 * g + 1] = uint8_t(v);
    }
  };
  for (unsigned g = 0; g < im.n; g++) {
    putOffset(g, glyf.size());
    if (keep[g]) {
      glyf.append(im.glyf, im.loca[g], im.loca[g + 1] - im.loca[g]);
      // Short offsets count words: every outline must start on an even byte.
      if (!im.longLoca && glyf.size() % 2) glyf += '\0';
    }
  }
  putOffset(im.n, glyf.size());

  std::string hmtx = im.hmtx;
  if (!hmtx.empty()) {
    auto* hp = reinterpret_cast<unsigned char*>(hmtx.data());
    for (unsigned g = 0; g < im.n; g++) {
      if (keep[g]) continue;
      if (g < im.longMetrics) std::fill_n(hp + 4 * g, 4, 0);
      else std::fill_n(hp + 4 * im.longMetrics + 2 * (g - im.longMetrics), 2, 0);
    }
  }
  std::string post;
  if (!im.postHeader.empty()) {
    post.resize(im.postHeader.size() + 2 + 2 * size_t{im.n});
    std::copy(im.postHeader.begin(), im.postHeader.end(), post.begin());
    auto* pp = reinterpret_cast<unsigned char*>(post.data()) + im.postHeader.size();
    pp[0] = uint8_t(im.n >> 8), pp[1] = uint8_t(im.n);
    pp += 2;
    std::vector<uint16_t> renamed(im.names.size(), 0);
    uint16_t next = 258;
    for (unsigned g = 0; g < im.n; g++) {
      uint16_t i = keep[g] ? im.nameIndex[g] : 0;
      if (i >= 258) {
        uint16_t& to = renamed[i - 258];
        if (!to) {
          to = next++;
          post += char(im.names[i - 258].size());
          post += im.names[i - 258];
          pp = reinterpret_cast<unsigned char*>(post.data()) + im.postHeader.size() + 2;  // post may have moved
        }
        i = to;
      }
      pp[2 * g] = uint8_t(i >> 8), pp[2 * g + 1] = uint8_t(i);
    }
  }

  auto padded = [](size_t n) { return (n + 3) & ~size_t{3}; };
  size_t total = im.dirLen + im.fixedLen + padded(im.head.size()) + padded(loca.size()) + padded(glyf.size()) +
                 padded(hmtx.size()) + padded(post.size());
  if (total >= im.wholeSize) return {};

  // The directory, sorted by tag, with the changing tables after the fixed ones.
  std::vector<Impl::Entry> entries = im.fixed;
  std::string head = im.head;
  uint32_t at = static_cast<uint32_t>(im.dirLen + im.fixedLen);
  auto place = [&](uint32_t t, const std::string& d) {
    entries.push_back({t, checksum(d), at, static_cast<uint32_t>(d.size())});
    at += static_cast<uint32_t>((d.size() + 3) & ~size_t{3});
  };
  place(kHead, head);
  if (!hmtx.empty()) place(kHmtx, hmtx);
  if (!post.empty()) place(kPost, post);
  place(kLoca, loca);
  place(kGlyf, glyf);
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
  std::string dir;
  put32(dir, 0x00010000);
  uint16_t tables = static_cast<uint16_t>(entries.size()), power = 1, log = 0;
  while (power * 2 <= tables) {
    power *= 2;
    log++;
  }
  put16(dir, tables);
  put16(dir, static_cast<uint16_t>(power * 16));
  put16(dir, log);
  put16(dir, static_cast<uint16_t>(tables * 16 - power * 16));
  uint32_t sum = 0;
  for (auto& e : entries) {
    put32(dir, e.tag);
    put32(dir, e.sum);
    put32(dir, e.offset);
    put32(dir, e.length);
    sum += e.sum;
  }
  sum += checksum(dir);
  set32(head, 8, 0xB1B0AFBA - sum);

  // zlib header | the directory, stored | the fixed tables | the changing
  // tables, deflated | Adler-32 of it all.
  std::string out("\x78\x9c", 2);
  uint16_t dirSize = static_cast<uint16_t>(dir.size());
  out += '\0';  // a stored block, not the last: its 3 header bits, padded to the byte
  for (uint16_t v : {dirSize, static_cast<uint16_t>(~dirSize)}) {
    out += char(v & 0xff);
    out += char(v >> 8);
  }
  out += dir;
  out += im.fixedZ;
  static const char zeros[4] = {0, 0, 0, 0};
  std::vector<std::string_view> tail;
  size_t tailLen = 0;
  for (const std::string* t : {&head, &hmtx, &post, &loca, &glyf}) {
    tail.push_back(*t);
    tail.push_back(std::string_view(zeros, padded(t->size()) - t->size()));
    tailLen += padded(t->size());
  }
  if (!deflateRaw(tail, kCutLevel, out)) return {};
  uLong a = adler32_combine(adler(dir), im.fixedAdler, static_cast<z_off_t>(im.fixedLen));
  uLong tailAdler = adler32(0, nullptr, 0);
  for (auto piece : tail) tailAdler = adler32(tailAdler, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
  a = adler32_combine(a, tailAdler, static_cast<z_off_t>(tailLen));
  put32(out, static_cast<uint32_t>(a));
  *length = dir.size() + im.fixedLen + tailLen;
  return out;
}

}  // namespace pv
