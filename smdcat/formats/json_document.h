// SPDX-License-Identifier: MIT
// Several files as --format json to standard output make one JSON document
// (Plan::oneJsonDocument): an object keyed by file name
// (TableInfo::memberKey), opened before the first table and closed after
// the last.
#pragma once

#include <string>
#include <string_view>

#include "options.h"

namespace smdcat {

inline constexpr std::string_view kJsonDocumentOpen = "{";
inline constexpr std::string_view kJsonDocumentClose = "\n}\n";

// The key of a file in the document: its name as messages show it, so
// always valid UTF-8.
std::string memberKey(const std::string& path);

// A key of the document twice would make its JSON ambiguous; false (and the
// problem said) when two files have one key.
bool checkJsonKeys(const Options& options);

}  // namespace smdcat
