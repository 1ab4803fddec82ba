#include "commands/arguments.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <variant>

namespace quorin::commands {
namespace {

// Fills "{name}" placeholders; the texts below are written as the page sees them.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  while (!text.empty()) {
    const auto open = text.find('{');
    const auto close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    const auto name = text.substr(open + 1, close - open - 1);
    for (const auto& [key, value] : values) {
      if (key == name) out.append(value);
    }
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

constexpr std::string_view kArgumentError = "invalid args `{key}` for command `{command}`: {reason}";
constexpr std::string_view kMissingKeyReason = "command {command} missing required key {key}";
constexpr std::string_view kBytesPayloadReason =
    "command {command} expected a value for key {key} but the IPC call used a bytes payload";
constexpr std::string_view kInvalidTypeReason = "invalid type: {found}, expected a string";

std::unexpected<Error> argument_error(std::string_view command, std::string_view key,
                                      std::string_view reason) {
  return fail(fill(kArgumentError, {{"key", key}, {"command", command}, {"reason", reason}}));
}

}  // namespace

std::string float_text(double value) {
  // These texts keep serde_json's wording, which pages already match; it prints floats with ryu:
  // shortest round-trip digits, plain notation while the decimal exponent
  // stays within (-5, 16], scientific with a bare exponent outside it, and a
  // trailing ".0" on whole numbers. https://github.com/dtolnay/ryu (pretty.rs)
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  std::string out = std::signbit(value) ? "-" : "";
  value = std::fabs(value);
  if (value == 0) return out + "0.0";

  std::array<char, 64> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a double in scientific form
  const std::string_view scientific(buffer.data(), end);
  const auto e_at = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point: 10^(point-1) <= value < 10^point
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Type::string:
      return "string " + value.dump();
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  return "null";
}

Result<std::string> required_string(Payload& payload, std::string_view command, std::string_view key) {
  if (std::holds_alternative<RawBytes>(payload)) {
    return argument_error(command, key,
                          fill(kBytesPayloadReason, {{"command", command}, {"key", key}}));
  }
  auto& json = std::get<nlohmann::json>(payload);
  const auto member = json.is_object() ? json.find(key) : json.end();
  if (member == json.end()) {
    // A payload that is no object has no keys at all: the same failure as an
    // object without this one.
    return argument_error(command, key,
                          fill(kMissingKeyReason, {{"command", command}, {"key", key}}));
  }
  if (!member->is_string()) {
    const std::string found = describe_json_value(*member);
    return argument_error(command, key, fill(kInvalidTypeReason, {{"found", found}}));
  }
  return std::move(member->get_ref<std::string&>());
}

}  // namespace quorin::commands
