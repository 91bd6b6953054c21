// Image pages: layouts on the written PDF, data passed through untouched,
// colours and orientation as poppler renders them.
#include <gtest/gtest.h>

#include "temp_folder.h"
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <sstream>

#include "images/image_pages.h"
#include "images/images.h"
#include "images_fixtures.h"
#include "platform/files.h"

namespace pv {

using namespace testimg;

// Accepted texts give the page size in points and the scale, which is 1 when left out. The
// rejected ones differ from a good text in one point each: the form in lower case or unknown,
// another position, no "rel", a scale above 1, a key given twice, no form, or nothing at all.
TEST(ParseImportDescription, Table) {
  struct Case { std::string text; bool ok; double w, h, scale; };
  const Case cases[] = {
      {"form:A4, pos:c, sc:0.92 rel", true, 595, 842, 0.92},
      {"form:Letter, pos:c, sc:0.92 rel", true, 612, 792, 0.92},
      {"form:Legal,pos:c,sc:1 rel", true, 612, 1008, 1},
      {"form:A4", true, 595, 842, 1},
      {"form:a4, pos:c, sc:0.92 rel", false, 0, 0, 0},
      {"form:B5, pos:c, sc:0.92 rel", false, 0, 0, 0},
      {"form:A4, pos:tl, sc:0.92 rel", false, 0, 0, 0},
      {"form:A4, pos:c, sc:0.92", false, 0, 0, 0},
      {"form:A4, pos:c, sc:1.5 rel", false, 0, 0, 0},
      {"form:A4, form:A4", false, 0, 0, 0},
      {"pos:c, sc:0.92 rel", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parseImportDescription(c.text);
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    // A rejected text has no layout to compare, so its message is checked by prefix and the loop
    // moves on.
    if (!r) {
      EXPECT_EQ(r.error().text().rfind("invalid import description", 0), 0u) << r.error().text();
      continue;
    }
    EXPECT_EQ(r->pageWidth, c.w) << c.text;
    EXPECT_EQ(r->pageHeight, c.h) << c.text;
    EXPECT_DOUBLE_EQ(r->scale, c.scale) << c.text;
  }
}

// Takes image files through the two steps under test, prepareImage and then imagesToPDF, inside
// the test's temporary folder.
class ImagePages : public TempFolder {
 protected:

  // An empty `form` passes no layout, so each page takes the size of its picture; otherwise the
  // picture is centred at 0.92 of the named form. The output has one fixed name, so a PDF must be
  // read or rendered before the next call replaces it. An image that can't be prepared is reported
  // and left out, which moves later pages forward.
  std::string build(const std::vector<std::string>& images, const std::string& form = "") {
    std::optional<ImageLayout> layout;
    if (!form.empty()) layout = *parseImportDescription("form:" + form + ", pos:c, sc:0.92 rel");
    std::vector<PreparedImage> prepared;
    for (const auto& i : images) {
      auto p = prepareImage(i, lastElement(i));
      EXPECT_TRUE(p.ok()) << i << ": " << (p.ok() ? "" : p.error().text());
      if (p) prepared.push_back(std::move(*p));
    }
    std::string out = path("out.pdf");
    // Without this, a failed write could leave the PDF of an earlier call to be examined as if it
    // were new.
    removeAll(out);
    Status st = imagesToPDF(Context::background(), prepared, out, layout);
    EXPECT_TRUE(st) << st.error().text();
    return out;
  }

};

// The numbers of the page's MediaBox and of its one "cm" operator.
struct placement {
  std::vector<double> box, cm;
};

// Finds the operands of "cm" without a full content parser: numbers pile up until some other token
// comes, which clears them. For "547.4 0 0 410.55 23.8 215.725 cm" the six numbers are kept in
// that order: width, two zeros, height, left and bottom. If a page had several "cm" operators, the
// last would win.
static std::vector<placement> placements(const std::string& pdf) {
  QPDF q;
  q.processFile(pdf.c_str());
  std::vector<placement> out;
  for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
    placement p;
    for (auto& v : page.getObjectHandle().getKey("/MediaBox").getArrayAsVector()) p.box.push_back(v.getNumericValue());
    // Expects the page's content to be a single stream, not an array of streams.
    auto data = page.getObjectHandle().getKey("/Contents").getStreamData();
    std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    std::istringstream in(content);
    std::string tok;
    std::vector<double> nums;
    while (in >> tok) {
      // Must come before the number test below, which clears the operands because "cm" itself
      // isn't a number.
      if (tok == "cm") p.cm = nums;
      char* end;
      double v = std::strtod(tok.c_str(), &end);
      if (*end == '\0') nums.push_back(v);
      else nums.clear();
    }
    out.push_back(p);
  }
  return out;
}

static void expectNear(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  // A fatal check, since the loop indexes both lists by the length of the first.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 0.001) << what << " [" << i << "]";
}

// Three shapes cover a picture bound by the page's width, one bound by its height, and a small one
// that has to be enlarged.
TEST_F(ImagePages, Layouts) {
  writeJPEGFile(path("wide.jpg"), 4000, 3000, 1, std::vector<uint8_t>(4000 * 3000, 128));
  writeJPEGFile(path("tall.jpg"), 100, 400, 1, std::vector<uint8_t>(100 * 400, 128));
  pngSpec sq;
  sq.width = sq.height = 100;
  // 100 rows of 100 RGB pixels, 300 bytes a row.
  sq.data.assign(100 * 300, 77);
  writePNGFile(path("square.png"), sq);
  std::vector<std::string> imgs = {path("wide.jpg"), path("tall.jpg"), path("square.png")};

  auto a4 = placements(build(imgs, "A4"));
  ASSERT_EQ(a4.size(), 3u);
  expectNear(a4[0].box, {0, 0, 595, 842}, "A4 wide box");
  // The box is 0.92 × 595 = 547.4 wide and 0.92 × 842 = 774.64 high. At 4:3 the width is the
  // limit, so the height is 547.4 × 3 / 4 = 410.55, and half of what remains is the margin: 23.8
  // at the left, 215.725 at the bottom.
  expectNear(a4[0].cm, {547.4, 0, 0, 410.55, 23.8, 215.725}, "A4 wide");
  // Here the height is the limit: 774.64 / 4 gives a width of 193.66.
  expectNear(a4[1].cm, {193.66, 0, 0, 774.64, 200.67, 33.68}, "A4 tall");
  expectNear(a4[2].cm, {547.4, 0, 0, 547.4, 23.8, 147.3}, "A4 square");

  auto letter = placements(build(imgs, "Letter"));
  expectNear(letter[2].box, {0, 0, 612, 792}, "Letter box");
  // 100 pixels grow to 0.92 × 612 = 563.04 points, so small pictures fill the box too.
  expectNear(letter[2].cm, {563.04, 0, 0, 563.04, 24.48, 114.48}, "Letter square enlarged");

  // No resolution stated (libjpeg's JFIF marker gives an aspect ratio only): 96 dpi.
  auto fit = placements(build(imgs));
  // 4000 pixels × 72 / 96 are 3000 points, and the page is exactly as large as the picture.
  expectNear(fit[0].box, {0, 0, 3000, 2250}, "fit wide box");
  expectNear(fit[0].cm, {3000, 0, 0, 2250, 0, 0}, "fit wide");
  expectNear(fit[1].box, {0, 0, 75, 300}, "fit tall box");
}

// Returns the stream as stored, with its filters not undone, so it can be compared with the bytes
// of the source file. The page must hold exactly one image; its dictionary is handed out through
// `dict` when asked for.
static std::string rawImageData(QPDF& q, int pageIndex, QPDFObjectHandle* dict = nullptr) {
  auto page = QPDFPageDocumentHelper(q).getAllPages().at(pageIndex);
  auto images = page.getImages();
  EXPECT_EQ(images.size(), 1u);
  auto img = images.begin()->second;
  if (dict) *dict = img.getDict();
  auto raw = img.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
}

// One PDF holds all four pictures, so the page index follows the order given to `build`. Equal
// bytes prove that nothing was decoded and encoded again on the way.
TEST_F(ImagePages, DataPassesThroughUnchanged) {
  writeJPEGFile(path("rgb.jpg"), 16, 16, 3, std::vector<uint8_t>(16 * 16 * 3, 99));
  writeJPEGFile(path("cmyk.jpg"), 16, 16, 4, std::vector<uint8_t>(16 * 16 * 4, 99));
  // A palette whose every colour is used: no leaner form than the file's own.
  pngSpec pal;
  pal.width = pal.height = 16;
  pal.depth = 2;
  pal.colorType = PNG_COLOR_TYPE_PALETTE;
  pal.palette = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {9, 9, 9}};
  // 16 rows of 4 bytes. At 2 bits, 0x1B is the indices 0, 1, 2, 3 and 0xE4 is 3, 2, 1, 0, so all
  // four colours occur.
  for (int i = 0; i < 16 * 4; i++) pal.data.push_back(i % 3 ? 0x1B : 0xE4);
  writePNGFile(path("pal.png"), pal);
  std::string phone = fixturesDir() + "/images/HMD_Nokia_8.3_5G-crop.jpg";

