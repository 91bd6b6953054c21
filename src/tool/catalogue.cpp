// The built-in catalogue and the reading of option fields by its rules. The
// page reads each field by the same rules (ui/js/catalogue.js), and both are
// held to tests/fixtures/option-cases.tsv.
#include "tool/catalogue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "assets/embedded.h"
#include "core/text.h"

namespace pv {

namespace {

using Json = nlohmann::json;

std::string trimmed(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  // Blank input has to leave here, because substr throws when it starts at npos.
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}

// A signed decimal integer: an optional sign and digits, nothing else. Values
// beyond the 64-bit range become the nearest limit.
std::optional<int64_t> wholeNumber(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // Covers both the empty string and a lone sign.
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  bool saturated = false;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    int d = s[i] - '0';
    // The scan goes on after saturation so that a later bad character still refuses the text:
    // twenty 9s give the limit, twenty 9s and an "x" give nothing.
    if (saturated) continue;
    // Tests v * 10 + d against the limit without computing it, as signed overflow is undefined.
    // With v = 922337203685477580, d = 7 passes and gives exactly the maximum, while d = 8 lowers
    // the quotient to ...579 and saturates.
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) saturated = true;
    else v = v * 10 + d;
  }
  if (saturated) return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return neg ? -v : v;
}

// A decimal number with an optional "+"; NaN is no number.
std::optional<double> decimalNumber(std::string_view s) {
  // from_chars takes a leading minus but not a plus.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text such as "12pt", and spaces too. A number too large for a
  // double sets ec, so "1e999" counts as unreadable, whereas "inf" parses and goes on to the range
  // checks.
  if (ec != std::errc() || end != s.data() + s.size() || std::isnan(v)) return std::nullopt;
  return v;
}

// "min" and "max" both become bound; which limit applies is decided in readNumber, which passes
// min for a value below and max for one above. An unknown word throws, and parseCatalogue turns
// that into its error.
OptionEntry::Fallback fallbackOf(const Json& read, const char* key, OptionEntry::Fallback dflt) {
  if (!read.is_object() || !read.contains(key)) return dflt;
  std::string v = read.at(key).get<std::string>();
  if (v == "def") return OptionEntry::Fallback::def;
  if (v == "min" || v == "max") return OptionEntry::Fallback::bound;
  if (v == "keep") return OptionEntry::Fallback::keep;
  if (v == "refuse") return OptionEntry::Fallback::refuse;
  throw std::runtime_error("unknown fallback " + v);
}

// Defaults of every JSON type are kept as text, so the readers parse them the way they parse a
// field. true becomes "true", 11 becomes "11", and an array of "print" and "copy" becomes
// "print,copy".
std::string defaultText(const Json& opt) {
  if (!opt.contains("def")) return {};
  const Json& d = opt.at("def");
  if (d.is_string()) return d.get<std::string>();
  if (d.is_boolean()) return d.get<bool>() ? "true" : "false";
  if (d.is_number_integer()) return std::to_string(d.get<int64_t>());
  if (d.is_array()) {  // a set's values
    std::string v;
    for (const auto& item : d) v += (v.empty() ? "" : ",") + item.get<std::string>();
    return v;
  }
  return d.dump();
}

OptionEntry optionOf(const Json& o) {
  OptionEntry s;
  s.key = o.at("key").get<std::string>();
  s.label = o.value("label", "");
  std::string type = o.at("type").get<std::string>();
  s.def = defaultText(o);
  // This may be an object of rules, a plain string such as "pages", or null when absent, so its
  // shape is checked before use.
  Json read = o.value("read", Json());
  if (type == "seg") {
    s.type = OptionEntry::Type::choice;
    for (const auto& c : o.at("choices")) {
      s.values.push_back(c.at(0).get<std::string>());
      s.labels.push_back(c.at(1).get<std::string>());
    }
    if (read.is_object()) {
      // These values are accepted but have no label, so values can be longer than labels. They are
      // added after the choices, which keeps labels[i] matched with values[i] for the choices
      // themselves.
      for (const auto& a : read.value("also", Json::array())) s.values.push_back(a.get<std::string>());
      s.refusal = read.value("refusal", "");
      // A step other than zero sends readChoice down its integer path, where the list of values is
      // not consulted.
      if (read.value("as", "") == "int") s.step = read.value("step", int64_t{1});
    }
    s.other = fallbackOf(read, "other", OptionEntry::Fallback::def);
  } else if (type == "number") {
    s.type = OptionEntry::Type::number;
    s.whole = o.value("whole", false);
    if (o.contains("min")) s.min = o.at("min").get<double>();
    if (o.contains("max")) s.max = o.at("max").get<double>();
    s.bad = fallbackOf(read, "bad", OptionEntry::Fallback::def);
    s.below = fallbackOf(read, "below", OptionEntry::Fallback::def);
    s.above = fallbackOf(read, "above", OptionEntry::Fallback::def);
  } else if (type == "set") {
    s.type = OptionEntry::Type::set;
    for (const auto& c : o.at("choices")) s.values.push_back(c.at(0).get<std::string>());
    if (read.is_object()) s.refusal = read.value("refusal", "");
  } else if (type == "password") {
    s.type = OptionEntry::Type::secret;
  } else if (type == "check") {
    s.type = OptionEntry::Type::flag;
  } else if (type == "text" || type == "langs") {
    s.type = OptionEntry::Type::text;
    s.pages = read.is_string() && read.get<std::string>() == "pages";
  } else {
    throw std::runtime_error("unknown option type " + type);
  }
  return s;
}

