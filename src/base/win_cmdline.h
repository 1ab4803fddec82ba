#pragma once
// Building a Windows command line from an argument vector. Windows hands a
// process one string; the program splits it again with the C runtime's rules
// (the rules of CommandLineToArgvW), so each argument has to be written so
// that those rules give it back unchanged.
// https://learn.microsoft.com/en-us/cpp/c-language/parsing-c-command-line-arguments
#include <optional>
#include <span>
#include <string>

namespace quorin {

// The command line for `args`, args[0] being the program. Text is UTF-8 in and
// out: every byte that the splitting rules look at is ASCII, so quoting the
// UTF-8 form equals quoting its UTF-16 form. nullopt when the vector cannot be
// written as a command line: it is empty, an argument holds a NUL (which would
// end the string), or the program holds a double quote (the first argument is
// split without escapes, so it cannot carry one).
std::optional<std::string> windows_command_line(std::span<const std::string> args);

}  // namespace quorin
