/* SPDX-License-Identifier: MIT */
/* Compiled as C99 with warnings as errors: smdtable.h must be plain C, and a
 * C caller reads a table through it. */
#include "smdtable.h"

/* Sizes as a C compiler lays the records out, compared by the tests. */
size_t smd_c_sizeof_table_pos(void) { return sizeof(smdtable_pos); }
size_t smd_c_sizeof_table_options(void) { return sizeof(smdtable_options); }
size_t smd_c_sizeof_table_date(void) { return sizeof(smdtable_date); }
size_t smd_c_sizeof_table_time(void) { return sizeof(smdtable_time); }
size_t smd_c_sizeof_table_column(void) { return sizeof(smdtable_column_info); }
size_t smd_c_sizeof_table_info(void) { return sizeof(smdtable_file_info); }

/* The rows of the table at path and the sum of its number cells, or -1 and
 * the result code in *sum when it cannot be read to its end. */
long smd_c_count_rows(const char *path, double *sum) {
    smdtable *t;
    long rows = 0;
    int rc, i;
    *sum = 0;
    if (smdtable_open(path, NULL, &t) != SMDTABLE_OK) {
        *sum = smdtable_errcode(t);
        smdtable_close(t);
        return -1;
    }
    while ((rc = smdtable_next(t)) == SMDTABLE_ROW) {
        for (i = 0; i < smdtable_column_count(t); ++i) {
            if (smdtable_cell_type(t, i) == SMDTABLE_CELL_NUMBER)
                *sum += smdtable_cell_number(t, i);
        }
        ++rows;
    }
    if (rc != SMDTABLE_DONE) {
        *sum = rc;
        rows = -1;
    }
    smdtable_close(t);
    return rows;
}
