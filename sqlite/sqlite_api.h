// SPDX-License-Identifier: MIT
// The SQLite interface of a loadable extension: every sqlite3_* call goes
// through the routine table that the loading library hands to the entry point
// (extension.cpp holds it).
#pragma once

#include <sqlite3ext.h>

SQLITE_EXTENSION_INIT3