  QPDF q;
  q.processFile(build({path("rgb.jpg"), path("cmyk.jpg"), path("pal.png"), phone}).c_str());
  QPDFObjectHandle d;
  EXPECT_EQ(rawImageData(q, 0, &d), *readFile(path("rgb.jpg")));
  EXPECT_EQ(d.getKey("/ColorSpace").getName(), "/DeviceRGB");
  EXPECT_EQ(d.getKey("/Filter").getName(), "/DCTDecode");

  EXPECT_EQ(rawImageData(q, 1, &d), *readFile(path("cmyk.jpg")));
  EXPECT_EQ(d.getKey("/ColorSpace").getName(), "/DeviceCMYK");
  EXPECT_EQ(d.getKey("/Decode").unparse(), "[ 1 0 1 0 1 0 1 0 ]");  // libjpeg writes the Adobe marker

  // The PNG's IDAT data, found by walking its chunks.
  std::string file = *readFile(path("pal.png")), idat;
  // Chunks start after the 8-byte signature. Each has a 4-byte big-endian length, a 4-byte type,
  // the data and a 4-byte checksum, hence the step of 12 + len. The data may be split over several
  // IDAT chunks that form one zlib stream, so the pieces are joined.
  for (size_t pos = 8; pos + 8 <= file.size();) {
    uint32_t len = (uint8_t(file[pos]) << 24) | (uint8_t(file[pos + 1]) << 16) | (uint8_t(file[pos + 2]) << 8) |
                   uint8_t(file[pos + 3]);
    if (file.compare(pos + 4, 4, "IDAT") == 0) idat += file.substr(pos + 8, len);
    pos += 12 + len;
  }
  EXPECT_EQ(rawImageData(q, 2, &d), idat);
  // The copied data still has PNG's filter byte before each row. Predictor 15 announces that, and
  // the other values give the row length: 16 columns × 2 bits are 4 bytes.
  EXPECT_EQ(d.getKey("/DecodeParms").unparse(),
            "<< /BitsPerComponent 2 /Colors 1 /Columns 16 /Predictor 15 >>");

