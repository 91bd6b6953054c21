// Text to PDF as a tool: every file is decoded and laid out as a print
// page in the work folder, then the browser prints them all; the PDFs are
// saved together or, after any failure, none.
#include "textpdf/textpdf_tool.h"


#include "core/text.h"
#include "files/upload.h"
#include "pdf/check.h"
#include "platform/browser.h"
#include "platform/files.h"
#include "textpdf/page.h"

namespace pv {

namespace {

constexpr const char* kNoBrowser =
    "Text to PDF uses Microsoft Edge, which wasn't found on this PC. Install or repair Edge from "
    "https://www.microsoft.com/edge/download and try again";
constexpr double kDefaultFontSize = 11;

// What readText settles and runText works from. After a successful readText, browser is not empty
// and family is a CSS font list rather than the key the form sent.
struct TextOptions {
  std::string browser;
  double fontSize = kDefaultFontSize;
  std::string family;
};

Result<TextOptions> readText(const TextPDFSettings& settings, const OptionValues& v) {
  TextOptions o;
  o.browser = settings.findBrowser ? settings.findBrowser() : platform::findBrowser();
  if (o.browser.empty()) return Error(kNoBrowser);
  // The option must be declared as a non-whole number, as number() throws for a value of another
  // type. textHTML expects 6 to 36 and nothing here clamps, so the bounds in the catalogue have to
  // keep that range.
  o.fontSize = v.number("fontSize");
  o.family = fontFamilyOf(v.text("font"));
  return o;
}

Result<Made> runText(const TextPDFSettings& settings, const Ctx& ctx, const TextOptions& o, ToolInputs& in) {
  PagePrinter printer(o.browser, joinPath(in.workDir, "profile"), settings.printLimit, settings.pipeAnswerLimit);
  int western = 0;
  std::vector<PagePrinter::PageFile> pages;
  for (size_t i = 0; i < in.paths.size(); i++) {
    auto bytes = readFile(in.paths[i]);
    if (!bytes) return bytes.error();
    auto decoded = decodeText(*bytes);
    // clear() alone keeps the buffer, so shrink_to_fit asks for its release too: the raw bytes
    // need not stay in memory beside the decoded text and the HTML built from it.
    bytes->clear();
    bytes->shrink_to_fit();
    if (decoded.windows1252) western++;

    // Names come from the index (t0.html, t1.html), so two inputs with the same name cannot
    // overwrite each other's page.
    std::string page = joinPath(in.workDir, fmt::format("t{}.html", i));
    if (auto st = writeFile(page, textHTML(baseName(in.names[i]), decoded.text, o.family, o.fontSize)); !st)
      return st.error();
    pages.push_back({page, joinPath(in.workDir, fmt::format("t{}.pdf", i))});
  }

  size_t failed = 0;
  // One page was pushed for each path, in order, so the printer's failed index also picks the
  // right input name.
  if (auto st = printer.printAll(ctx, pages, failed); !st)
    return Error::wrap(fmt::format("couldn't convert {}: {}", quote(in.names[failed]), st.error().text()), st.error());

  Made m;
  for (size_t i = 0; i < pages.size(); i++) m.files.push_back({pages[i].pdf, baseName(in.names[i]) + ".pdf"});
  m.note = fmt::format("{} text file(s) converted", pages.size());
  if (western > 0)
    m.remarks.push_back(fmt::format(
        "{} file(s) weren't UTF-8 and were read as Western (Windows-1252). Save as UTF-8 if characters look wrong",
        western));
  return m;
}

}  // namespace

Tool textToPDFTool(const TextPDFSettings& settings) {
  // Both lambdas copy the settings: they outlive this call, and the default argument is a
  // temporary.
  return makeTool<TextOptions>(
      "txt2pdf", pdfPassesCheck, Flush::now,
      [settings](const OptionValues& v, ToolInputs&) { return readText(settings, v); },
      [settings](const Ctx& ctx, const TextOptions& o, ToolInputs& in, const Progress&) {
        return runText(settings, ctx, o, in);
      });
}

}  // namespace pv
