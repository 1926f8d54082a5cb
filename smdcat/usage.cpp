// SPDX-License-Identifier: MIT
#include "usage.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace smdcat {

namespace {

// Edits that turn a into b: a letter left out, added or changed, or two
// neighbours swapped.
size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits from the first i letters of a to the first j of b. Row 0 and
    // column 0 stand for an empty text, where each letter costs one edit.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two swapped neighbours count as one edit: "cvs" to "csv" is 1 here, where two
            // changed letters would make 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string spokenList(std::span<const std::string> items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
        // The last item is joined by "or", the others by commas: "a, b or c".
        if (i > 0) s += i + 1 < items.size() ? ", " : " or ";
        s += items[i];
    }
    return s;
}

// Every name of every option: "--format", "-o", "--output-dir", ...
std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options()) {
        for (const std::string& n : o->get_snames()) names.push_back("-" + n);
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    }
    return names;
}

// The type name up to its first colon. Without a colon find() gives npos, and substr() then
// returns the whole name.
std::string valueName(const CLI::Option& option) {
    const std::string type = option.get_type_name();
    return type.substr(0, type.find(':'));
}

// A word meant as an option, not as the value of the one before it: one of
// ours ("-o", "-j8", "--limit", "--table=x") or any long one ("--fromat").
// "-", "-1", "--" and "---" stay values.
bool looksLikeAnOption(const CLI::App& app, std::string_view word) {
    if (word.size() > 2 && word.starts_with("--")) {
        return std::isalpha(static_cast<unsigned char>(word[2])) != 0;
    }
    // Only the first two characters are looked up, so "-j8" is recognised by "-j".
    return word.size() >= 2 && word[0] == '-' &&
           app.get_option_no_throw(std::string(word.substr(0, 2))) != nullptr;
}

// "-o --format file.smd" would make a directory named --format. A name or
// a text may begin with a dash, a number or one of a list of choices not.
std::string optionTakenForValue(const CLI::Option& option, std::string_view name,
                                std::string_view word) {
    const std::string value = valueName(option);
    // The hint to write --name=word is given only where the word could be a value: not for a
    // number (N), nor for a type name with a colon.
    const bool anyText = value != "N" && option.get_type_name().find(':') == std::string::npos;
    return fmt::format("{} is followed by {}, not by its value ({}){}", name, word, value,
                       anyText ? fmt::format("; if {0} is the value, write --{1}={0}", word,
                                             option.get_lnames().front())
                               : std::string());
}

}  // namespace

// Goes through the words once and returns at the first mistake. wantsValue carries the state
// between words: it is the option whose value the next word must be. For "-o --format", "-o" sets
// it, and "--format" then looks like an option and is reported as standing in the value's place.
std::optional<std::string> misusedOption(const CLI::App& app, std::span<const std::string> words) {
    // Counted by option and not by name, so that a short and a long name of the same option add
    // up.
    std::map<const CLI::Option*, int> given;
    const CLI::Option* wantsValue = nullptr;
    std::string wantsValueName;
    for (const std::string_view word : words) {
        if (wantsValue != nullptr) {
            if (looksLikeAnOption(app, word)) {
                return optionTakenForValue(*wantsValue, wantsValueName, word);
            }
            wantsValue = nullptr;
            continue;
        }
        // Reached only when no value is awaited: a "--" right after an option that wants one has
        // been taken as its value above.
        if (word == "--") break;
        // Files and a lone "-" are not options and are passed over.
        if (word.size() < 2 || word[0] != '-') continue;
        const bool isLong = word[1] == '-';
        // The name without its value: "--limit=5" gives "--limit", "-j8" gives "-j".
        const std::string name(isLong ? word.substr(0, word.find('=')) : word.substr(0, 2));
        const CLI::Option* option = app.get_option_no_throw(name);
        if (option == nullptr) {
            const std::vector<std::string> names = optionNames(app);
            const auto near = nearestName(name, names);
            return fmt::format("unknown option {}{}", name,
                               near ? "; did you mean " + *near + "?" : std::string());
        }
        // An option that can do without a value, such as a flag, may be repeated and never claims
        // the next word.
        if (option->get_expected_min() == 0) continue;
        // Options that gather a list (--cast, --before, --after) are given as often as wanted.
        if (++given[option] == 2 && option->get_items_expected_max() <= 1) {
            return fmt::format("{} is given twice: give it once", name);
        }
        const bool valueAttached =
            isLong ? word.find('=') != std::string_view::npos : word.size() > 2;
        // A short option's value is the rest of its word: -o=out is "=out".
        if (!isLong && word.size() > 2 && word[2] == '=') {
            return fmt::format(
                "{0} takes the rest of its word as its value, '{1}': write {0} {2} "
                "or --{3}={2}",
                name, word.substr(2), word.substr(3), option->get_lnames().front());
        }
        // With "--limit=5" or "-j8" the value is already here; otherwise the next word has to
        // supply it.
        if (!valueAttached) {
            wantsValue = option;
            wantsValueName = name;
        }
    }
    // Set here only when the last word was an option still waiting, since a following word would
    // have cleared it or returned.
    if (wantsValue != nullptr) {
        return fmt::format("{} needs a value ({})", wantsValueName, valueName(*wantsValue));
    }
    return std::nullopt;
}

