// SPDX-License-Identifier: MIT
// libsmdsqlite.so, an SQLite loadable extension: `.load libsmdsqlite` in the
// sqlite3 shell, sqlite3_load_extension or Python's conn.load_extension.
// SQLite finds the entry point from the file's name.
#include <sqlite3ext.h>

SQLITE_EXTENSION_INIT1

#include "modules.h"

extern "C" __attribute__((visibility("default"))) int sqlite3_smdsqlite_init(
    sqlite3* db, char** err, const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    int rc = sqlite3_create_module_v2(db, "smd", &smdsqlite::kTableModule, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_create_module_v2(db, "smd_columns", &smdsqlite::kColumnsModule, nullptr,
                                      nullptr);
    }
    if (rc != SQLITE_OK) *err = sqlite3_mprintf("smd: cannot register the modules");
    return rc;
}
