// SPDX-License-Identifier: MIT
// What smdcat says about the code page of a file's text: the choice that
// --encoding auto made, a warning when bytes of text did not decode in the
// code page (status 1), and a note when the default code page read text that
// is UTF-8 in fact (smdquery::encodingAdvice has the sentences).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "smdtable.h"

namespace smdcat {

// After the open: "NAME: text read as cp850 (detected)" when the code page is
// a guess of --encoding auto; of the default auto of an import, only a
// guess other than cp437 (what is shown is read in by default).
void noteDetectedEncoding(const std::string& name, smdtable* table, const Options& options);

// The bytes of text that did not decode, as far as the reading got: once the
// typing pass has read the rows, its count (the writing reads them again).
struct UndecodableCount {
    int64_t bytes = -1;  // -1: not taken yet
    void take(smdtable* table) { bytes = smdtable_undecodable_bytes(table); }
    int64_t of(smdtable* table) const {
        return bytes >= 0 ? bytes : smdtable_undecodable_bytes(table);
    }
};

// After the reading: the advice about the code page, as a warning or a note
// with its file's name; the status that the file gets of it (1 for a warning).
int adviseOnCodePage(const std::string& name, smdtable* table, int64_t undecodable,
                     const Options& options, std::vector<std::string>* warnings);

// --strict-encoding, after a pass over the rows: the sentence that refuses a
// file whose text did not decode, or "".
std::string strictEncodingRefusal(smdtable* table, int64_t undecodable);

}  // namespace smdcat
