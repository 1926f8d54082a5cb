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
#include <vector>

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

// The words of the command line after the program's name, as the parser is
// to take them: "--name=" becomes "--name" and an empty value, which the
// parser would otherwise take from the next word.
std::vector<std::string> commandLineWords(int argc, const char* const* argv);

// What is wrong with the options of the command line (its words) as
// written, before "--": an unknown option, one given twice, one whose value
// is missing, or an option word standing where a value is wanted. Nothing
// for a command line without such a mistake.
std::optional<std::string> misusedOption(const CLI::App& app, std::span<const std::string> words);

// The sentence for a command line (its words) that app refused with error.
std::string usageSentence(const CLI::App& app, const CLI::ParseError& error,
                          std::span<const std::string> words);

}  // namespace smdcat
