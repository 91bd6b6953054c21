// The message table, read once from the embedded ui/messages.json.
#include "tool/messages.h"

#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "assets/embedded.h"
#include "core/text.h"

namespace pv {

namespace {

// Built on the first call and never freed, so the reference stays valid through program exit; if
// building throws, the next call tries again.
const std::map<std::string, std::string, std::less<>>& table() {
  static const auto* sentences = [] {
    auto* out = new std::map<std::string, std::string, std::less<>>();
    const EmbeddedFile* f = findEmbedded("messages.json");
    if (!f) throw std::runtime_error("the message table is missing from the program");
    auto j = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(f->data), f->size));
    // An entry without a string under "say" throws here, and then no part of the table is kept.
    for (const auto& [key, entry] : j.items()) (*out)[key] = entry.at("say").get<std::string>();
    return out;
  }();
  return *sentences;
}

}  // namespace

std::string say(std::string_view key, std::string_view name) {
  auto it = table().find(key);
  if (it == table().end()) return std::string(key);
  std::string s = it->second;
  // Only the first "{file}" is replaced, 6 being its length; a sentence without it is returned
  // unchanged and the name goes unused.
  if (auto at = s.find("{file}"); at != std::string::npos) s.replace(at, 6, quote(name));
  return s;
}

Error sayError(std::string_view key, std::string_view name, std::string details) {
  return Error(say(key, name)).withDetails(std::move(details));
}

}  // namespace pv