Result<OptionValue> readNumber(const OptionEntry& opt, const std::string* field) {
  // Picks the outcome for a field that is unreadable or out of range. The result has to hold
  // int64_t for a whole option and double otherwise, since OptionValues::whole and number throw on
  // the other type.
  auto fallback = [&](OptionEntry::Fallback f, std::optional<double> bound, OptionValue kept) -> Result<OptionValue> {
    switch (f) {
      case OptionEntry::Fallback::keep: return kept;
      case OptionEntry::Fallback::bound:
        // With min 6 and the rule "min", a field of "3" becomes 6. If there is no bound, as for
        // unreadable text, the default is used instead.
        if (bound) return opt.whole ? OptionValue(static_cast<int64_t>(*bound)) : OptionValue(*bound);
        break;
      case OptionEntry::Fallback::refuse:
        return errorf("{} is not a valid {}", quote(field ? *field : ""), opt.key);
      case OptionEntry::Fallback::def: break;
    }
    // The default is parsed here but not held to min and max; one that does not parse counts as 0.
    if (opt.whole) return OptionValue(wholeNumber(opt.def).value_or(0));
    return OptionValue(decimalNumber(opt.def).value_or(0));
  };
  // A missing field becomes empty text, which neither parser accepts, so it takes the route of the
  // bad rule.
  std::string_view raw = field ? std::string_view(*field) : std::string_view();
  double v;
  OptionValue value;
  if (opt.whole) {
    auto n = wholeNumber(raw);
    if (!n) return fallback(opt.bad, std::nullopt, int64_t{0});
    // The double serves only the range checks. Large integers may round in it, so the exact one is
    // what value keeps.
    v = static_cast<double>(*n);
    value = *n;
  } else {
    auto n = decimalNumber(raw);
    if (!n) return fallback(opt.bad, std::nullopt, 0.0);
    v = *n;
    value = *n;
  }
  if (opt.min && v < *opt.min) return fallback(opt.below, opt.min, value);
  if (opt.max && v > *opt.max) return fallback(opt.above, opt.max, value);
  return value;
}

Result<OptionValue> readChoice(const OptionEntry& opt, const std::string* field) {
  // Stepped choices yield an integer, to be read with whole(). With step 90, "180" and "-90" are
  // kept, while "45", "0", unreadable text and a missing field give the default.
  if (opt.step != 0) {
    auto def = wholeNumber(opt.def).value_or(0);
    auto n = field ? wholeNumber(*field) : std::nullopt;
    if (!n || *n == 0 || *n % opt.step != 0) return OptionValue(def);
    return OptionValue(*n);
  }
  std::string v = field ? trimmed(*field) : std::string();
  if (v.empty()) return OptionValue(opt.def);
  for (const auto& known : opt.values)
    if (v == known) return OptionValue(v);
  // The refusal text comes from the catalogue at run time and serves as a format string, with {}
  // standing for the quoted value. Without the refuse rule an unknown value quietly becomes the
  // default.
  if (opt.other == OptionEntry::Fallback::refuse)
    return Error(fmt::format(fmt::runtime(opt.refusal.empty() ? "unknown setting {}" : opt.refusal), quote(v)));
  return OptionValue(opt.def);
}

// "print, copy" -> "print,copy", in the catalogue's order whatever the field's.
Result<OptionValue> readSet(const OptionEntry& opt, const std::string* field) {
  if (!field) return OptionValue(opt.def);
  // One mark for each known value removes duplicates and fixes the order: with values print and
  // copy, "copy,print,copy" gives "print,copy".
  std::vector<bool> on(opt.values.size());
  std::string_view rest = *field;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item = trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Empty items are skipped, so "print,,copy" and a trailing comma are accepted.
    if (item.empty()) continue;
    auto it = std::find(opt.values.begin(), opt.values.end(), item);
    if (it == opt.values.end())
      return Error(fmt::format(fmt::runtime(opt.refusal.empty() ? "unknown setting {}" : opt.refusal), quote(item)));
    on[it - opt.values.begin()] = true;
  }
  std::string v;
  for (size_t i = 0; i < on.size(); i++)
    if (on[i]) v += (v.empty() ? "" : ",") + opt.values[i];
  return OptionValue(v);
}

}  // namespace

