// prepareImage: formats told by content, the pixel limit from the header
// alone, and PNG copies that keep every pixel and its transparency.
#include <gtest/gtest.h>

#include "temp_folder.h"
#include <zlib.h>

#include "core/files.h"
#include "images/images.h"
#include "images_fixtures.h"

namespace pv {

using namespace testimg;

class PrepareImage : public TempFolder {
 protected:

  // The PNG copy of a converted image, decoded; fails the test unless a copy was made.
  std::vector<uint8_t> copyOf(const std::string& staged, uint32_t& w, uint32_t& h) {
    auto r = prepareImage(staged, "x");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    if (!r) return {};
    EXPECT_EQ(*r, staged + ".converted.png");
    return readPNGRGBA(*r, w, h);
  }

};

// A PNG made of its signature, an IHDR chunk and IEND: no pixels at all.
static std::string pngHeaderOnly(uint32_t w, uint32_t h) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
  };
  std::string ihdr = be32(w) + be32(h) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

TEST_F(PrepareImage, PixelLimitFromTheHeaderAlone) {
  // 20000×10000 RGBA would need 800 MB decoded: only the header is read.
  ASSERT_TRUE(writeFile(path("big.png"), pngHeaderOnly(20000, 10000)));
  auto r = prepareImage(path("big.png"), "big.png");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, path("big.png"));

  ASSERT_TRUE(writeFile(path("huge.png"), pngHeaderOnly(20001, 10000)));
  r = prepareImage(path("huge.png"), "Huge.png");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "\"Huge.png\" is 20001×10000 pixels, which is too large. Resize it below 200 megapixels");

  // A GIF whose screen has no width but a height: the first frame gives the
  // width only. The canvas it is decoded on (65280×20617) is what the limit
  // weighs, not the frame (65280×7): 34 bytes must not cost gigabytes.
  ASSERT_TRUE(writeFile(path("wide.gif"), std::string("GIF89a\0\0\x89PN\0\0,\0\0\0\0\0\xFF\x07\0\xF8W\xD8\xFF\0"
                                                      "\xB3$\0BM\0\0", 34)));
  r = prepareImage(path("wide.gif"), "wide.gif");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "\"wide.gif\" is 65280×20617 pixels, which is too large. Resize it below 200 megapixels");
}

TEST_F(PrepareImage, UnreadableFiles) {
  const std::string unreadable = " isn't a readable image (supported: JPG, PNG, GIF, BMP, TIFF, WEBP)";
  struct Case { std::string name; std::string bytes; std::string want; };
  std::string png = pngHeaderOnly(4, 4);
  const Case cases[] = {
      {"photo.jpg", "just some text, not a picture\n", "\"photo.jpg\"" + unreadable},
      {"empty.png", "", "\"empty.png\"" + unreadable},
      {"cut.png", png.substr(0, 20), "\"cut.png\"" + unreadable},
      {"badcrc.png", png.substr(0, 29) + "\x01" + png.substr(30), "\"badcrc.png\"" + unreadable},
      {"cut.jpg", "\xFF\xD8\xFF\xE0", "\"cut.jpg\"" + unreadable},
      {"fake.webp", "RIFF\x10\0\0\0WEBPVP8 junkjunk", "\"fake.webp\"" + unreadable},
      // A GIF whose screen descriptor reads but whose image data is missing.
      {"cut.gif", std::string("GIF89a\x02\0\x02\0\x80\0\0\0\0\0\xFF\xFF\xFF,\0\0\0\0\x02\0\x02\0\0", 30),
       "couldn't read \"cut.gif\": "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(writeFile(path(c.name), c.bytes));
    auto r = prepareImage(path(c.name), c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text().substr(0, c.want.size()), c.want) << c.name << ": " << r.error().text();
  }
  EXPECT_FALSE(exists(path("cut.gif.converted.png")));
  // A missing staged file: the open error as it is.
  auto r = prepareImage(path("gone.png"), "gone.png");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("No such file"), std::string::npos) << r.error().text();
}

