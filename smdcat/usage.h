// SPDX-License-Identifier: MIT
// The command line's mistakes in smdcat's own words: an unknown option with
// the known one it was probably meant to be, an option given twice or
// without its value, a value that is not one of an option's choices. The
// rules between options that parsed are the plan's (plan.cpp).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace smdcat {

// The one of names that word is the beginning of, or a slip of typing for
// (a letter left out, added, changed or two swapped, two such slips in a
// longer word), or nothing when none is that near or two are.
std::optional<std::string> nearestName(std::string_view word, std::span<const std::string> names);

// What a validator says of a value that is not one of the choices of an
// option: "'cvs' is not a format: table, csv, ... or sql; did you mean csv?".
// Empty when value is one of them.
std::string notAChoice(std::string_view value, std::string_view what,
                       std::span<const std::string> choices);

// The sentence for a command line that app refused with error.
std::string usageSentence(const CLI::App& app, const CLI::ParseError& error, int argc,
                          const char* const* argv);

}  // namespace smdcat
