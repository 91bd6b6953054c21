// Unlock and protect: a file's encryption taken off, or a new one put on.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "pdf/intake.h"
#include "pdf/qpdf_io.h"

namespace pv {

// A copy with no password and no restrictions (those of signed documents
// too). `wasProtected` (if given) tells whether there was anything to remove.
Status unlockPDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                 PdfDoc doc = nullptr, bool* wasProtected = nullptr);

// What protectPDF puts on a file.
struct NewProtection {
  const std::string* user = nullptr;   // opens the file
  const std::string* owner = nullptr;  // lifts the restrictions
  pdfio::Permissions allow;
};
// A copy encrypted with AES-256 (revision 6) under new passwords and
// permissions, whatever protected it before. It is read back with the user
// password before it counts as made: it must open, hold the pages and carry
// the permissions asked for.
Status protectPDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                  const NewProtection& protection, PdfDoc doc = nullptr);

// Whether a file is encrypted (it may still open without a password).
Result<bool> isEncrypted(const Ctx& ctx, const std::string& path, const std::string& password);

}  // namespace pv
