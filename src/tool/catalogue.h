// The tools as the program ships them: ui/catalogue.json, built into the
// executable. The page builds its forms from the same file, so a tool's
// options, bounds and defaults are written once; requests are read by it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace pv {

// One option of a tool, and how the server reads its form field.
struct OptionEntry {
  // `set`: any of the values, as a comma-separated list (an empty field is
  // none of them, unlike an absent one); `secret`: a password, never read
  // into the option values (the API hands it to the tool apart, ToolInputs).
  enum class Type { choice, number, flag, text, set, secret };
  // What a number field out of bounds, or not a number, becomes.
  enum class Fallback { def, bound, keep, refuse };

  std::string key;
  std::string label;  // as the page shows it
  Type type = Type::text;
  std::string def;  // the default, as its field would carry it

  // choice and set: the values offered, then (choice) those accepted beyond them.
  std::vector<std::string> values;
  std::vector<std::string> labels;  // of the values offered, same order
  Fallback other = Fallback::def;
  std::string refusal;  // with Fallback::refuse: the message, "{}" for the field
  int64_t step = 0;     // a choice read as a whole number: any nonzero multiple of it

  // number
  bool whole = false;
  std::optional<double> min, max;
  Fallback bad = Fallback::def, below = Fallback::def, above = Fallback::def;

  bool pages = false;  // text holding a page list
};

struct ToolEntry {
  std::string id;
  std::string name;  // as the page shows it
  std::string desc;
  std::string route;  // empty for the tools that run in the page
  std::string kind;   // pdf, img or txt
  int minFiles = 1;
  std::vector<OptionEntry> options;
};

// An option's value once read: text for choices and text, a whole or decimal
// number, or a flag.
using OptionValue = std::variant<std::string, int64_t, double, bool>;

// A request's options, every one of its tool present (defaults filled in).
class OptionValues {
 public:
  std::map<std::string, OptionValue> values;

  const std::string& text(const std::string& key) const;
  int64_t whole(const std::string& key) const;
  double number(const std::string& key) const;
  bool flag(const std::string& key) const;
};

// Parses a catalogue; the program's own is checked by the tests, so a fault
// here is a build fault, not a user's.
Result<std::vector<ToolEntry>> parseCatalogue(std::string_view json);
// The built-in catalogue.
const std::vector<ToolEntry>& catalogue();
const ToolEntry* findToolEntry(std::string_view id);

// One field as the tool reads it; `field` is null when the request did not
// send it. An empty field reads as an absent one, but for a set.
Result<OptionValue> readOption(const OptionEntry& opt, const std::string* field);
// Every option of the tool but the secrets; `field` gives a field's first value, or null.
Result<OptionValues> readOptions(const ToolEntry& tool,
                                 const std::function<const std::string*(const std::string&)>& field);

// A value as the case tables write it: 12.5, 11, true, text as it is.
std::string optionText(const OptionValue& v);

}  // namespace pv
