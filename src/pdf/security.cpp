// Unlock and protect: a file's encryption taken off, or a new one put on.
// qpdf decrypts with whichever password opened the file; what it writes is
// read back before it counts, since a protected result that cannot be opened
// would lock its user out of their own document.
#include "pdf/security.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/qpdf_io.h"

namespace pv {

Status unlockPDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                 PdfDoc doc, bool* wasProtected) {
  return pdfio::guarded(ctx, [&] {
    if (!doc) doc = pdfio::openDoc(in, ctx, password);
    QPDF& q = *doc;
    // Signed documents may restrict changes through the catalog's /Perms
    // and the form's /SigFlags, besides any encryption.
    bool restricted = q.getRoot().hasKey("/Perms");
    if (wasProtected) *wasProtected = q.isEncrypted() || restricted;
    q.removeSecurityRestrictions();
    pdfio::Protection none;
    none.kind = pdfio::Protection::Kind::none;
    pdfio::write(q, out, pdfio::Write::preserved, ctx, {}, 0, true, none);
  });
}

Status protectPDF(const Ctx& ctx, const std::string& in, const std::string& password, const std::string& out,
                  const NewProtection& protection, PdfDoc doc) {
  return pdfio::guarded(ctx, [&] {
    if (!doc) doc = pdfio::openDoc(in, ctx, password);
    size_t pages = QPDFPageDocumentHelper(*doc).getAllPages().size();
    pdfio::Protection aes;
    aes.kind = pdfio::Protection::Kind::aes256;
    aes.user = protection.user;
    aes.owner = protection.owner;
    aes.allow = protection.allow;
    pdfio::write(*doc, out, pdfio::Write::preserved, ctx, {}, 0, true, aes);

    auto back = pdfio::openDoc(out, ctx, *protection.user);
    int R = 0, P = 0;
    const pdfio::Permissions& a = protection.allow;
    if (!back->isEncrypted(R, P) || R != 6) throw std::runtime_error("the file was not encrypted as asked");
    if (back->allowPrintHighRes() != a.print || back->allowExtractAll() != a.copy ||
        back->allowModifyOther() != a.modify || back->allowModifyAnnotation() != a.annotate ||
        back->allowModifyForm() != a.forms || back->allowModifyAssembly() != a.assemble)
      throw std::runtime_error("the file does not carry the permissions asked for");
    if (QPDFPageDocumentHelper(*back).getAllPages().size() != pages)
      throw std::runtime_error("the file does not read back whole");
    pdfio::checkCtx(ctx);
  });
}

Result<bool> isEncrypted(const Ctx& ctx, const std::string& path, const std::string& password) {
  bool encrypted = false;
  if (auto st = pdfio::guarded(ctx, [&] { encrypted = pdfio::openDoc(path, ctx, password)->isEncrypted(); }); !st)
    return st.error();
  return encrypted;
}

}  // namespace pv
