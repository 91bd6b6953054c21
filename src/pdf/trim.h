// Cutting a page's font and image resources down to what its content uses.
// Internal to src/pdf.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

#include "core/context.h"

namespace pv::pdftrim {

// The resource names a content stream uses: each name that is the last name
// operand before a resource operator (Tf, Do, gs, cs, sh, ...), also by
// resource type ("/Font", "/XObject", ...).
struct UsedNames {
  std::set<std::string> names;
  std::map<std::string, std::set<std::string>> byType;
};

// Reads the names from decoded content on its own. Gives nothing back for
// content it does not read exactly as qpdf's parser would without a warning
// (inline images, odd tokens, unbalanced brackets, ...): such content is left
// to qpdf.
std::optional<UsedNames> scanContent(std::string_view content);

// What qpdf's QPDFPageObjectHelper::removeUnreferencedResources does to a
// page, with the same outcome, but reading regular content with scanContent
// instead of qpdf's much slower object parser. Content of a form XObject that
// decodes to more than `cap` bytes leaves the page as it is. `content`, when
// given, receives the page's decoded content (its streams joined) if it was
// decoded in full.
void removeUnreferencedResources(QPDFObjectHandle page, uint64_t cap, const Ctx& ctx,
                                 std::optional<std::string>* content = nullptr);

}  // namespace pv::pdftrim
