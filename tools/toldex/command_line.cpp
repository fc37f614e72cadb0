/*
 * Splits command words into options and positionals against a list of option specs, reads whole
 * and decimal numbers strictly, and formats option help. ReadArguments fills an Arguments object's
 * per-name value lists and positional list; its getters then read those lists, with GetInteger and
 * GetSeconds turning bad or out-of-range text into a UsageError that names the option. The number
 * readers check every character themselves before calling strtoll or strtod, so those calls only
 * see forms accepted here. OptionsHelp lines the option names up in one column and wraps each help
 * text beside them.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cmath>
#include <cstdlib>

#include "number_text.h"

namespace toldex::cli {
namespace {

// The name must match exactly, so an abbreviation such as "--jso" is an unknown option.
const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const OptionSpec& spec : specs) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char name) {
  for (const OptionSpec& spec : specs) {
    // A shortName of 0 means no short form, so it can never match.
    if (spec.shortName != 0 && spec.shortName == name) return &spec;
  }
  return nullptr;
}

}  // namespace

bool ReadWholeNumber(const std::string& text, long long& value) {
  // Decimal, or hexadecimal after "0x": a leading zero is no octal mark here,
  // so "010" is ten as a person writing it means. Every character after the
  // sign and the prefix must be a digit of the radix: strtoll alone would take
  // a second "0x" ("0x0x10" read as 16) and blanks before the digits.
  size_t digits = 0;
  // "-0x1F": the sign moves digits to 1, the prefix sets radix 16 and digits to 3, "1F" passes the
  // check, and strtoll gets "-1F" in base 16, giving -31.
  if (digits < text.size() && (text[digits] == '-' || text[digits] == '+')) ++digits;
  int radix = 10;
  if (text.size() > digits + 1 && text[digits] == '0' && (text[digits + 1] == 'x' || text[digits + 1] == 'X')) {
    radix = 16;
    digits += 2;
  }
  // "", "+", "0x" and "-0x" have no digits after the sign and prefix and are refused.
  if (digits >= text.size()) return false;
  for (size_t i = digits; i < text.size(); ++i) {
    const int c = static_cast<unsigned char>(text[i]);
    if (radix == 16 ? !std::isxdigit(c) : !std::isdigit(c)) return false;
  }
  errno = 0;
  char* end = nullptr;
  // The sign and the digits without the "0x"; `end` must point into text
  // that outlives the call.
  const std::string number = text.substr(0, text[0] == '-' || text[0] == '+' ? 1 : 0) + text.substr(digits);
  const long long parsed = std::strtoll(number.c_str(), &end, radix);
  // A value beyond long long, such as "9223372036854775808", sets ERANGE and is refused rather
  // than clamped.
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  value = parsed;
  return true;
}

bool ReadLong(const std::string& text, long& value) {
  long long wide = 0;
  // The range check matters where long is narrower than long long.
  if (!ReadWholeNumber(text, wide) || wide < LONG_MIN || wide > LONG_MAX) return false;
  value = static_cast<long>(wide);
  return true;
}

bool IsDecimalNumber(const std::string& text) {
  // [sign] digits [. [digits]] | [sign] . digits, then [e [sign] digits]:
  // what a person writes for a number. strtod alone would also take leading
  // blanks and line ends, hexadecimal floats, "nan" and "infinity".
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  size_t end = DigitsEnd(text, at);
  size_t mantissaDigits = end - at;
  at = end;
  if (at < text.size() && text[at] == '.') {
    end = DigitsEnd(text, at + 1);
    mantissaDigits += end - at - 1;
    at = end;
  }
  // A lone "." or a sign with no digits is refused; "5." and ".5" both pass.
  if (mantissaDigits == 0) return false;
  return SkipExponent(text, at) && at == text.size();
}

bool ReadDouble(const std::string& text, double& value) {
  if (!IsDecimalNumber(text)) return false;
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // The finiteness check refuses overflow such as "1e999".
  if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

int Arguments::Count(const std::string& name) const {
  auto found = values_.find(name);
  // Flags store one empty string per use, so "-vv" counts 2.
  return found == values_.end() ? 0 : static_cast<int>(found->second.size());
}

std::string Arguments::Get(const std::string& name, const std::string& fallback) const {
  auto found = values_.find(name);
  // The last occurrence wins ("--type a --type b" gives "b"); a flag yields the empty string it
  // stored.
  if (found == values_.end() || found->second.empty()) return fallback;
  return found->second.back();
}

std::vector<std::string> Arguments::All(const std::string& name) const {
  auto found = values_.find(name);
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

long Arguments::GetInteger(const std::string& name, long fallback, long minimum, long maximum) const {
  if (!Has(name)) return fallback;
  long value = 0;
  // Malformed and out-of-range text give the same message, e.g. "--x takes a whole number from 1
  // to 10, not 'abc'".
  if (!ReadLong(Get(name), value) || value < minimum || value > maximum) {
    throw UsageError("--" + name + " takes a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not '" + Get(name) + "'");
  }
  return value;
}

double Arguments::GetSeconds(const std::string& name, double fallback, double minimum, double maximum) const {
  if (!Has(name)) return fallback;
  double value = 0;
  if (!ReadDouble(Get(name), value) || value < minimum || value > maximum) {
    char range[96];
    std::snprintf(range, sizeof range, "%g to %g", minimum, maximum);
    throw UsageError("--" + name + " takes seconds from " + range + ", not '" + Get(name) + "'");
  }
  return value;
}

Arguments ReadArguments(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs) {
  Arguments arguments;
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only "--..." or "-" followed by a letter is an option: "-", "-5" and, after "--", even
    // "--json" are positionals.
    if (optionsEnded || word.size() < 2 || word[0] != '-' ||
        (word[1] != '-' && !std::isalpha(static_cast<unsigned char>(word[1])))) {
      // "-", "-5" (a negative value) and plain words are positionals.
      arguments.positionals_.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word[1] == '-') {
      std::string name = word.substr(2);
      std::string value;
      bool hasInlineValue = false;
      // "--type=u16" splits at the first '='; "--type=" gives an empty value, which is accepted.
      if (auto equals = name.find('='); equals != std::string::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
        hasInlineValue = true;
      }
      const OptionSpec* spec = FindLong(specs, name);
      if (spec == nullptr) throw UsageError("unknown option --" + name);
      if (spec->valueName == nullptr) {
        if (hasInlineValue) throw UsageError("--" + name + " takes no value");
        arguments.values_[name].push_back("");
        continue;
      }
      if (!hasInlineValue) {
        if (i + 1 >= words.size()) throw UsageError("--" + name + " needs a value (" + spec->valueName + ")");
        // The next word is taken as is, so "--type -5" gives the value "-5".
        value = words[++i];
      }
      arguments.values_[name].push_back(value);
      continue;
    }
    // Short flags, possibly grouped ("-vv"); a short option with a value takes
    // the rest of the word or the next word.
    for (size_t k = 1; k < word.size(); ++k) {
      const OptionSpec* spec = FindShort(specs, word[k]);
      if (spec == nullptr) throw UsageError(std::string("unknown option -") + word[k]);
      if (spec->valueName == nullptr) {
        arguments.values_[spec->name].push_back("");
        continue;
      }
      std::string value = word.substr(k + 1);
      if (value.empty()) {
        if (i + 1 >= words.size()) {
          throw UsageError(std::string("-") + word[k] + " needs a value (" + spec->valueName + ")");
        }
        value = words[++i];
      }
      arguments.values_[spec->name].push_back(value);
      break;
    }
  }
  return arguments;
}

namespace {

constexpr size_t kHelpWidth = 100;

// The words of a text in lines of at most `width` characters.
std::vector<std::string> Wrapped(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::string OptionsHelp(const std::vector<OptionSpec>& specs) {
  std::vector<std::string> left;
  size_t width = 0;
  for (const OptionSpec& spec : specs) {
    std::string text = spec.shortName != 0 ? std::string("-") + spec.shortName + ", " : "    ";
    text += "--";
    text += spec.name;
    if (spec.valueName != nullptr) {
      text += ' ';
      text += spec.valueName;
    }
    width = std::max(width, text.size());
    left.push_back(text);
  }
  const size_t indent = width + 4;
  // With a 26-character column the indent is 30 and the help gets 70 characters; if the indent
  // leaves fewer than 20, help falls back to 40.
  const size_t room = kHelpWidth > indent + 20 ? kHelpWidth - indent : 40;
  std::string help;
  for (size_t i = 0; i < specs.size(); ++i) {
    const auto lines = Wrapped(specs[i].help, room);
    for (size_t k = 0; k < lines.size(); ++k) {
      // Two spaces, the option column padded to its width, and two more spaces put the first help
      // line at column indent, where the continuation lines start.
      help += k == 0 ? "  " + left[i] + std::string(width - left[i].size() + 2, ' ') : std::string(indent, ' ');
      help += lines[k] + "\n";
    }
  }
  return help;
}

}  // namespace toldex::cli
