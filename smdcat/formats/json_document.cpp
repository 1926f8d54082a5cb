// SPDX-License-Identifier: MIT
#include "formats/json_document.h"

#include <fmt/format.h>

#include <map>

#include "formats/values.h"
#include "run/input.h"
#include "run/messages.h"

namespace smdcat {

// Guards a JSON document of several files against two files sharing a key, by comparing names in
// their visible form and not as raw bytes.
std::string memberKey(const std::string& path) { return values::visible(path); }

bool checkJsonKeys(const Options& options) {
    std::map<std::string, const std::string*> seen;
    for (const std::string& f : options.files) {
        // emplace leaves an existing entry alone, so fresh is false for the second file whose key
        // equals an earlier one's.
        const auto [it, fresh] = seen.emplace(memberKey(f), &f);
        if (!fresh) {
            message(fmt::format(
                "{} is given twice, and one JSON document of several files keys each by its "
                "name (use -o DIR for a document per file, or --format ndjson)",
                displayName(f)));
            return false;
        }
    }
    return true;
}

}  // namespace smdcat
