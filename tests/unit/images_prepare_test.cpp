// prepareImage: formats told by content, the pixel limit from the header
// alone, lean pages that keep every pixel and its transparency, page sizes
// from the stated resolution.
#include <gtest/gtest.h>

#include "temp_folder.h"
#include <zlib.h>

#include "images/images.h"
#include "images_fixtures.h"
#include "platform/files.h"

namespace pv {

using namespace testimg;

class PrepareImage : public TempFolder {
 protected:
  // The one page of an image, decoded back from its lean streams.
  std::vector<uint8_t> pageOf(const std::string& staged, PageImage* page = nullptr) {
    auto r = prepareImage(staged, "x");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    if (!r) return {};
    EXPECT_EQ(r->pages.size(), 1u);
    if (page) *page = r->pages[0];
    return pixelsOf(r->pages[0]);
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
  // 20000×10000 RGBA would need 800 MB decoded: the header is weighed first,
  // and then the missing pixels are what is wrong with it.
  ASSERT_TRUE(writeFile(path("big.png"), pngHeaderOnly(20000, 10000)));
  auto r = prepareImage(path("big.png"), "big.png");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("couldn't read \"big.png\": ", 0), 0u) << r.error().text();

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
  const std::string unreadable = " isn't a readable image (supported: JPG, PNG, GIF, BMP, TIFF, WEBP, HEIC, AVIF)";
  struct Case { std::string name; std::string bytes; std::string want; };
  std::string png = pngHeaderOnly(4, 4);
  const Case cases[] = {
      {"photo.jpg", "just some text, not a picture\n", "\"photo.jpg\"" + unreadable},
      {"empty.png", "", "\"empty.png\"" + unreadable},
      {"cut.png", png.substr(0, 20), "\"cut.png\"" + unreadable},
      {"badcrc.png", png.substr(0, 29) + "\x01" + png.substr(30), "\"badcrc.png\"" + unreadable},
      {"cut.jpg", "\xFF\xD8\xFF\xE0", "\"cut.jpg\"" + unreadable},
      {"fake.webp", "RIFF\x10\0\0\0WEBPVP8 junkjunk", "\"fake.webp\"" + unreadable},
      {"movie.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "\"movie.heic\"" + unreadable},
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
  // A missing staged file: the open error as it is.
  auto r = prepareImage(path("gone.png"), "gone.png");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("No such file"), std::string::npos) << r.error().text();
}

TEST_F(PrepareImage, FormatByContentNotName) {
  pngSpec s;
  s.width = s.height = 2;
  s.data = {10, 200, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  writePNGFile(path("photo.jpg"), s);  // a PNG named .jpg
  writeJPEGFile(path("picture.png"), 8, 8, 1, std::vector<uint8_t>(64, 90));
  auto png = prepareImage(path("photo.jpg"), "photo.jpg");
  ASSERT_TRUE(png.ok()) << png.error().text();
  EXPECT_EQ(png->pages[0].image.filter, StreamFilter::flate);
  auto jpeg = prepareImage(path("picture.png"), "picture.png");
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().text();
  EXPECT_EQ(jpeg->pages[0].image.filter, StreamFilter::dct);
  EXPECT_EQ(jpeg->pages[0].image.data.path, path("picture.png"));  // the JPEG's own bytes
}

TEST_F(PrepareImage, TransparentGIFKeepsAlphaAndAnimatedGivesFirstFrame) {
  // Frame 1: red, transparent, green, blue; frame 2 all blue.
  std::vector<GifColorType> colors = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  writeGIFFile(path("a.gif"), 2, 2, colors, {{0, 3, 1, 2}, {2, 2, 2, 2}}, 3);
  auto r = prepareImage(path("a.gif"), "a.gif");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->firstFrameOnly);
  auto px = pixelsOf(r->pages[0]);
  ASSERT_EQ(px.size(), 16u);
  // The hidden pixel's colour is anyone's: only its alpha counts.
  const std::vector<uint8_t> want = {255, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 255};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(px[i * 4 + 3], want[i * 4 + 3]) << i;
    if (want[i * 4 + 3])
      for (int k = 0; k < 3; k++) EXPECT_EQ(px[i * 4 + k], want[i * 4 + k]) << i;
  }
  // Three colours and on/off transparency: a 2-bit palette and a 1-bit mask.
  EXPECT_EQ(r->pages[0].image.palette.size(), 9u);
  EXPECT_EQ(r->pages[0].image.bits, 2);
  ASSERT_TRUE(r->pages[0].mask);
  EXPECT_EQ(r->pages[0].mask->bits, 1);
}