// These four throw on a key that is not in the map or a value of another type, so a tool must ask
// for each option by the type its catalogue entry produces.
const std::string& OptionValues::text(const std::string& key) const { return std::get<std::string>(values.at(key)); }
int64_t OptionValues::whole(const std::string& key) const { return std::get<int64_t>(values.at(key)); }
double OptionValues::number(const std::string& key) const { return std::get<double>(values.at(key)); }
bool OptionValues::flag(const std::string& key) const { return std::get<bool>(values.at(key)); }

// Fields read with at() are required and those read with value() are optional. A single bad option
// or unknown type fails the whole catalogue, as every exception ends in the one error below.
Result<std::vector<ToolEntry>> parseCatalogue(std::string_view text) {
  try {
    Json doc = Json::parse(text);
    std::vector<ToolEntry> tools;
    for (const auto& t : doc.at("tools")) {
      ToolEntry entry;
      entry.id = t.at("id").get<std::string>();
      entry.route = t.value("route", "");
      entry.name = t.value("name", "");
      entry.desc = t.value("desc", "");
      entry.kind = t.at("kind").get<std::string>();
      entry.minFiles = t.value("min", 1);
      for (const auto& o : t.at("opts")) entry.options.push_back(optionOf(o));
      tools.push_back(std::move(entry));
    }
    return tools;
  } catch (const std::exception& e) {
    return errorf("the tool catalogue is damaged: {}", e.what());
  }
}

// Parsed on the first call and kept for the life of the process, so pointers to its entries, such
// as those findToolEntry returns, stay valid. A missing or damaged catalogue throws.
const std::vector<ToolEntry>& catalogue() {
  static const std::vector<ToolEntry> tools = [] {
    const EmbeddedFile* f = findEmbedded("catalogue.json");
    if (!f) throw std::runtime_error("the tool catalogue is missing from the program");
    auto parsed = parseCatalogue(std::string_view(reinterpret_cast<const char*>(f->data), f->size));
    if (!parsed) throw std::runtime_error(parsed.error().text());
    return *parsed;
  }();
  return tools;
}

const ToolEntry* findToolEntry(std::string_view id) {
  for (const auto& t : catalogue())
    if (t.id == id) return &t;
  return nullptr;
}

Result<OptionValue> readOption(const OptionEntry& opt, const std::string* field) {
  // An empty field counts as missing and leads to the default. For a set it means that nothing is
  // chosen, so it must reach readSet as it is.
  if (field && field->empty() && opt.type != OptionEntry::Type::set) field = nullptr;
  switch (opt.type) {
    case OptionEntry::Type::set: return readSet(opt, field);
    case OptionEntry::Type::secret: return Error("a password is not an option value");
    case OptionEntry::Type::number: return readNumber(opt, field);
    case OptionEntry::Type::choice: return readChoice(opt, field);
    case OptionEntry::Type::flag: {
      // Only these three spellings are true; other text, "yes" included, is false and not an
      // error.
      std::string v = field ? trimmed(*field) : opt.def;
      return OptionValue(v == "true" || v == "1" || v == "on");
    }
    case OptionEntry::Type::text: break;
  }
  // Free text is passed on untrimmed, and opt.pages is not acted on here.
  return OptionValue(field ? *field : opt.def);
}

Result<OptionValues> readOptions(const ToolEntry& tool,
                                 const std::function<const std::string*(const std::string&)>& field) {
  OptionValues out;
  for (const auto& opt : tool.options) {
    // Secrets stay out of the option values, and readOption would refuse them.
    if (opt.type == OptionEntry::Type::secret) continue;
    auto v = readOption(opt, field(opt.key));
    if (!v) return v.error();
    // On success each option that is not a secret has a value, so the accessors find every such
    // key of this tool.
    out.values[opt.key] = std::move(*v);
  }
  return out;
}

std::string optionText(const OptionValue& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (auto b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  double d = std::get<double>(v);
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Integral doubles are written without a fraction, 11.0 as "11". The 1e15 limit keeps the cast
  // well inside the int64_t range; larger values go to fmt.
  if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
  return fmt::format("{}", d);
}

}  // namespace pv
