#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/trim.h"

namespace pv {
namespace {

using pdftrim::scanContent;

// What qpdf's own parser reports for the same content: the names before
// resource operators, and whether it warned.
struct QpdfView : QPDFObjectHandle::ParserCallbacks {
  std::set<std::string> names;
  std::string last;
  void handleObject(QPDFObjectHandle o) override {
    static const std::set<std::string> ops{"CS", "cs", "gs", "Tf", "SCN", "scn", "BDC", "DP", "sh", "Do"};
    if (o.isOperator() && !last.empty()) {
      if (ops.count(o.getOperatorValue())) names.insert(last);
    } else if (o.isName()) {
      last = o.getName();
    }
  }
  void handleEOF() override {}
};

// The tokenizer either agrees with qpdf's parser or declines; it never reads
// content differently. Each case says whether it is expected to decline.
TEST(ScanContent, AgreesWithQpdfOrDeclines) {
  struct Case {
    std::string content;
    bool declines;
    std::set<std::string> names;
  };
  const std::vector<Case> cases{
      {"BT /F1 12 Tf (Hello) Tj ET /Im0 Do", false, {"/F1", "/Im0"}},
      {"q /GS0 gs /Cs1 cs 1 0 0 scn /P0 scn /Sh0 sh Q", false, {"/GS0", "/Cs1", "/P0", "/Sh0"}},
      // Names inside arrays and dictionaries are not operands of the operator.
      {"/OC /MC0 BDC [/F9] TJ << /F8 1 >> /Tag DP EMC", false, {"/MC0", "/Tag"}},
      // The last name counts, even far from its operator.
      {"/F2 1 2 3 4 5 re 12 Tf", false, {"/F2"}},
      {"(a \\) /F3 ( nested ) ) Tj <41 42> Tj % /F4 Tf\n/F5 9 Tf", false, {"/F5"}},
      {"[(x) -250 (y)] TJ /F6 10 Tf 1.5 -.5 +3 Td", false, {"/F6"}},
      {"/F1 12 Tf\n/F2 12 Tf", false, {"/F1", "/F2"}},
      {"", false, {}},
      // Declined: inline images, stray tokens, escapes, unbalanced brackets.
      {"BI /W 1 /H 1 /BPC 8 /CS /G ID \xff EI /F1 Tf", true, {}},
      {"/F1 12 Tf { 1 } pop", true, {}},
      {"/F#31 12 Tf", true, {}},
      {"[ /F1 12 Tf", true, {}},
      {"/F1 12 Tf ] Tj", true, {}},
      {"<< /A >> BDC", true, {}},
      {"<< 1 2 >> BDC", true, {}},
      {"(unterminated /F1 Tf", true, {}},
      {"<4G> Tj", true, {}},
      {"/F1 99999999999999999999 Tf", true, {}},
      {std::string("/F1 12 Tf\0 /F2 Tf", 17), true, {}},
      {"/F1 \x80op Tf", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto got = scanContent(c.content);
    EXPECT_EQ(!got.has_value(), c.declines);
    if (!got) continue;
    EXPECT_EQ(got->names, c.names);
    QPDF q;
    q.emptyPDF();
    q.setSuppressWarnings(true);
    QpdfView view;
    QPDFObjectHandle::newStream(&q, c.content).parseAsContents(&view);
    EXPECT_EQ(q.numWarnings(), 0u);
    EXPECT_EQ(view.names, got->names);
  }
}

TEST(ScanContent, SortsNamesByResourceType) {
  auto got = scanContent("/F1 12 Tf /Im1 Do /Im2 Do /GS1 gs");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->byType["/Font"], std::set<std::string>{"/F1"});
  EXPECT_EQ(got->byType["/XObject"], (std::set<std::string>{"/Im1", "/Im2"}));
  EXPECT_EQ(got->byType["/ExtGState"], std::set<std::string>{"/GS1"});
}

}  // namespace
}  // namespace pv