TEST_F(PrepareImage, LosslessSourcesKeepEveryPixel) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> write;
    std::vector<uint8_t> want;  // RGBA
  };
  const std::vector<uint8_t> webp = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255};
  const std::vector<uint8_t> tiff = {160, 50, 128, 128, 1, 2, 3, 255, 200, 100, 50, 10, 7, 7, 7, 0};
  const std::vector<uint8_t> bmp = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  std::vector<uint8_t> bmpWant;
  for (size_t i = 0; i < bmp.size(); i += 3) bmpWant.insert(bmpWant.end(), {bmp[i], bmp[i + 1], bmp[i + 2], 255});
  const std::vector<Case> cases = {
      {"t.webp", [&](const std::string& p) { writeWebPFile(p, 2, 2, webp); }, webp},
      {"t.tif", [&](const std::string& p) { writeTIFFFile(p, 2, 2, tiff); }, tiff},
      {"b.bmp", [&](const std::string& p) { writeBMPFile(p, 3, 2, bmp); }, bmpWant},
  };
  for (const auto& c : cases) {
    c.write(path(c.name));
    auto px = pageOf(path(c.name));
    ASSERT_EQ(px.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < px.size() / 4; i++) {
      EXPECT_EQ(px[i * 4 + 3], c.want[i * 4 + 3]) << c.name << " pixel " << i;
      if (c.want[i * 4 + 3] == 0) continue;  // a hidden pixel's colour is anyone's
      for (int k = 0; k < 3; k++) EXPECT_EQ(px[i * 4 + k], c.want[i * 4 + k]) << c.name << " pixel " << i;
    }
  }
}

TEST(LeanPlan, FromWhatThePixelsAre) {
  struct Case {
    std::string name;
    std::vector<uint8_t> rgba;
    LeanPlan::Kind kind;
    int bits;
    LeanPlan::Alpha alpha;
  };
  auto grey = [](std::initializer_list<int> levels, int alpha = 255) {
    std::vector<uint8_t> out;
    for (int v : levels) out.insert(out.end(), {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(alpha)});
    return out;
  };
  std::vector<uint8_t> many, sixteen, twoColours = {255, 0, 0, 255, 0, 0, 255, 255};
  for (int i = 0; i < 300; i++) many.insert(many.end(), {uint8_t(i), uint8_t(i / 2), 7, 255});
  for (int i = 0; i < 16; i++) sixteen.insert(sixteen.end(), {uint8_t(i * 10), 0, 3, 255});
  std::vector<uint8_t> halfSeen = twoColours;
  halfSeen.insert(halfSeen.end(), {0, 255, 0, 0});  // a third colour, but hidden
  std::vector<uint8_t> soft = twoColours;
  soft[3] = 128;
  const std::vector<Case> cases = {
      {"black and white", grey({0, 255, 255, 0}), LeanPlan::grey, 1, LeanPlan::none},
      {"four greys", grey({0, 85, 170, 255}), LeanPlan::grey, 2, LeanPlan::none},
      {"sixteen greys", grey({0, 17, 34, 255}), LeanPlan::grey, 4, LeanPlan::none},
      {"any grey", grey({0, 1, 2, 200}), LeanPlan::grey, 8, LeanPlan::none},
      {"two colours", twoColours, LeanPlan::indexed, 1, LeanPlan::none},
      {"sixteen colours", sixteen, LeanPlan::indexed, 4, LeanPlan::none},
      {"many colours", many, LeanPlan::rgb, 8, LeanPlan::none},
      {"hidden colour left out", halfSeen, LeanPlan::indexed, 1, LeanPlan::binary},
      {"soft alpha", soft, LeanPlan::indexed, 1, LeanPlan::full},
  };
  for (const auto& c : cases) {
    ColourCensus census;
    // Split into two rows: the census carries over between calls.
    const uint32_t n = static_cast<uint32_t>(c.rgba.size() / 4), half = n / 2;
    census.add(c.rgba.data(), half);
    census.add(c.rgba.data() + half * 4, n - half);
    auto p = planFor(census, false);
    EXPECT_EQ(p.kind, c.kind) << c.name;
    EXPECT_EQ(p.bits, c.bits) << c.name;
    EXPECT_EQ(p.alpha, c.alpha) << c.name;
    EXPECT_FALSE(p.jpeg) << c.name;
    // A lossy source is stored as JPEG (grey when it is grey), never with fewer bits.
    auto lossy = planFor(census, true);
    EXPECT_TRUE(lossy.jpeg) << c.name;
    EXPECT_EQ(lossy.bits, 8) << c.name;
    EXPECT_EQ(lossy.kind, c.kind == LeanPlan::grey ? LeanPlan::grey : LeanPlan::rgb) << c.name;
  }
}

