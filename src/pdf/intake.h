// PDF intake: every uploaded PDF is validated before a tool touches it, with
// the password the user gave for it; a locked file without the right password
// becomes a clear message, and a damaged one is repaired where dropping
// optional parts (attachments, scripts, metadata, tags) is enough.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/secret.h"

class QPDF;

namespace pv {

// One repair level: what it removes, and how the user's note names it.
struct RepairLevel {
  const char* label;
  std::vector<const char*> catalogKeys;
  std::vector<const char*> nameKeys;
};
// The levels in the order they are tried.
const std::vector<RepairLevel>& repairLevels();

// Why a file could not be opened, when that is a lock rather than damage.
enum class Lock {
  none,
  password,    // it needs a password, and the one given (if any) is not it
  certificate  // it is encrypted for the holders of certificates (public-key security)
};

// Validation in qpdf's lenient mode: the file opens (with `password`, where
// it needs one; recovery allowed), everything reachable from the trailer
// loads, every stream decodes with the lossless filters, every page's content
// parses, and there is at least one page. When `opened` is given, it receives
// the validated document on success; `lock`, on failure, what kind of lock
// kept the file shut (Lock::none for any other failure).
Status validatePDF(const std::string& path, const Ctx& ctx, const std::string& password = {},
                   std::shared_ptr<QPDF>* opened = nullptr, Lock* lock = nullptr);

// A document that validation opened and checked, handed to the tool so that
// the file is opened once per request; it reads through the request's
// context. Null where the tool has to open the file itself. Only one thread
// uses it at a time.
using PdfDoc = std::shared_ptr<QPDF>;

// The password given for file i of a request: empty where none was.
const std::string& passwordOf(const std::vector<Secret>& passwords, size_t i);

// Validates (and where needed repairs) each staged file in order, each with
// its password; stops at the first failure. Returns the intake notes of
// repaired files. When `docs` is given, it receives one entry per path: the
// open document of a file that passed as it was, within a memory budget;
// null for others.
Result<std::vector<std::string>> preparePDFs(const Ctx& ctx, const std::vector<std::string>& paths,
                                             const std::vector<std::string>& names,
                                             const std::vector<Secret>& passwords,
                                             std::vector<PdfDoc>* docs = nullptr);
// The same, handing each file to `ready` (index, document or null as above)
// as soon as it and every file before it passed, in order, on the calling
// thread, while later files are still being validated. `ready` must not
// throw. Files after a failure never reach it.
using PdfReady = std::function<void(size_t, PdfDoc)>;
Result<std::vector<std::string>> preparePDFs(const Ctx& ctx, const std::vector<std::string>& paths,
                                             const std::vector<std::string>& names,
                                             const std::vector<Secret>& passwords, const PdfReady& ready);
// One file: an empty note when it passed as it was (and then `opened`, when
// given, holds its document).
Result<std::string> preparePDF(const Ctx& ctx, const std::string& path, const std::string& name,
                               const std::string& password = {}, PdfDoc* opened = nullptr);

// A copy of src without the level's catalog, name-dictionary and page
// entries; a protected file's copy keeps its protection.
Status stripPDF(const Ctx& ctx, const std::string& src, const std::string& dst, const RepairLevel& level,
                const std::string& password = {});
// Removes the level's page entries from every page of an open document.
void stripPageEntries(const Ctx& ctx, QPDF& doc, const RepairLevel& level);

// A library reason cut down for a one-line message: the part after the last
// ": " when that is short, and never more than 160 bytes (plus "…").
std::string shortErr(const Error& e);

}  // namespace pv
