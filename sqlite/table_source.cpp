// SPDX-License-Identifier: MIT
#include "table_source.h"

namespace smdsqlite {

std::string fileMessage(const std::string& file, const std::string& what) {
    return "smd: " + file + ": " + what;
}

smdtable* openTable(const TableArgs& args, std::string* error) {
    smdtable_options options;
    smdtable_options_init(&options);
    // Only a pointer is stored, so args must outlive the open call below.
    options.encoding = args.encoding.c_str();
    options.raw = args.raw ? 1 : 0;
    smdtable* table = nullptr;
    if (smdtable_open(args.file.c_str(), &options, &table) == SMDTABLE_OK) return table;
    *error = fileMessage(args.file, smdtable_errmsg(table));
    // The message is copied into *error first, since it is read from the handle closed here.
    smdtable_close(table);
    return nullptr;
}

std::string warningsOf(smdtable* table) {
    std::string all;
    for (int i = 0; i < smdtable_warning_count(table); ++i) {
        if (!all.empty()) all += "; ";
        all += smdtable_warning(table, i);
    }
    return all;
}

void setError(sqlite3_vtab* vtab, const std::string& text) {
    // SQLite releases zErrMsg with sqlite3_free, so the text must come from sqlite3_mprintf; an
    // earlier message is freed here or it would leak.
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", text.c_str());
}

}  // namespace smdsqlite