TEST(PageSize, FromTheStatedResolution) {
  struct Case { uint32_t w, h; double xdpi, ydpi; int orientation; double pw, ph; };
  const Case cases[] = {
      {960, 480, 0, 0, 1, 720, 360},          // none stated: 96 dpi
      {300, 300, 300, 300, 1, 72, 72},
      {2480, 3508, 300, 300, 1, 595.2, 841.92},
      {1728, 1143, 204, 98, 1, 609.882, 839.755},  // fax: unequal resolutions
      {960, 480, 35, 35, 1, 720, 360},        // implausible: 96 dpi
      {960, 480, 2401, 2401, 1, 720, 360},
      {960, 480, 2400, 36, 1, 28.8, 960},     // the bounds themselves are plausible
      {960, 480, 96, 96, 6, 360, 720},        // stored on its side
      {1728, 1143, 204, 98, 8, 839.755, 609.882},
  };
  for (const auto& c : cases) {
    PageImage p;
    p.image.width = c.w;
    p.image.height = c.h;
    p.orientation = c.orientation;
    setPageSize(p, c.xdpi, c.ydpi);
    EXPECT_NEAR(p.width, c.pw, 0.01) << c.w << "x" << c.h << " at " << c.xdpi << "x" << c.ydpi;
    EXPECT_NEAR(p.height, c.ph, 0.01) << c.w << "x" << c.h << " at " << c.xdpi << "x" << c.ydpi;
  }
}

TEST_F(PrepareImage, FixtureFormats) {
  struct Case { const char* file; size_t pages; uint32_t w, h; StreamFilter filter; };
  const Case cases[] = {
      {"HMD_Nokia_8.3_5G-crop.jpg", 1, 1536, 656, StreamFilter::dct},
      {"basi3p08.png", 1, 32, 32, StreamFilter::flate},
      {"iss634.gif", 1, 245, 245, StreamFilter::flate},
      // JPEG-compressed TIFF pages and lossy WebP are stored as JPEG.
      {"multipage.tif", 2, 1124, 644, StreamFilter::dct},
      {"transparent.webp", 1, 200, 150, StreamFilter::dct},
  };
  for (const auto& c : cases) {
    std::string staged = path(c.file);
    ASSERT_TRUE(copyFile(fixturesDir() + "/images/" + c.file, staged));
    auto r = prepareImage(staged, c.file);
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error().text();
    ASSERT_EQ(r->pages.size(), c.pages) << c.file;
    EXPECT_EQ(r->pages[0].image.width, c.w) << c.file;
    EXPECT_EQ(r->pages[0].image.height, c.h) << c.file;
    EXPECT_EQ(r->pages[0].image.filter, c.filter) << c.file;
  }
  // The WebP's transparent corners stay transparent.
  PageImage page;
  pageOf(path("transparent.webp"), &page);
  ASSERT_TRUE(page.mask);
  auto alpha = samplesOf(*page.mask);
  ASSERT_FALSE(alpha.empty());
  EXPECT_EQ(alpha[0], 0);
}

}  // namespace pv
