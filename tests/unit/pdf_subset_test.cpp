// Font subsetting on small documents built here around a real TrueType font:
// which glyphs survive for each way of encoding text, and which uses keep a
// font whole.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "font_face.h"
#include "pdf/font_names.h"
#include "pdf/subset.h"
#include "platform/files.h"

namespace pv {
namespace {

using QOH = QPDFObjectHandle;

const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Gives an empty string when the font can't be read, which the fixture turns into a skip.
std::string fontBytes() {
  auto r = readFile(kFontPath);
  return r ? *r : std::string();
}

// A one-page document whose page shows `content` with the font /F1.
struct Doc {
  // Owns the objects that the handles below refer to, so those handles are for use only while the
  // Doc lives.
  QPDF q;
  QOH font, file, page, resources;

  // Links program, descriptor, font, resources and page in that order. fontDict is PDF syntax
  // without a descriptor, and a Type0 one must already hold its descendant font, since the
  // descriptor is attached there.
  Doc(const std::string& program, const std::string& content, const std::string& fontDict) {
    q.emptyPDF();
    file = q.newStream(program);
    // Length1 states the uncompressed size of the font program, so a cut has to update it along
    // with the stream.
    file.getDict().replaceKey("/Length1", QOH::newInteger(static_cast<long long>(program.size())));
    QOH desc = q.makeIndirectObject(QOH::parse(
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
        "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 >>"));
    desc.replaceKey("/FontFile2", file);
    font = q.makeIndirectObject(QOH::parse(fontDict));
    // A composite font has no descriptor of its own: its CIDFont descendant carries it, and with
    // it the font file.
    if (font.getKey("/Subtype").isNameAndEquals("/Type0")) {
      QOH cid = font.getKey("/DescendantFonts").getArrayItem(0);
      cid.replaceKey("/FontDescriptor", desc);
    } else {
      font.replaceKey("/FontDescriptor", desc);
    }
    resources = QOH::parse("<< /Font << >> >>");
    // getKey returns a handle to the same dictionary, not a copy, so this changes resources
    // itself. The rows that add to the document later rely on this too.
    resources.getKey("/Font").replaceKey("/F1", font);
    page = q.makeIndirectObject(QOH::parse("<< /Type /Page /MediaBox [0 0 300 100] >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", q.newStream(content));
    QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(page), false);
  }

