/* SPDX-License-Identifier: MIT */
/* list_table: prints a Smart DataBase table as tab-separated lines through
 * the table reader library.
 *
 *     cc list_table.c $(pkg-config --cflags --libs smdtable) -o list_table
 *     ./list_table customers.smd [ENCODING]
 *
 * The first line holds the column names; an empty cell is an empty field.
 * Problems go to standard error; the exit status is 0 when the whole table
 * was read, 1 otherwise. */
#include <smdtable.h>
#include <stdio.h>
#include <string.h>

static void print_cell(smdtable *t, int i) {
    smdtable_date date;
    smdtable_time time;
    const unsigned char *raw;
    int k;

    switch (smdtable_cell_type(t, i)) {
        case SMDTABLE_CELL_TEXT:
            fputs(smdtable_cell_text(t, i, NULL), stdout);
            break;
        case SMDTABLE_CELL_NUMBER:
            printf("%.15g", smdtable_cell_number(t, i));
            break;
        case SMDTABLE_CELL_DATE:
            smdtable_cell_date(t, i, &date);
            if (date.valid)
                printf("%04d-%02d-%02d", (int)date.year, (int)date.month, (int)date.day);
            else
                printf("%.15g", date.days);
            break;
        case SMDTABLE_CELL_TIME:
            smdtable_cell_time(t, i, &time);
            if (time.valid)
                printf("%02d:%02d:%02d", (int)(time.seconds / 3600), (int)(time.seconds / 60 % 60),
                       (int)(time.seconds % 60));
            else
                printf("%.15g", time.fraction);
            break;
        case SMDTABLE_CELL_RAW:
            raw = smdtable_cell_raw(t, i);
            for (k = 0; k < 8; ++k) printf("%02x", raw[k]);
            break;
        default: /* null */
            break;
    }
}

int main(int argc, char **argv) {
    smdtable_options options;
    smdtable *t;
    int rc, i, n;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: list_table FILE [ENCODING]\n");
        return 2;
    }
    smdtable_options_init(&options);
    if (argc == 3) options.encoding = argv[2];
    if (smdtable_open(argv[1], &options, &t) != SMDTABLE_OK) {
        fprintf(stderr, "list_table: %s: %s\n", argv[1], smdtable_errmsg(t));
        smdtable_close(t);
        return 1;
    }

    n = smdtable_column_count(t);
    for (i = 0; i < n; ++i) printf("%s%s", i > 0 ? "\t" : "", smdtable_column(t, i)->name);
    putchar('\n');
    while ((rc = smdtable_next(t)) == SMDTABLE_ROW) {
        for (i = 0; i < n; ++i) {
            if (i > 0) putchar('\t');
            print_cell(t, i);
        }
        putchar('\n');
    }

    if (rc != SMDTABLE_DONE) fprintf(stderr, "list_table: %s: %s\n", argv[1], smdtable_errmsg(t));
    for (i = 0; i < smdtable_warning_count(t); ++i)
        fprintf(stderr, "list_table: %s: warning: %s\n", argv[1], smdtable_warning(t, i));
    rc = rc == SMDTABLE_DONE && smdtable_warning_count(t) == 0 ? 0 : 1;
    smdtable_close(t);
    return fflush(stdout) == 0 ? rc : 1;
}
