// Cutting TrueType programs with glyph IDs kept: the cut is a valid font
// (checksums, table layout) whose kept outlines are byte-identical, with
// composite glyphs' parts kept; fonts it cannot cut safely are refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "font_face.h"
#include "pdf/glyf_cut.h"
#include "platform/files.h"

namespace pv {
namespace {

const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

uint32_t be32(const std::string& s, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string inflated(const std::string& z, size_t length) {
  std::string out(length + 1, '\0');
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()) != Z_OK)
    return {};
  out.resize(n);
  return out;
}

// The bytes of one glyph's outline, read through loca.
std::string outline(const Face& f, hb_codepoint_t g) {
  std::string head = f.table("head"), loca = f.table("loca"), glyf = f.table("glyf");
  bool longLoca = head[51] == 1;
  auto at = [&](size_t i) -> size_t {
    if (longLoca) return be32(loca, 4 * i);
    auto p = reinterpret_cast<const unsigned char*>(loca.data() + 2 * i);
    return size_t(p[0] << 8 | p[1]) * 2;
  };
  return glyf.substr(at(g), at(g + 1) - at(g));
}

class GlyfCut : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = readFile(kFontPath);
    if (!r) GTEST_SKIP() << kFontPath << " is missing (fonts-dejavu-core)";
    program = *r;
  }
  std::string program;
};

TEST_F(GlyfCut, KeepsAskedAndComponentGlyphsAsTheyWereInAValidFont) {
  Face whole(program);
  auto cutter = GlyfCutter::make(program, false);
  ASSERT_TRUE(cutter);
  EXPECT_EQ(cutter->numGlyphs(), hb_face_get_glyph_count(whole.face));
  // Agrave is a composite of A and a grave accent in DejaVu Sans.
  hb_codepoint_t a = whole.glyph('A'), agrave = whole.glyph(0xC0), z = whole.glyph('z');
  ASSERT_EQ(outline(whole, agrave)[0] & 0x80, 0x80) << "the fixture glyph is not a composite";
  // Cut twice from one cutter: the spliced constant part serves every cut.
  for (int round = 0; round < 2; round++) {
    size_t length = 0;
    std::string z1 = cutter->cut({agrave, whole.glyph('k')}, &length);
    ASSERT_FALSE(z1.empty());
    std::string cut = inflated(z1, length);
    ASSERT_EQ(cut.size(), length) << "the zlib stream does not decode to its stated length";
    EXPECT_LT(cut.size(), program.size() / 4);
    Face part(cut);
    EXPECT_EQ(hb_face_get_glyph_count(part.face), hb_face_get_glyph_count(whole.face));
    for (hb_codepoint_t g : {agrave, whole.glyph('k'), hb_codepoint_t{0}})
      EXPECT_TRUE(outline(part, g) == outline(whole, g)) << g;
    EXPECT_TRUE(part.drawn(agrave));
    EXPECT_TRUE(part.drawn(a)) << "a component of a kept composite was dropped";
    EXPECT_FALSE(part.drawn(z));
    EXPECT_EQ(part.glyph(0xC0), agrave) << "cmap changed";
    for (const char* t : {"cmap", "name", "OS/2", "maxp", "hhea", "fpgm"})
      EXPECT_TRUE(part.table(t) == whole.table(t)) << t;
    // Kept glyphs keep their names and advances; the others lose both.
    for (hb_codepoint_t g : {agrave, a, whole.glyph('k')}) {
      EXPECT_EQ(part.name(g), whole.name(g));
      EXPECT_EQ(hb_font_get_glyph_h_advance(part.font, g), hb_font_get_glyph_h_advance(whole.font, g));
    }
    EXPECT_EQ(part.name(z), ".notdef");
    EXPECT_EQ(hb_font_get_glyph_h_advance(part.font, z), 0);
    EXPECT_LT(part.table("post").size(), whole.table("post").size() / 4);
    for (const char* t : {"GSUB", "GPOS", "GDEF", "DSIG", "hdmx", "kern"}) EXPECT_TRUE(part.table(t).empty()) << t;

    // Every table's checksum, and the whole file's through head's adjustment.
    uint32_t n = static_cast<unsigned char>(cut[4]) << 8 | static_cast<unsigned char>(cut[5]);
    uint32_t fileSum = 0;
    std::string padded = cut + std::string(3, '\0');
    for (size_t i = 0; i < cut.size(); i += 4) fileSum += be32(padded, i);
    EXPECT_EQ(fileSum, 0xB1B0AFBAu);
    uint32_t prevTag = 0;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t tag = be32(cut, 12 + 16 * i), sum = be32(cut, 16 + 16 * i), off = be32(cut, 20 + 16 * i),
               len = be32(cut, 24 + 16 * i);
      EXPECT_GT(tag, prevTag) << "directory not sorted";
      prevTag = tag;
      EXPECT_EQ(off % 4, 0u);
      ASSERT_LE(off + len, cut.size());
      std::string d = cut.substr(off, len) + std::string(3, '\0');
      if (tag == be32("head", 0)) d.replace(8, 4, std::string(4, '\0'));
      uint32_t s = 0;
      for (size_t k = 0; k + 4 <= ((len + 3) & ~3u); k += 4) s += be32(d, k);
      EXPECT_EQ(s, sum) << std::string(cut, 12 + 16 * i, 4);
    }
  }
}

TEST_F(GlyfCut, KeepsShapingTablesWhenAsked) {
  auto cutter = GlyfCutter::make(program, true);
  ASSERT_TRUE(cutter);
  size_t length = 0;
  std::string z = cutter->cut({36}, &length);
  Face part(inflated(z, length));
  Face whole(program);
  EXPECT_FALSE(whole.table("GSUB").empty());
  EXPECT_TRUE(part.table("GSUB") == whole.table("GSUB"));
  EXPECT_TRUE(part.table("DSIG").empty());
}

TEST_F(GlyfCut, RefusesWhatItCannotCutSafely) {
  std::string outOfOrder = program;
  {
    // Swap two loca entries of a long or short table so offsets go backwards.
    Face f(program);
    std::string loca = f.table("loca");
    size_t at = outOfOrder.find(loca);
    ASSERT_NE(at, std::string::npos);
    size_t w = f.table("head")[51] == 1 ? 4 : 2;
    std::string a = outOfOrder.substr(at + 10 * w, w), b = outOfOrder.substr(at + 11 * w, w);
    ASSERT_NE(a, b);
    outOfOrder.replace(at + 10 * w, w, b);
    outOfOrder.replace(at + 11 * w, w, a);
  }
  struct Row {
    const char* what;
    std::string data;
  } rows[] = {
      {"empty", ""},
      {"truncated directory", program.substr(0, 40)},
      {"truncated tables", program.substr(0, program.size() / 2)},
      {"CFF outlines", "OTTO" + program.substr(4)},
      {"loca out of order", outOfOrder},
  };
  for (auto& row : rows) EXPECT_FALSE(GlyfCutter::make(row.data, false)) << row.what;

  // A cut as large as the font is not worth making.
  auto cutter = GlyfCutter::make(program, true);
  ASSERT_TRUE(cutter);
  std::set<uint32_t> all;
  for (uint32_t g = 0; g < cutter->numGlyphs(); g++) all.insert(g);
  size_t length = 0;
  EXPECT_TRUE(cutter->cut(all, &length).empty());
}

}  // namespace
}  // namespace pv
