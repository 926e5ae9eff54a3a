// Reading a password: from the terminal with echo off, or one line of a stream that is not one.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace firma::tools {

// Reads one line. When `fd` is a terminal, `prompt` goes to `promptOut`, echo is off while
// typing and a line end is written afterwards; otherwise the line is read from `in` without a
// prompt. The line end (LF or CRLF) is dropped. nullopt at the end of the input.
std::optional<std::string> readSecretLine(int fd, std::istream& in, std::ostream& promptOut,
                                          const std::string& prompt);

bool isTerminal(int fd);

}  // namespace firma::tools