  // Decodes every filter, so the result compares with the plain font program however the stream is
  // stored.
  static std::string bytes(QOH s) {
    auto b = s.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  }
};

// The extra text lands inside the dictionary, so it must be whole key and value pairs.
std::string simple(const std::string& extra = "") {
  return "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 255 " + extra + " >>";
}

class Subset : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests can take program as
  // non-empty.
  void SetUp() override {
    program = fontBytes();
    if (program.empty()) GTEST_SKIP() << kFontPath << " is missing (fonts-dejavu-core)";
  }
  std::string program;
};

// The expected characters follow from each row's encoding. Octal 200 is 0x80, the Euro in WinAnsi,
// and octal 216 is 0x8E, e acute in MacRoman. Differences starting at 65 turn A into Omega
// (U+2126) and B into U+0416, so the glyphs of the letters A and B themselves aren't listed there.
TEST_F(Subset, KeepsTheGlyphsEachEncodingShowsAndEmptiesTheRest) {
  Face whole(program);
  struct Row {
    const char* what;
    std::string fontDict;
    std::string content;
    std::vector<uint32_t> shown;  // Unicode values whose glyphs must stay
  } rows[] = {
      {"WinAnsi, Tj and '", simple("/Encoding /WinAnsiEncoding"),
       "BT /F1 12 Tf 10 10 Td (AB) Tj (\\200) ' ET", {'A', 'B', 0x20AC}},
      {"MacRoman through TJ", simple("/Encoding /MacRomanEncoding"),
       "BT /F1 12 Tf [(C) -20 (\\216)] TJ ET", {'C', 0xE9}},
      {"Differences by name and uniXXXX",
       simple("/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /Omega /uni0416] >>"),
       "BT /F1 12 Tf (AB) Tj ET", {0x2126, 0x0416}},
      // Strings as content writes them: escapes, nested brackets, hex with
      // spaces; line continuations and bare CRs go through qpdf's tokenizer.
      {"string escapes", simple("/Encoding /WinAnsiEncoding"),
       "BT /F1 12 Tf [(\\(G\\)) 5 (\\101\\n) -3 (\\\\H\\)) 0 < 49 4a >] TJ ET",
       {'(', ')', 'G', 'A', '\\', 'H', 'I', 'J'}},
      {"line continuation and a bare CR", simple("/Encoding /WinAnsiEncoding"), "BT /F1 12 Tf (K\\\nL\rM) Tj ET",
       {'K', 'L', 'M'}},
      {"no encoding, font kept across q/Q", simple(),
       "q BT /F1 12 Tf ET Q BT /F1 9 Tf 0 0 Td 1 0 0 RG (D) Tj 10 10 20 (E) \" ET", {'D', 'E'}},
      {"Type0 Identity-H by glyph ID",
       "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts "
       "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Identity) /Supplement 0 >> /CIDToGIDMap /Identity >>] >>",
       "", {'F', 0x0436}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string content = row.content;
    // With Identity-H and an identity CID map, each two-byte code is the glyph ID itself. The
    // content can't be written ahead without knowing the font's IDs, so it is built from them: an
    // ID of 41 would become 0029.
    if (content.empty()) {
      content = "BT /F1 12 Tf <";
      for (uint32_t u : row.shown) content += fmt::format("{:04X}", whole.glyph(u));
      content += "> Tj ET";
    }
    Doc d(program, content, row.fontDict);
    auto r = subsetFonts(d.q, nullptr);
    // Doc holds a single font, so one is the most that can be cut. An uncut font would make the
    // checks below meaningless.
    ASSERT_EQ(r.subset, 1);
    std::string cut = Doc::bytes(d.file);
    EXPECT_LT(cut.size(), program.size() / 4);
    EXPECT_EQ(d.file.getDict().getKey("/Length1").getIntValue(), static_cast<long long>(cut.size()));
    Face part(cut);
    // The glyph count must not change, because codes in the content or in a CID map may be glyph
    // IDs: renumbering would show other glyphs.
    EXPECT_EQ(hb_face_get_glyph_count(part.face), hb_face_get_glyph_count(whole.face));
    for (uint32_t u : row.shown) {
      hb_codepoint_t g = whole.glyph(u);
      // Glyph 0 is .notdef: a character the font lacks would otherwise be tested through that
      // glyph.
      ASSERT_NE(g, 0u) << u;
      EXPECT_TRUE(part.drawn(g)) << "U+" << std::hex << u;
      EXPECT_EQ(part.glyph(u), g) << "cmap kept";
      EXPECT_EQ(part.name(g), whole.name(g)) << "glyph name kept";
    }
    // No row shows Z, so its outline must be gone.
    EXPECT_FALSE(part.drawn(whole.glyph('Z')));
  }
}

// A CIDToGIDMap stream leads from CIDs to glyphs: the mapped glyph stays.
TEST_F(Subset, CidToGidMapStream) {
  Face whole(program);
  Doc d(program, "BT /F1 12 Tf <00010002> Tj ET",
        "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts "
        "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> >>] >>");
  hb_codepoint_t f = whole.glyph('F'), g = whole.glyph(0x0436);
  // Two bytes for each CID, high byte first: CID 0 leads to glyph 0, CID 1 to f and CID 2 to g.
  // The content shows CIDs 1 and 2, so a subset that took CIDs for glyph IDs would lose both f and
  // g.
  std::string map = {0, 0, char(f >> 8), char(f & 0xFF), char(g >> 8), char(g & 0xFF)};
  d.font.getKey("/DescendantFonts").getArrayItem(0).replaceKey("/CIDToGIDMap", d.q.newStream(map));
  ASSERT_EQ(subsetFonts(d.q, nullptr).subset, 1);
  Face part(Doc::bytes(d.file));
  EXPECT_TRUE(part.drawn(f));
  EXPECT_TRUE(part.drawn(g));
  EXPECT_FALSE(part.drawn(whole.glyph('Z')));
}

// Text shown by a form XObject counts, with the font the page set before
// drawing it; whatever else could show text with the font keeps it whole.
TEST_F(Subset, FormsCountAndUnseenUsesKeepTheFontWhole) {
  Face whole(program);
  const std::string win = simple("/Encoding /WinAnsiEncoding");
  struct Row {
    const char* what;
    std::string content;
    // Changes the finished document before subsetting; null where the content alone makes the
    // case.
    std::function<void(Doc&)> extra;
    bool subset;
  } rows[] = {
      {"form inheriting the page's font", "BT /F1 12 Tf ET /Fm Do",
       [](Doc& d) {
         // The form sets no font itself, so its Q is shown with the one in force when the page
         // calls Do.
         QOH fm = d.q.newStream("BT (Q) Tj ET");
         fm.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
         fm.getDict().replaceKey("/BBox", QOH::parse("[0 0 10 10]"));
         d.resources.replaceKey("/XObject", QOH::parse("<< >>"));
         d.resources.getKey("/XObject").replaceKey("/Fm", fm);
       },
       true},
      {"annotation appearance using the font", "BT /F1 12 Tf (A) Tj ET",
       [](Doc& d) {
         QOH ap = d.q.newStream("BT /F1 9 Tf (Q) Tj ET");
         ap.getDict().replaceKey("/BBox", QOH::parse("[0 0 10 10]"));
         // The appearance has its own resource dictionary, but F1 in it still leads to the same
         // font object.
         ap.getDict().replaceKey("/Resources", d.resources.shallowCopy());
         QOH annot = d.q.makeIndirectObject(QOH::parse("<< /Type /Annot /Subtype /FreeText /Rect [0 0 10 10] >>"));
         annot.replaceKey("/AP", QOH::parse("<< >>"));
         annot.getKey("/AP").replaceKey("/N", ap);
         d.page.replaceKey("/Annots", QOH::newArray({annot}));
       },
       false},
      {"graphics state naming the font", "BT /F1 12 Tf (A) Tj ET",
       [](Doc& d) {
         QOH gs = QOH::parse("<< /Type /ExtGState >>");
         // A graphics state can select a font without any Tf. The content never applies this one:
         // being in the resources is enough to keep the font whole.
         gs.replaceKey("/Font", QOH::newArray({d.font, QOH::newInteger(12)}));
         d.resources.replaceKey("/ExtGState", QOH::parse("<< >>"));
         d.resources.getKey("/ExtGState").replaceKey("/G", gs);
       },
       false},
      {"form field defaults", "BT /F1 12 Tf (A) Tj ET",
       [](Doc& d) {
         QOH form = QOH::parse("<< /Fields [] /DA (/F1 0 Tf 0 g) /DR << /Font << >> >> >>");
         // Form fields can be filled in later with characters that no content shows yet.
         form.getKey("/DR").getKey("/Font").replaceKey("/F1", d.font);
         d.q.getRoot().replaceKey("/AcroForm", form);
       },
       false},
      {"content that does not parse", "BT /F1 12 Tf (A) Tj ET )", nullptr, false},
      {"glyph name of unknown meaning", "BT /F1 12 Tf (A) Tj ET",
       [](Doc& d) { d.font.replaceKey("/Encoding", QOH::parse("<< /Differences [65 /g123] >>")); }, false},
      {"odd-length string with a two-byte encoding", "BT /F1 12 Tf (A) Tj ET",
       [](Doc& d) {
         // Turns the simple font into a composite one in place, so the page's F1 still refers to
         // it. Identity-H reads two bytes per code, and the one byte of (A) makes no whole code.
         QOH cid = QOH::parse(
             "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
             "/Ordering (Identity) /Supplement 0 >> >>");
         // The descendant shares the descriptor, so the same font file is reached through it.
         cid.replaceKey("/FontDescriptor", d.font.getKey("/FontDescriptor"));
         d.font.replaceKey("/Subtype", QOH::newName("/Type0"));
         d.font.replaceKey("/Encoding", QOH::newName("/Identity-H"));
         d.font.replaceKey("/DescendantFonts", QOH::newArray({cid}));
       },
       false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    Doc d(program, row.content, win);
    if (row.extra) row.extra(d);
    auto r = subsetFonts(d.q, nullptr);
    EXPECT_EQ(r.subset, row.subset ? 1 : 0);
    std::string after = Doc::bytes(d.file);
    if (!row.subset) {
      // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both font programs on a failure.
      EXPECT_TRUE(after == program) << "font changed";
      continue;
    }
    Face part(after);
    // Only the form row gets this far. Its page shows no text of its own, so Q can have been kept
    // only through the form.
    EXPECT_TRUE(part.drawn(whole.glyph('Q')));
    EXPECT_FALSE(part.drawn(whole.glyph('Z')));
  }
}

// Checks both steps from a character code to Unicode: code to glyph name, then name to value.
// Several rows sit where encodings differ, such as 0x27, or at the last code, 0xFF, where a table
// shifted by one entry would show.
TEST(FontNames, StandardEncodingTablesLineUp) {
  using fontnames::Base;
  struct Row {
    Base base;
    unsigned char code;
    const char* name;
    uint32_t unicode;
  } rows[] = {
      {Base::winAnsi, 0x27, "quotesingle", 0x27}, {Base::standard, 0x27, "quoteright", 0x2019},
      {Base::winAnsi, 0x80, "Euro", 0x20AC},      {Base::winAnsi, 0x9F, "Ydieresis", 0x178},
      {Base::winAnsi, 0xFF, "ydieresis", 0xFF},   {Base::macRoman, 0x8E, "eacute", 0xE9},
      {Base::macRoman, 0xDE, "fi", 0xFB01},       {Base::macRoman, 0xFF, "caron", 0x2C7},
      {Base::standard, 0xA4, "fraction", 0x2044}, {Base::standard, 0xE1, "AE", 0xC6},
      {Base::standard, 0xE8, "Lslash", 0x141},    {Base::standard, 0xFB, "germandbls", 0xDF},
  };
  for (auto& r : rows) {
    EXPECT_EQ(fontnames::nameOf(r.base, r.code), r.name) << int(r.code);
    auto us = fontnames::unicodesOf(r.name);
    // Stops here when the name is unknown, as us[0] would read past an empty vector.
    ASSERT_FALSE(us.empty()) << r.name;
    EXPECT_EQ(us[0], r.unicode) << r.name;
  }
  // StandardEncoding leaves 0xA0 unassigned, which must come back as an empty name and not as a
  // neighbour's.
  EXPECT_TRUE(fontnames::nameOf(Base::standard, 0xA0).empty());
  EXPECT_EQ(fontnames::unicodesOf("uni0416"), std::vector<uint32_t>{0x416});
  EXPECT_EQ(fontnames::unicodesOf("u1F600"), std::vector<uint32_t>{0x1F600});
  // A suffix after the dot marks a variant, so the part before it gives the character.
  EXPECT_EQ(fontnames::unicodesOf("a.sc"), std::vector<uint32_t>{'a'});
  // The uni form needs four hex digits, so two give no value.
  EXPECT_TRUE(fontnames::unicodesOf("uni04").empty());
  // A name without a known meaning yields nothing, the case that keeps the font whole in the
  // Differences row with g123 above.
  EXPECT_TRUE(fontnames::unicodesOf("g123").empty());
  EXPECT_EQ(fontnames::macCodeOf("eacute"), 0x8E);
}

}  // namespace
}  // namespace pv
