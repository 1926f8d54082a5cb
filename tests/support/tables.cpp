// SPDX-License-Identifier: MIT
#include "support/tables.h"

#include "reader/smd_format.h"

namespace smdtest {

namespace format = smd::format;

SmdWriter mixedTable() {
    SmdWriter w;
    // The cells of each record below follow this column order, so a column added here needs a cell
    // in both records.
    w.column("name", format::kTypeText, 12)
        .column("qty", format::kTypeNumber, 8)
        .column("when", format::kTypeDate, 10)
        .column("at", format::kTypeTime, 8)
        .column("memo", format::kTypeTextCapped, 30)
        .column("odd", 7, 4)
        .column("price", format::kTypeNumberAlt, 8);
    w.record({Cell::text("Ann~Lee"), Cell::number(3), Cell::date(1), Cell::time(0.5),
              Cell::text("plain"), Cell::null(), Cell::number(2.5)});
    // The filler keeps the two records from being adjacent, so a reader has to step over a block
    // to reach the second.
    w.filler(0x80, 5);
    w.record({Cell::text("B, \"quoted\""), Cell::number(-0.5), Cell::null(), Cell::null(),
              Cell::text("tab\there\\back"), Cell::null(), Cell::number(1e-7)});
    return w;
}

SmdWriter nullLookalikeTable() {
    SmdWriter w;
    w.column("t", format::kTypeText, 20).column("n", format::kTypeNumber, 8);
    w.record({Cell::null(), Cell::number(1)});
    for (const char* text :
         {"", "NULL", "\\N", "\"\"", "\\.", "a\r\nb\tc", "say \"hi\"", "end\\"}) {
        // Only "NULL" starts with N, so its row gets 2 and the other seven get a null number. For
        // the empty text, text[0] is the terminating NUL, which is fine to read.
        w.record({Cell::text(text), text[0] == 'N' ? Cell::number(2) : Cell::null()});
    }
    return w;
}

SmdWriter numberedTable(int n) {
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8);
    // With n at 0 or below the loop adds no record, which leaves a table of one column and no
    // rows.
    for (int i = 1; i <= n; ++i) w.record({Cell::number(i)});
    return w;
}

}  // namespace smdtest
