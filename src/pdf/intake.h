// PDF intake: every uploaded PDF is validated before a tool touches it, a
// locked file becomes a clear message, and a damaged one is repaired where
// dropping optional parts (attachments, scripts, metadata, tags) is enough.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

class QPDF;

namespace pv {

// One repair level: what it removes, and how the user's note names it.
struct repairLevel {
  const char* label;
  std::vector<const char*> catalogKeys;
  std::vector<const char*> nameKeys;
};
// The levels in the order they are tried.
const std::vector<repairLevel>& repairLevels();

// Validation in qpdf's lenient mode: the file opens (recovery allowed),
// everything reachable from the trailer loads, every stream decodes with the
// lossless filters, every page's content parses, and there is at least one page.
// When `opened` is given, it receives the validated document on success.
Status validatePDF(const std::string& path, const Ctx& ctx, std::shared_ptr<QPDF>* opened = nullptr);

// A document that validation opened and checked, handed to the tool so that
// the file is opened once per request; it reads through the request's
// context. Null where the tool has to open the file itself. Only one thread
// uses it at a time.
using pdfDoc = std::shared_ptr<QPDF>;

// Validates (and where needed repairs) each staged file in order; stops at the
// first failure. Returns the intake notes of repaired files. When `docs` is
// given, it receives one entry per path: the open document of a file that
// passed as it was, within a memory budget; null for others.
Result<std::vector<std::string>> preparePDFs(const Ctx& ctx, const std::vector<std::string>& paths,
                                             const std::vector<std::string>& names,
                                             std::vector<pdfDoc>* docs = nullptr);
// The same, handing each file to `ready` (index, document or null as above)
// as soon as it and every file before it passed, in order, on the calling
// thread, while later files are still being validated. `ready` must not
// throw. Files after a failure never reach it.
using pdfReady = std::function<void(size_t, pdfDoc)>;
Result<std::vector<std::string>> preparePDFs(const Ctx& ctx, const std::vector<std::string>& paths,
                                             const std::vector<std::string>& names, const pdfReady& ready);
// One file: an empty note when it passed as it was (and then `opened`, when
// given, holds its document).
Result<std::string> preparePDF(const Ctx& ctx, const std::string& path, const std::string& name,
                               pdfDoc* opened = nullptr);

// A copy of src without the level's catalog, name-dictionary and page entries.
Status stripPDF(const Ctx& ctx, const std::string& src, const std::string& dst, const repairLevel& level);
// Removes the level's page entries from every page of an open document.
void stripPageEntries(const Ctx& ctx, QPDF& doc, const repairLevel& level);

// A library reason cut down for a one-line message: the part after the last
// ": " when that is short, and never more than 160 bytes (plus "…").
std::string shortErr(const Error& e);

}  // namespace pv
