// SPDX-License-Identifier: MIT
// The byte layout lives in format/smd_format.h; this name stays for the
// tests and tools that include it from here.
#pragma once

#include "format/smd_format.h"