// Looks first for names that word begins, and counts edits only when there are none. An ambiguous
// beginning ends the search at once, without falling back to the nearest spelling.
std::optional<std::string> nearestName(std::string_view word, std::span<const std::string> names) {
    // The beginning of one name only ("--out" of "--output-dir").
    const std::string_view letters =
        word.substr(std::min(word.find_first_not_of('-'), word.size()));
    // One letter is too little to complete, so "--o" goes straight to the edit count. For a word
    // of dashes only, min() turns npos into the word's size and letters is empty.
    if (letters.size() >= 2) {
        std::optional<std::string> begun;
        size_t count = 0;
        for (const std::string& name : names) {
            if (name.size() > word.size() && name.starts_with(word)) {
                begun = name;
                ++count;
            }
        }
        if (count == 1) return begun;
        if (count > 1) return std::nullopt;  // the beginning of several
    }
    std::optional<std::string> best;
    size_t bestDistance = 0;
    bool tie = false;
    for (const std::string& name : names) {
        const size_t d = editDistance(word, name);
        // Longer names allow more slips, dashes counted in the length: none up to 2 bytes, one for
        // 3, two from 4 on. Without this limit a short name would be near to almost anything.
        const size_t allowed = std::min<size_t>(2, name.size() / 4 + (name.size() > 2 ? 1 : 0));
        // An exact match is skipped too: it is no correction to suggest.
        if (d == 0 || d > allowed) continue;
        if (!best || d < bestDistance) {
            best = name;
            bestDistance = d;
            // A nearer name settles a tie among farther ones. The same name listed twice does not
            // make a tie.
            tie = false;
        } else if (d == bestDistance && name != *best) {
            tie = true;
        }
    }
    if (tie) return std::nullopt;
    return best;
}

std::string notAChoice(std::string_view value, std::string_view what,
                       std::span<const std::string> choices) {
    if (std::find(choices.begin(), choices.end(), value) != choices.end()) return {};
    const auto near = nearestName(value, choices);
    return fmt::format("'{}' is not {}: {}{}", value, what, spokenList(choices),
                       near ? "; did you mean " + *near + "?" : std::string());
}

std::vector<std::string> commandLineWords(int argc, const char* const* argv) {
    std::vector<std::string> words;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // From "--" on, words are file names and pass unchanged, even one that ends in "=".
        if (word == "--") options = false;
        // The first "=" must also be the last character: "--limit=" is split, "--cast=a=" is not.
        // The length check leaves "--=" whole, as it has no name.
        if (options && word.starts_with("--") && word.size() > 3 &&
            word.find('=') == word.size() - 1) {
            words.emplace_back(word.substr(0, word.size() - 1));
            words.emplace_back();
        } else {
            words.emplace_back(word);
        }
    }
    return words;
}

std::string usageSentence(const CLI::App& app, const CLI::ParseError& error,
                          std::span<const std::string> words) {
    // The words are checked before the parser's error is looked at, so a misspelt option is named
    // even if the parser complained of something else. The parser's own text is the last resort.
    if (auto misuse = misusedOption(app, words)) return *misuse;
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        return "no FILE given: smdcat [options] FILE... (- reads standard input)";
    }
    return error.what();
}

}  // namespace smdcat
