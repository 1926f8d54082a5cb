// SPDX-License-Identifier: MIT
// The extension's two modules.
#pragma once

#include "sqlite_api.h"

namespace smdsqlite {

// smd: CREATE VIRTUAL TABLE t USING smd(file='customers.smd'); read-only,
// one row per record, rowid the record's ordinal from 1.
extern const sqlite3_module kTableModule;

// smd_columns: SELECT * FROM smd_columns('customers.smd'), one row per column.
extern const sqlite3_module kColumnsModule;

}  // namespace smdsqlite