TEST_F(PrepareImage, JpegAndPngPassAsTheyAreWhateverTheirName) {
  pngSpec s;
  s.width = s.height = 2;
  s.data.assign(12, 200);
  writePNGFile(path("photo.jpg"), s);  // a PNG named .jpg
  writeJPEGFile(path("picture.png"), 8, 8, 1, std::vector<uint8_t>(64, 90));
  for (const char* n : {"photo.jpg", "picture.png"}) {
    auto r = prepareImage(path(n), n);
    ASSERT_TRUE(r.ok()) << n << ": " << r.error().text();
    EXPECT_EQ(*r, path(n));
  }
}

TEST_F(PrepareImage, TransparentGIFKeepsAlphaAndAnimatedGivesFirstFrame) {
  // Frame 1: red, transparent, green, blue; frame 2 all blue.
  std::vector<GifColorType> colors = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  writeGIFFile(path("a.gif"), 2, 2, colors, {{0, 3, 1, 2}, {2, 2, 2, 2}}, 3);
  uint32_t w = 0, h = 0;
  auto px = copyOf(path("a.gif"), w, h);
  ASSERT_EQ(w, 2u);
  ASSERT_EQ(h, 2u);
  std::vector<uint8_t> want = {255, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 255};
  EXPECT_EQ(px, want);
}

TEST_F(PrepareImage, WebPKeepsAlpha) {
  std::vector<uint8_t> src = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255};
  writeWebPFile(path("t.webp"), 2, 2, src);
  uint32_t w = 0, h = 0;
  auto px = copyOf(path("t.webp"), w, h);
  ASSERT_EQ(px.size(), 16u);
  // Lossless WebP may change the colour of fully transparent pixels: compare alpha there.
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(px[i * 4 + 3], src[i * 4 + 3]) << i;
    if (src[i * 4 + 3] != 0)
      for (int k = 0; k < 3; k++) EXPECT_EQ(px[i * 4 + k], src[i * 4 + k]) << i;
  }
}

TEST_F(PrepareImage, TIFFFirstImageWithUnassociatedAlphaExact) {
  std::vector<uint8_t> src = {160, 50, 128, 128, 1, 2, 3, 255, 200, 100, 50, 10, 7, 7, 7, 0};
  writeTIFFFile(path("t.tif"), 2, 2, src, true);
  uint32_t w = 0, h = 0;
  auto px = copyOf(path("t.tif"), w, h);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(px, src);
}

TEST_F(PrepareImage, BMP) {
  std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  writeBMPFile(path("b.bmp"), 3, 2, rgb);
  uint32_t w = 0, h = 0;
  auto px = copyOf(path("b.bmp"), w, h);
  ASSERT_EQ(w, 3u);
  ASSERT_EQ(h, 2u);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ((std::array<uint8_t, 4>{px[i * 4], px[i * 4 + 1], px[i * 4 + 2], px[i * 4 + 3]}),
              (std::array<uint8_t, 4>{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255}))
        << i;
  }
}

TEST_F(PrepareImage, FixtureFormats) {
  struct Case { const char* file; uint32_t w, h; bool converted; };
  const Case cases[] = {
      {"HMD_Nokia_8.3_5G-crop.jpg", 1536, 656, false}, {"basi3p08.png", 32, 32, false},
      {"iss634.gif", 245, 245, true},              {"multipage.tif", 1124, 644, true},
      {"transparent.webp", 200, 150, true},
  };
  for (const auto& c : cases) {
    std::string staged = path(c.file);
    ASSERT_TRUE(copyFile(fixturesDir() + "/images/" + c.file, staged));
    auto r = prepareImage(staged, c.file);
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error().text();
    EXPECT_EQ(*r, c.converted ? staged + ".converted.png" : staged) << c.file;
    uint32_t w = 0, h = 0;
    if (c.converted) {
      auto px = readPNGRGBA(*r, w, h);
      EXPECT_EQ(w, c.w) << c.file;
      EXPECT_EQ(h, c.h) << c.file;
    }
  }
  // The WebP's transparent corners stay transparent in its copy.
  uint32_t w = 0, h = 0;
  auto px = readPNGRGBA(path("transparent.webp") + ".converted.png", w, h);
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(px[3], 0);
}

}  // namespace pv
