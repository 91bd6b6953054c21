/*
 * Makes random hidden names and recognises them by the same prefix and digit count, so both
 * functions must change together.
 */
#include "files/hidden.h"

#include <random>

#include <fmt/format.h>

#include "platform/platform.h"

namespace pv {

namespace {
constexpr std::string_view kPrefix = ".pagevane-";
constexpr size_t kDigits = 16;
}  // namespace

std::string hiddenName(std::string_view suffix) {
  auto hex = platform::randomHex(kDigits / 2);
  std::string digits = hex ? *hex
                           : fmt::format("{:016x}", (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}());
  return fmt::format("{}{}{}", kPrefix, digits, suffix);
}

bool isHiddenName(std::string_view name) {
  // Checking the length first ensures all sixteen digits are there to test; whatever follows them
  // is accepted as a suffix.
  if (name.substr(0, kPrefix.size()) != kPrefix || name.size() < kPrefix.size() + kDigits) return false;
  for (char c : name.substr(kPrefix.size(), kDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace pv
