#pragma once
// Taking a command's arguments out of an invocation's payload, with the
// failure texts the page has always received for a bad argument.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/app.h"

namespace quorin::commands {

// How the page's JSON reader names a value it did not expect, e.g.
// "integer `5`", "floating point `1.5`", "map", "null".
std::string describe_json_value(const nlohmann::json& value);

// The shortest text that reads back as `value`, laid out as the page's JSON
// reader prints floats: "2.0", "0.001", "1e-7", "1.5e300".
std::string float_text(double value);

// The string member `key` of the payload, taken out of it (an argument may
// be megabytes; the payload is not read again). The error's message is the
// whole Failure text for the page.
Result<std::string> required_string(Payload& payload, std::string_view command, std::string_view key);

}  // namespace quorin::commands
