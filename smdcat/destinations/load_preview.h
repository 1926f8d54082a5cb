// SPDX-License-Identifier: MIT
// What --dry-run shows of one file's load: what would become of its table
// and each step of its transaction, in order. A database sink given one
// (SqliteTableOptions::preview, PostgresTarget::preview) runs what reads the
// database, the lookups and checks of a load, and puts here what would
// write instead of running it; so a dry run says what the load itself
// would do, through the load's own code.
#pragma once

#include <string>
#include <vector>

namespace smdcat {

struct LoadPreview {
    enum class Kind {
        Statement,  // SQL the load would run
        MakeTable,  // the CREATE TABLE of the file's table
        Rows,       // where the rows go in
        Note,       // a step said in words (one of the ledger's, say)
    };
    struct Step {
        Kind kind;
        std::string text;
    };
    // What becomes of the table: "create", "append", "replace" or "truncate".
    std::string action;
    std::vector<Step> steps;

    void add(Kind kind, std::string text) { steps.push_back({kind, std::move(text)}); }
};

// A file that the ledger has with another size or time: only the load,
// which hashes its content, can tell whether it changed.
inline std::string changedInLedgerNote(bool reloadChanged) {
    return std::string(
               "the ledger has the file with another size or time: the same content is "
               "skipped, another ") +
           (reloadChanged ? "replaces its old rows" : "refused (--reload-changed replaces them)");
}

}  // namespace smdcat