  EXPECT_EQ(rawImageData(q, 3), *readFile(phone));
}

// Quadrant colours of a 16×16 image: top left, top right, bottom left, bottom right.
using quads = std::array<std::array<int, 3>, 4>;

// Samples the middle of each quadrant, at 4 and 12 for 16 pixels, to stay clear of blurred edges
// and JPEG ringing. The order matches the index (lower half) * 2 + (right half) used when the
// pictures are made.
static quads sampleQuads(const rendered& r) {
  const int cx[] = {r.width / 4, r.width * 3 / 4}, cy[] = {r.height / 4, r.height * 3 / 4};
  return {r.at(cx[0], cy[0]), r.at(cx[1], cy[0]), r.at(cx[0], cy[1]), r.at(cx[1], cy[1])};
}

// Packs one sample per pixel per channel into PNG rows; `q` holds each quadrant's samples.
static std::vector<uint8_t> packQuads(int depth, const std::vector<std::vector<uint16_t>>& q) {
  // The channel count is read from the first quadrant, so all four must have the same number of
  // samples.
  const int w = 16, h = 16, ch = static_cast<int>(q[0].size());
  std::vector<uint8_t> out;
  for (int y = 0; y < h; y++) {
    uint32_t acc = 0;
    int bits = 0;
    for (int x = 0; x < w; x++) {
      const auto& s = q[(y >= 8) * 2 + (x >= 8)];
      for (int c = 0; c < ch; c++) {
        if (depth == 16) {
          // PNG stores 16-bit samples high byte first; they bypass the bit accumulator.
          out.push_back(s[c] >> 8);
          out.push_back(s[c] & 0xFF);
          continue;
        }
        acc = (acc << depth) | s[c];
        bits += depth;
        // The test for exactly 8 works because depths 1, 2, 4 and 8 divide a byte. Samples 0, 1,
        // 2, 3 at 2 bits come out as 0x1B.
        if (bits == 8) {
          out.push_back(static_cast<uint8_t>(acc));
          acc = 0;
          bits = 0;
        }
      }
    }
    // Fills up a part-used last byte with zero bits, as each PNG row must start on a new byte.
    if (bits) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  }
  return out;
}

