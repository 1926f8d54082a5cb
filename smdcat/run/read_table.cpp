// SPDX-License-Identifier: MIT
#include "run/read_table.h"

#include <cstring>

namespace smdcat {

namespace {

// The cells of the current row. Text views point into the library's row,
// which stays until the next smdtable_next.
void takeRow(smdtable* table, std::vector<Cell>& cells) {
    // The cells are reused from row to row and only the member that fits the type is set, so text
    // or raw may still hold an earlier row's value. A reader of a cell must go by its type.
    for (size_t i = 0; i < cells.size(); ++i) {
        Cell& c = cells[i];
        const int column = static_cast<int>(i);
        switch (smdtable_cell_type(table, column)) {
            case SMDTABLE_CELL_NULL:
                c.type = CellType::Null;
                break;
            case SMDTABLE_CELL_TEXT: {
                size_t length = 0;
                const char* text = smdtable_cell_text(table, column, &length);
                c.type = CellType::Text;
                c.text = std::string_view(text, length);
                break;
            }
            default:
                c.type = CellType::Raw8;
                // Copied as bytes and never read as a number, so that each bit pattern arrives
                // unchanged.
                std::memcpy(c.raw.data(), smdtable_cell_raw(table, column), c.raw.size());
                break;
        }
    }
}

}  // namespace

std::vector<Column> columnsOf(smdtable* table) {
    std::vector<Column> columns;
    for (int i = 0; i < smdtable_column_count(table); ++i) {
        const smdtable_column_info* c = smdtable_column(table, i);
        columns.push_back({c->name, static_cast<ColumnKind>(c->kind), c->display_width, c->width,
                           static_cast<uint8_t>(c->field_type)});
    }
    return columns;
}

ReadResult readTable(smdtable* table, TableSink& sink, TableInfo info, const ReadOptions& options) {
    const std::vector<Column> columns = columnsOf(table);
    // Must be set before begin, which is the only call that hands info to the sink.
    info.dateOrigin = smdtable_info(table)->date_origin;
    sink.begin(info, columns);
    ReadResult result;
    std::vector<Cell> cells(columns.size());
    // Without a limit this is never true; with a limit of 0 it is true from the start, so no row
    // is delivered.
    const auto full = [&] { return options.limit && result.rows >= *options.limit; };
    for (;;) {
        const int rc = smdtable_next(table);
        if (rc != SMDTABLE_ROW) {
            result.end = rc;
            break;
        }
        // The old count is compared. With offset 2 and limit 3, records 1 and 2 compare as 0 and 1
        // and are passed over, records 3 to 5 become rows, and the reading stops with records 5
        // and rows 3.
        if (result.records++ >= options.offset && !full()) {
            takeRow(table, cells);
            sink.row(cells);
            ++result.rows;
        }
        if (options.progress && result.records % ReadOptions::kProgressEvery == 0) {
            options.progress(result.records);
        }
        // Tested before stop(), so a run that reaches its limit is not marked interrupted. A table
        // with exactly as many rows as the limit also counts as stopped early, since its end was
        // not read.
        if (full() || !sink.ok()) {
            result.stoppedEarly = true;
            break;
        }
        if (options.stop != nullptr && options.stop()) {
            result.stoppedEarly = result.interrupted = true;
            break;
        }
    }
    // Reached from each way out of the loop, also after a read error, so each begin has its end.
    sink.end();
    return result;
}

SqlTyping typeColumns(smdtable* table, const ReadOptions& options, bool raw, bool inferIntegers,
                      bool rewind) {
    SqlTyping typing;
    smdtable_pos start;
    if (smdtable_tell(table, &start) != SMDTABLE_OK) {
        typing.end = SMDTABLE_MISUSE;
        return typing;
    }
    smdquery::ColumnTyper typer(table, raw);
    uint64_t records = 0;
    uint64_t rows = 0;
    // The limit is tested before the read, unlike in readTable, so a limit of 0 reads no record
    // here. When the limit ends the loop, typing.end keeps SMDTABLE_DONE.
    while (!(options.limit && rows >= *options.limit)) {
        const int rc = smdtable_next(table);
        if (rc != SMDTABLE_ROW) {
            typing.end = rc;
            break;
        }
        if (records++ >= options.offset) {
            typer.addRow(table);
            ++rows;
        }
    }
    typing.records = records;
    typing.rows = rows;
    // Asked only after the loop, when the typer has seen each chosen row; after a read error the
    // types rest on the rows before it.
    typing.types = typer.types(inferIntegers);
    for (size_t i = 0; i < typing.types.size(); ++i) {
        typing.strayValues.push_back(typer.strayValues(i));
    }
    // After a read error the position is left alone and its code kept. A seek that fails puts its
    // own code in end, though the types are filled in, so callers must look at end first.
    if (typing.end == SMDTABLE_DONE && rewind) {
        const int rc = smdtable_seek(table, &start);
        if (rc != SMDTABLE_OK) typing.end = rc;
    }
    return typing;
}

}  // namespace smdcat
