// Text to PDF over HTTP: every uploaded file is decoded and laid out as a print
// page in the work folder, then the browser prints them all; the PDFs are
// published together or, after any failure, all rolled back.
#include "textpdf/handlers.h"

#include <charconv>
#include <cmath>

#include "core/files.h"
#include "core/text.h"
#include "files/output.h"
#include "files/upload.h"
#include "http/conversion.h"
#include "pdf/check.h"
#include "platform/browser.h"
#include "textpdf/page.h"

namespace pv {

namespace {

// handleTextToPDF reads this without a lock, so it may change only while no request is running.
textPDFSettings g_settings;

constexpr const char* kNoBrowser =
    "Text to PDF uses Microsoft Edge, which wasn't found on this PC. Install or repair Edge from "
    "https://www.microsoft.com/edge/download and try again";
constexpr double kDefaultFontSize = 11;

// Turns the form's font size into points. std::from_chars takes no leading plus, so one is dropped
// first. The whole field must be a number from 6 to 36, else the default stands: "+12.5" gives
// 12.5, while "12pt", "40" and an empty field give 11.
double fontSizeOf(const std::string& field) {
  std::string_view s = field;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) v = 0;
  return (v >= 6 && v <= 36) ? v : kDefaultFontSize;  // NaN fails both tests
}

}  // namespace

void setTextPDFSettings(const textPDFSettings& s) {
  g_settings = s;
}

void handleTextToPDF(Call& c) {
  Upload up;
  if (auto st = saveUploads(c, up); !st) return jsonErr(c, st.error());

  // Looked up before any file is decoded, so that a missing browser ends the request without
  // wasted work.
  std::string browser = g_settings.findBrowser ? g_settings.findBrowser() : platform::findBrowser();
  if (browser.empty()) return jsonErr(c, Error(kNoBrowser));

  double fontSize = fontSizeOf(up.field("fontSize"));
  const std::string& family = fontFamilyOf(up.field("font"));

  ConvCtx cc(c);
  const Ctx& ctx = cc.ctx();
  std::string dir = targetDir(up);
  publisher pub(pdfPassesCheck);
  pagePrinter printer(browser, joinPath(up.workDir(), "profile"), g_settings.printLimit,
                      g_settings.pipeAnswerLimit);
  int western = 0;

  std::vector<pagePrinter::pageFile> pages;
  for (size_t i = 0; i < up.paths.size(); i++) {
    auto bytes = readFile(up.paths[i]);
    if (!bytes) return jsonErr(c, bytes.error());
    auto decoded = decodeText(*bytes);
    // clear() alone would keep the capacity; shrinking too asks for the raw bytes' memory back
    // before the HTML copy of the same text is built.
    bytes->clear();
    bytes->shrink_to_fit();
    if (decoded.windows1252) western++;

    // Named by index, so that two uploads of the same name can't overwrite each other's page: the
    // first two become t0.html and t1.html.
    std::string page = joinPath(up.workDir(), fmt::format("t{}.html", i));
    if (auto st = writeFile(page, textHTML(baseName(up.names[i]), decoded.text, family, fontSize)); !st)
      return jsonErr(c, st.error());
    // One entry per upload, in upload order: `failed` and the publishing loop below both use a
    // page's index to look up its name in up.names.
    pages.push_back({page, joinPath(up.workDir(), fmt::format("t{}.pdf", i))});
  }

  size_t failed = 0;
  if (auto st = printer.printAll(ctx, pages, failed); !st)
    return jsonErr(
        c, Error::wrap(fmt::format("couldn't convert {}: {}", quote(up.names[failed]), st.error().text()), st.error()));

  // Reached only once the whole print has succeeded, so no PDF is added for a partly failed
  // request.
  for (size_t i = 0; i < pages.size(); i++) {
    auto dest = uniquePath(dir, baseName(up.names[i]) + ".pdf");
    if (!dest) return jsonErr(c, dest.error());
    if (auto st = pub.add(pages[i].pdf, *dest); !st) return jsonErr(c, st.error());
  }

  result r{pub.files, dir, fmt::format("{} text file(s) converted", pub.files.size())};
  if (western > 0)
    r.note += fmt::format(
        " \u00b7 {} file(s) weren't UTF-8 and were read as Western (Windows-1252). Save as UTF-8 "
        "if characters look wrong",
        western);
  if (auto st = pub.commit(); !st) return jsonErr(c, st.error());
  // Taken again after the commit, as r still holds the copy made before it.
  r.files = pub.files;
  jsonOut(c, r);
}

}  // namespace pv