TEST_F(ImagePages, RenderedColours) {
  // Transparent pixels show the white page. Blue at alpha 128 leaves 255 - 128 = 127 in red and
  // green, and black at alpha 64 leaves 255 - 64 = 191.
  const std::array<int, 3> R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255}, W{255, 255, 255}, K{0, 0, 0},
      halfB{127, 127, 255}, grey64{64, 64, 64}, grey128{128, 128, 128}, quarterK{191, 191, 191};
  struct Case {
    std::string name;
    pngSpec png;
    std::vector<std::vector<uint16_t>> samples;
    quads want;
  };
  // Leaves `data` empty: the rows are packed in the loop below, once the depth and samples of the
  // case are at hand.
  auto kind = [](int type, int depth, bool interlace = false) {
    pngSpec s;
    s.width = s.height = 16;
    s.colorType = type;
    s.depth = depth;
    s.interlace = interlace;
    return s;
  };
  std::vector<Case> cases = {
      {"palette 2-bit", kind(PNG_COLOR_TYPE_PALETTE, 2), {{0}, {1}, {2}, {3}}, {R, G, B, W}},
      {"palette interlaced", kind(PNG_COLOR_TYPE_PALETTE, 8, true), {{0}, {1}, {2}, {3}}, {R, G, B, W}},
      {"palette with alpha", kind(PNG_COLOR_TYPE_PALETTE, 8), {{0}, {1}, {2}, {3}}, {R, W, halfB, W}},
      {"grey 1-bit", kind(PNG_COLOR_TYPE_GRAY, 1), {{0}, {1}, {1}, {0}}, {K, W, W, K}},
      {"grey 16-bit", kind(PNG_COLOR_TYPE_GRAY, 16), {{0}, {0x8080}, {0xFFFF}, {0x4040}}, {K, grey128, W, grey64}},
      {"RGB 16-bit", kind(PNG_COLOR_TYPE_RGB, 16),
       {{0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0, 0, 0xFFFF}, {0, 0, 0}}, {R, G, B, K}},
      {"RGB interlaced", kind(PNG_COLOR_TYPE_RGB, 8, true), {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}},
       {R, G, B, K}},
      {"RGBA 8-bit", kind(PNG_COLOR_TYPE_RGBA, 8),
       {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}, {0, 0, 0, 64}}, {R, W, halfB, quarterK}},
      {"RGBA 16-bit", kind(PNG_COLOR_TYPE_RGBA, 16),
       {{0xFFFF, 0, 0, 0xFFFF}, {0, 0xFFFF, 0, 0}, {0, 0, 0xFFFF, 0x8080}, {0, 0, 0, 0x4040}},
       {R, W, halfB, quarterK}},
      {"grey with alpha", kind(PNG_COLOR_TYPE_GRAY_ALPHA, 8), {{0, 255}, {0, 0}, {0, 128}, {255, 255}},
       {K, W, grey128, W}},
      {"RGB colour key", kind(PNG_COLOR_TYPE_RGB, 8), {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}},
       {R, W, B, K}},
      {"grey colour key interlaced", kind(PNG_COLOR_TYPE_GRAY, 8, true), {{0}, {100}, {255}, {0}}, {K, W, W, K}},
  };
  for (auto& c : cases) {
    if (c.png.colorType == PNG_COLOR_TYPE_PALETTE) c.png.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // These extras are chosen by the case's name, so renaming a case in the table means renaming
    // it here too.
    if (c.name == "palette with alpha") c.png.paletteAlpha = {255, 0, 128};
    if (c.name == "RGB colour key") {
      c.png.colorKey = true;
      // Red and blue of the key stay 0, so just the pure green quadrant turns transparent and
      // shows white.
      c.png.key.green = 255;
    }
    if (c.name == "grey colour key interlaced") {
      c.png.colorKey = true;
      c.png.key.gray = 100;
    }
    c.png.data = packQuads(c.png.depth, c.samples);
    writePNGFile(path("c.png"), c.png);
    auto got = sampleQuads(renderPage(build({path("c.png")}), 1, dir));
    // The tolerance of 3 leaves room for rounding, such as alpha 128 over white giving 127 where
    // 128 is wanted.
    for (int i = 0; i < 4; i++)
      for (int k = 0; k < 3; k++) EXPECT_NEAR(got[i][k], c.want[i][k], 3) << c.name << " quadrant " << i << " channel " << k;
  }

  struct JpegCase { std::string name; int comps; std::vector<std::vector<uint8_t>> q; quads want; };
  const std::vector<JpegCase> jpegs = {
      {"grey", 1, {{0}, {255}, {128}, {64}}, {K, W, grey128, grey64}},
      {"RGB", 3, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}, {R, G, B, W}},
      // Adobe CMYK is stored inverted: 255 means no ink.
      // Poppler turns CMYK into RGB as printing inks look: magenta plus yellow is
      // (236, 27, 36), cyan (0, 172, 239), black ink (35, 31, 32). Inverted, red would be near black.
      {"CMYK", 4, {{255, 0, 0, 255}, {0, 255, 255, 255}, {255, 255, 255, 0}, {255, 255, 255, 255}},
       {std::array<int, 3>{236, 27, 36}, {0, 172, 239}, {35, 31, 32}, W}},
  };
  for (const auto& c : jpegs) {
    std::vector<uint8_t> px;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        const auto& s = c.q[(y >= 8) * 2 + (x >= 8)];
        px.insert(px.end(), s.begin(), s.end());
      }
    writeJPEGFile(path("c.jpg"), 16, 16, c.comps, px);
    auto got = sampleQuads(renderPage(build({path("c.jpg")}), 1, dir));
    // The tolerance is wider than for PNG because JPEG is lossy.
    for (int i = 0; i < 4; i++)
      for (int k = 0; k < 3; k++) EXPECT_NEAR(got[i][k], c.want[i][k], 8) << c.name << " quadrant " << i << " channel " << k;
  }
}

// Each orientation is written to the same stored pixels, so what differs between rounds is the tag
// alone.
TEST_F(ImagePages, ExifOrientationShowsPhotosUpright) {
  // Stored 32×16: top left red, top right green, bottom left blue, bottom right white.
  const std::array<std::array<uint8_t, 3>, 4> stored = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};
  std::vector<uint8_t> px;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 32; x++) {
      const auto& s = stored[(y >= 8) * 2 + (x >= 16)];
      px.insert(px.end(), s.begin(), s.end());
    }
  for (int o = 1; o <= 8; o++) {
    writeJPEGFile(path("o.jpg"), 32, 16, 3, px, o);
    auto r = renderPage(build({path("o.jpg")}), 1, dir);
    // Orientations 5 to 8 swap rows and columns, so the 32×16 picture is shown as 16×32.
    const bool turned = o >= 5;
    EXPECT_EQ(r.width, turned ? 16 : 32) << o;
    EXPECT_EQ(r.height, turned ? 32 : 16) << o;
    auto got = sampleQuads(r);
    // Which stored quadrant each displayed quadrant shows, from where EXIF
    // says the stored first row and first column belong.
    for (int dy = 0; dy < 2; dy++)
      for (int dx = 0; dx < 2; dx++) {
        // Orientation 1 has no case and keeps these values. For 6, the displayed top left (dx = 0,
        // dy = 0) takes column 0 and row 1, the stored bottom left, so it must be blue.
        int col = dx, row = dy;  // in the stored 2×2 grid
        switch (o) {
          case 2: col = 1 - dx; break;
          case 3: col = 1 - dx; row = 1 - dy; break;
          case 4: row = 1 - dy; break;
          case 5: col = dy; row = dx; break;
          case 6: col = dy; row = 1 - dx; break;
          case 7: col = 1 - dy; row = 1 - dx; break;
          case 8: col = 1 - dy; row = dx; break;
        }
        const auto& want = stored[row * 2 + col];
        for (int k = 0; k < 3; k++)
          EXPECT_NEAR(got[dy * 2 + dx][k], want[k], 8) << "orientation " << o << " quadrant " << dx << "," << dy;
      }
  }
}

// The first picture is intact and the second one is gone, so writing fails with a good image ahead
// of the broken one. The error has to name the missing picture, and no partial PDF may stay
// behind.
TEST_F(ImagePages, StreamGoneFailsAndLeavesNoFile) {
  pngSpec s;
  s.width = s.height = 8;
  s.colorType = PNG_COLOR_TYPE_RGBA;
  // 8 rows of 8 RGBA pixels, 32 bytes a row, with varied values so that the alpha isn't uniform.
  for (int i = 0; i < 8 * 32; i++) s.data.push_back(static_cast<uint8_t>(i * 7));
  writePNGFile(path("a.png"), s);
  writeJPEGFile(path("b.jpg"), 8, 8, 1, std::vector<uint8_t>(64, 90));
  std::vector<PreparedImage> prepared;
  for (const char* n : {"a.png", "b.jpg"}) {
    auto p = prepareImage(path(n), n);
    ASSERT_TRUE(p.ok()) << p.error().text();
    prepared.push_back(std::move(*p));
  }
  removeFile(path("b.jpg"));  // the upload's bytes, read only while the document is written
  std::string out = path("out.pdf");
  Status st = imagesToPDF(Context::background(), prepared, out, std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("b.jpg"), std::string::npos) << st.error().text();
  EXPECT_FALSE(exists(out));
}

}  // namespace pv
