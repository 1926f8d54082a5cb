/* SPDX-License-Identifier: MIT */
/*
 * smdtable.h - read Smart DataBase tables row by row (libsmdtable.so).
 *
 * Usable from C99 and C++. A program opens a table, looks at its columns,
 * calls smdtable_next until it says SMDTABLE_DONE, reads the cells of each
 * row through the accessors, and closes the table:
 *
 *     smdtable *t;
 *     if (smdtable_open("customers.smd", NULL, &t) != SMDTABLE_OK) {
 *         fprintf(stderr, "%s\n", smdtable_errmsg(t));
 *         smdtable_close(t);
 *         return 1;
 *     }
 *     while ((rc = smdtable_next(t)) == SMDTABLE_ROW) { ... smdtable_cell_text(t, 0, NULL) ... }
 *     for (i = 0; i < smdtable_warning_count(t); ++i) puts(smdtable_warning(t, i));
 *     smdtable_close(t);
 *
 * The library reads through the filter library libsmdfilter.so, which it
 * loads itself (by default the one in the directory that libsmdtable.so was
 * loaded from) and drives through the filter's routine table only.
 *
 * Ownership: the caller owns the handle from a successful or failed open
 * until smdtable_close, and every smdtable_options and smdtable_pos it
 * passes. Every pointer that the library returns points into the handle and
 * must not be freed; how long it stays valid is said beside each call.
 *
 * Threads: the library starts no thread and keeps no state outside the
 * handles, so any number of handles may be used at once, each in its own
 * thread. One handle must not be used by two threads at the same time.
 *
 * Memory stays constant while reading: one row is held at a time, and its
 * text lives in a buffer that is reused from row to row.
 *
 * Errors: every call that can fail returns a result code below; the handle
 * then holds a one-sentence message (smdtable_errmsg) that names no file, so
 * that the caller can put the file's name in front. The library prints
 * nothing and lets no C++ exception out.
 */
#ifndef SMDTABLE_H
#define SMDTABLE_H

#include <stddef.h>
#include <stdint.h>

#include "smdfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SMDTABLE_BUILDING) && defined(__GNUC__)
#define SMDTABLE_API __attribute__((visibility("default")))
#else
#define SMDTABLE_API
#endif

#define SMDTABLE_VERSION "1.0.0"
#define SMDTABLE_VERSION_NUMBER 1000000 /* major * 1000000 + minor * 1000 + patch */

/* The code page of a file's text when the options name none. */
#define SMDTABLE_DEFAULT_ENCODING "cp437"

/* The library's own version, SMDTABLE_VERSION of the build that made it. */
SMDTABLE_API const char *smdtable_version(void);

/* ------------------------------------------------------------------------ */
/* Result codes                                                              */
/* ------------------------------------------------------------------------ */

enum {
    SMDTABLE_OK = 0,
    SMDTABLE_ERROR = 1,    /* the filter gave a result that it does not document */
    SMDTABLE_NOMEM = 2,    /* out of memory */
    SMDTABLE_CANTOPEN = 3, /* the file is missing, unreadable, a directory or not a
                              regular file (the message is the system's, e.g.
                              "No such file or directory") */
    SMDTABLE_NOTTABLE = 4, /* the file is not a table that the filter can read: empty,
                              shorter than the header, counts that disagree with its
                              size, or refused by the filter */
    SMDTABLE_FILTER = 5,   /* the filter library cannot be loaded, lacks VwGetRtns or
                              leaves a routine that the library calls unset */
    SMDTABLE_ENCODING = 6, /* the code page is unknown to iconv */
    SMDTABLE_IOERR = 7,    /* reading the file failed */
    SMDTABLE_MISUSE = 8,   /* a bad argument: a null pointer, an options size this
                              library does not know, a position of another file, a
                              call on a handle whose open failed */
    SMDTABLE_ROW = 100,    /* smdtable_next: a row is ready */
    SMDTABLE_DONE = 101    /* smdtable_next: no more rows */
};

/* A short English name of a result code ("out of memory"); never NULL. */
SMDTABLE_API const char *smdtable_errstr(int code);

/* ------------------------------------------------------------------------ */
/* Opening and closing                                                       */
/* ------------------------------------------------------------------------ */

typedef struct smdtable smdtable;

/* Options of an open. Initialise with smdtable_options_init, then set what
 * you need: later versions of the library add members at the end only, and
 * size tells the library how many the caller knows. */
typedef struct smdtable_options {
    size_t size; /* sizeof(smdtable_options) of the caller's header */
    const char
        *encoding;           /* code page of the file's text, any name iconv knows;
                                NULL or "" means SMDTABLE_DEFAULT_ENCODING; "auto" (in any case) has the
                                open guess it from the text (smdtable_encoding). Read
                                during the open only. */
    int raw;                 /* nonzero: cells of 8 bytes report SMDTABLE_CELL_RAW in
                                place of number, date or time */
    const char *filter_path; /* the filter library to load; NULL or "" means the
                                libsmdfilter.so in the directory of libsmdtable.so
                                (found through dladdr), or, when that directory is
                                unknown, "libsmdfilter.so" by the dynamic loader's
                                search. Read during the open only. */
} smdtable_options;

/* Sets size and every default. Never fails. */
SMDTABLE_API void smdtable_options_init(smdtable_options *options);

/* Opens the table at path for reading; "-" reads standard input (a pipe is
 * first copied to an unlinked temporary file, at most 4 GiB of it, since
 * reading seeks). options may be NULL for the defaults.
 *
 * The open loads the filter, checks the file's header (refusing, with
 * SMDTABLE_NOTTABLE, what a viewer cannot show), opens it through the filter
 * and takes the columns; no row is read yet.
 *
 * Results: SMDTABLE_OK and a ready handle in *table. On failure the result
 * code, and *table still receives a handle that holds the message
 * (smdtable_errmsg, smdtable_errcode) and must be closed; every other call on
 * it returns SMDTABLE_MISUSE or nothing. Only when even that handle cannot be
 * made is *table NULL (the result is then SMDTABLE_NOMEM). A null table gives
 * SMDTABLE_MISUSE and nothing else. */
SMDTABLE_API int smdtable_open(const char *path, const smdtable_options *options, smdtable **table);

/* As smdtable_open, over a BlockFile of the caller's (see smdfilter.h): an
 * in-memory table, a file inside an archive. The library borrows the file:
 * it never calls its Close nor its Open, it moves its position with Seek,
 * Read and Tell at any call of this interface, and the file must stay valid
 * until smdtable_close. The size is taken as Seek to the end and Tell; Seek
 * with whence 0 gets positions of 2^31 and more as the int32_t offset
 * converted from the unsigned position, as the filter passes them. */
SMDTABLE_API int smdtable_open_file(BlockFile *file, const smdtable_options *options,
                                    smdtable **table);

/* Checks what an open with these options checks before it looks at a file:
 * the options record, the code page and the filter library, which the
 * handle keeps loaded until it is closed. A program that reads many files
 * can so refuse a bad option once, before the first file, with the sentence
 * that an open would give; keeping the handle while it opens them spares
 * each open the loading of the filter.
 * Results: SMDTABLE_OK, or the code that smdtable_open would return for
 * these options (SMDTABLE_MISUSE, SMDTABLE_ENCODING, SMDTABLE_FILTER,
 * SMDTABLE_NOMEM). Whatever the result, *table receives a handle that holds
 * it (smdtable_errcode, smdtable_errmsg) and must be closed; no other call
 * applies to it (they return SMDTABLE_MISUSE or nothing). Only when even
 * that handle cannot be made is *table NULL (SMDTABLE_NOMEM). A null table
 * gives SMDTABLE_MISUSE and nothing else. */
SMDTABLE_API int smdtable_check_options(const smdtable_options *options, smdtable **table);

/* The code page that the text of an open table is read in: the options'
 * encoding as given ("cp437" when none was), or for "auto" the one that the
 * open chose: "UTF-8" when the text it looked at is valid UTF-8 with a
 * multi-byte sequence, else the best reading among cp437, cp850, cp1252,
 * cp866 and cp1251 ("cp437" for text of plain ASCII). The open looks at the
 * column names and the text of the first records, at most 1 MiB of text and
 * the records within the first 4 MiB that it reads (a small table whole), then
 * goes back to the first record; a Read that fails meanwhile fails the open
 * (SMDTABLE_IOERR). NULL for a handle whose open failed. Valid until
 * smdtable_close. */
SMDTABLE_API const char *smdtable_encoding(smdtable *table);

/* 1 when the open chose smdtable_encoding's code page for "auto": a guess
 * from a sample of the text, which text that reads as words in two code
 * pages cannot settle. 0 when the options named the code page, and for a
 * handle whose open failed or NULL. */
SMDTABLE_API int smdtable_encoding_detected(smdtable *table);

/* 1 when every text decoded so far (the column names, and the text cells of
 * the rows read) is valid UTF-8 as stored and at least one holds a
 * multi-byte sequence: with a single-byte code page, text that was most
 * likely written as UTF-8. 0 otherwise, and for a handle whose open failed
 * or NULL. */
SMDTABLE_API int smdtable_text_looks_utf8(smdtable *table);

/* Releases the handle and everything it holds, and closes the file that
 * smdtable_open opened (never a caller's BlockFile). NULL is ignored. Every
 * pointer that the handle gave out becomes invalid. */
SMDTABLE_API void smdtable_close(smdtable *table);

/* The result code of the last call that failed on this handle, or
 * SMDTABLE_OK when none has. For NULL: SMDTABLE_NOMEM. */
SMDTABLE_API int smdtable_errcode(smdtable *table);

/* One sentence, without the file's name, about the last failure (e.g. "the
 * file is shorter than a Smart DataBase header (100 bytes; the header takes
 * 2083)"); "" when none. For NULL: "out of memory". Valid until the next call
 * on the handle. */
SMDTABLE_API const char *smdtable_errmsg(smdtable *table);

/* ------------------------------------------------------------------------ */
/* Columns                                                                   */
/* ------------------------------------------------------------------------ */

/* What a column's cells hold. */
enum {
    SMDTABLE_KIND_NONE = 0, /* a field type that carries no values: every cell is null */
    SMDTABLE_KIND_TEXT = 1,
    SMDTABLE_KIND_NUMBER = 2,
    SMDTABLE_KIND_DATE = 3,
    SMDTABLE_KIND_TIME = 4
};

/* "none", "text", "number", "date", "time"; "none" for any other value. */
SMDTABLE_API const char *smdtable_kind_name(int kind);

typedef struct smdtable_column_info {
    const char *name;      /* UTF-8, converted from the code page; may be "" */
    int32_t kind;          /* SMDTABLE_KIND_* */
    int32_t width;         /* the field width stored in the file (signed) */
    int32_t display_width; /* the filter's display width of the column (signed) */
    int32_t field_type;    /* the field type byte stored in the file */
} smdtable_column_info;

/* The number of columns (0 to 50); 0 for a handle whose open failed. */
SMDTABLE_API int smdtable_column_count(smdtable *table);

/* Column i (0-based), or NULL when i is out of range. The record and its
 * name stay valid until smdtable_close. */
SMDTABLE_API const smdtable_column_info *smdtable_column(smdtable *table, int i);

/* ------------------------------------------------------------------------ */
/* Rows                                                                      */
/* ------------------------------------------------------------------------ */

/* Reads the next record. Results: SMDTABLE_ROW, a row is ready for the cell
 * accessors; SMDTABLE_DONE, every record that can be read has been (and
 * every call after gives SMDTABLE_DONE again, until a seek); or an error code
 * (SMDTABLE_IOERR when a Read of the file failed, SMDTABLE_NOMEM), which
 * every later call returns again. A damaged or truncated file gives the
 * records that it holds and then SMDTABLE_DONE; its warnings (below) say
 * what is wrong. The previous row and every pointer into it become
 * invalid. */
SMDTABLE_API int smdtable_next(smdtable *table);

/* The 0-based number of the current row in the table (also after a seek), or
 * -1 when there is none (before the first smdtable_next, after
 * SMDTABLE_DONE, an error or a seek). */
SMDTABLE_API int64_t smdtable_row_index(smdtable *table);

/* What a cell of the current row holds. A non-null cell's type is its
 * column's kind, or SMDTABLE_CELL_RAW for 8-byte cells when the table was
 * opened with raw set. Cells of SMDTABLE_KIND_NONE columns are null. */
enum {
    SMDTABLE_CELL_NULL = 0,
    SMDTABLE_CELL_TEXT = 1,
    SMDTABLE_CELL_NUMBER = 2,
    SMDTABLE_CELL_DATE = 3,
    SMDTABLE_CELL_TIME = 4,
    SMDTABLE_CELL_RAW = 5
};

/* Every accessor below reads cell i (0-based) of the current row; without a
 * current row, or with i out of range, it answers as for a null cell. The
 * answers stay valid until the next smdtable_next, smdtable_seek or
 * smdtable_close on the handle. */

/* SMDTABLE_CELL_*. */
SMDTABLE_API int smdtable_cell_type(smdtable *table, int i);

/* A text cell: valid UTF-8 (bytes that do not convert from the code page, and
 * anything iconv passes through that is not valid UTF-8, become U+FFFD),
 * NUL-terminated, with no NUL inside; its length in bytes in *length when
 * length is not NULL. Any other cell: NULL, and 0 in *length. */
SMDTABLE_API const char *smdtable_cell_text(smdtable *table, int i, size_t *length);

/* A cell of 8 bytes (number, date, time, raw): the 8 bytes read as a
 * little-endian IEEE double, on every host byte order; any value, NaN and
 * infinities too. Any other cell: 0.0. */
SMDTABLE_API double smdtable_cell_number(smdtable *table, int i);

/* A cell of 8 bytes: the 8 bytes as the file stores them. Any other cell:
 * NULL. */
SMDTABLE_API const unsigned char *smdtable_cell_raw(smdtable *table, int i);

/* A date: a count of days from the date origin that the filter reports
 * (smdtable_file_info's date_origin, day number 2415020, so 1 is 1900-01-01),
 * proleptic Gregorian. */
typedef struct smdtable_date {
    double days;        /* the stored value, always */
    int64_t day_number; /* valid: date_origin + days (a Julian day number); else 0 */
    int32_t year;       /* valid: 1 to 9999; else 0 */
    int32_t month;      /* valid: 1 to 12; else 0 */
    int32_t day;        /* valid: 1 to 31; else 0 */
    int32_t valid;      /* 1 when days is a whole finite count within years 1 to 9999;
                           0 when the value is no calendar date (days still holds it) */
} smdtable_date;

/* A time: a fraction of a day. */
typedef struct smdtable_time {
    double fraction; /* the stored value, always */
    int32_t seconds; /* valid: fraction * 86400 rounded to the nearest second, 0 to
                        86400 (a value just below 1 rounds up to 86400); else 0 */
    int32_t valid;   /* 1 when 0 <= fraction < 1; 0 for any other value (NaN too) */
} smdtable_time;

/* A cell of 8 bytes read as a date or a time, whatever its column's kind:
 * 1 and *out filled. Any other cell: 0 and *out cleared. */
SMDTABLE_API int smdtable_cell_date(smdtable *table, int i, smdtable_date *out);
SMDTABLE_API int smdtable_cell_time(smdtable *table, int i, smdtable_time *out);

/* The date or the time that a stored value stands for, without a table:
 * exactly what smdtable_cell_date and smdtable_cell_time give for a cell
 * that holds it (date_origin: smdtable_file_info's), for a program that
 * keeps the 8 bytes (smdtable_cell_raw) and decides later how to show them.
 * *out is always filled; the result is its valid member. NULL out: 0. */
SMDTABLE_API int smdtable_date_of(double days, uint32_t date_origin, smdtable_date *out);
SMDTABLE_API int smdtable_time_of(double fraction, smdtable_time *out);

/* ------------------------------------------------------------------------ */
/* Positions                                                                 */
/* ------------------------------------------------------------------------ */

/* A reading position: the filter's save block, the number of the row that
 * follows, and a fingerprint of the file's header. Opaque; copy it as bytes.
 * It is valid for any handle open on the same file, in this process or in
 * another one on the same machine, for as long as the file does not change. */
typedef struct smdtable_pos {
    unsigned char opaque[40];
} smdtable_pos;

/* The position of the next row that smdtable_next would read (after the
 * last row: the end). SMDTABLE_OK, or SMDTABLE_MISUSE on a handle whose open
 * failed or after an error of smdtable_next. */
SMDTABLE_API int smdtable_tell(smdtable *table, smdtable_pos *pos);

/* Goes to a position from smdtable_tell, of this handle or of another one on
 * the same file: the next smdtable_next reads the row that followed there,
 * without reading the rows before it again. There is no current row after a
 * seek, and the warnings found at the end of the data are cleared until the
 * end is reached again. Results: SMDTABLE_OK; SMDTABLE_MISUSE for a position
 * that is not from smdtable_tell or belongs to another file (the handle is
 * unchanged); SMDTABLE_IOERR when the file's Seek failed. */
SMDTABLE_API int smdtable_seek(smdtable *table, const smdtable_pos *pos);

/* The 0-based number of the row that smdtable_next reads after a seek to
 * pos, or -1 when pos is not from smdtable_tell. */
SMDTABLE_API int64_t smdtable_pos_row(const smdtable_pos *pos);

/* ------------------------------------------------------------------------ */
/* What the file says about itself                                           */
/* ------------------------------------------------------------------------ */

typedef struct smdtable_file_info {
    uint32_t records_declared; /* the header's record count, 32 bits as stored */
    uint32_t records_readable; /* its low 16 bits: the most that can be read */
    int64_t records_present;   /* the records that the file holds: known once
                                  smdtable_next has given SMDTABLE_DONE, -1 before */
    int32_t fields;            /* the header's field count */
    int32_t fixed_width;       /* 1: fixed-width records; 0: variable width */
    uint32_t data_start;       /* offset of the data area, as stored */
    uint32_t date_origin;      /* day number of day 0 of dates, from the filter */
    uint64_t file_size;        /* in bytes */
    const char *format_name;   /* as the filter names it: "Smart DataBase" */
    const char *filter_path;   /* the filter library that was loaded */
    const char *filter_build;  /* the filter's build stamp, "Oct 12 1995 17:03:19" */
    uint32_t filter_file_id;   /* the filter's first file id, 1200 */
} smdtable_file_info;

/* The facts of an open table, or NULL for a handle whose open failed. The
 * record stays valid until smdtable_close; records_present changes as said.
 * Later versions add members at the end only. */
SMDTABLE_API const smdtable_file_info *smdtable_info(smdtable *table);

/* ------------------------------------------------------------------------ */
/* Warnings                                                                  */
/* ------------------------------------------------------------------------ */

/* Conditions that do not stop the reading but mean that not all is well.
 * Those found in the header are known after the open; the others once
 * smdtable_next has given SMDTABLE_DONE (none are looked for when the caller
 * stops earlier). */
enum {
    SMDTABLE_WARN_COUNT_WRAPS = 1 << 0,     /* the header declares more than 65535
                                               records; only the low 16 bits count */
    SMDTABLE_WARN_TOO_LARGE = 1 << 1,       /* the file (or standard input) is larger
                                               than the 4 GiB that positions address;
                                               only its first 4 GiB are read */
    SMDTABLE_WARN_RECORDS_MISSING = 1 << 2, /* the file holds fewer records than its
                                               header declares (a truncated file) */
    SMDTABLE_WARN_RECORD_CUT = 1 << 3,      /* the last record's block runs past the end
                                               of the file */
    SMDTABLE_WARN_CHAIN_CUT = 1 << 4        /* the block chain breaks off before the
                                               declared records: the file ends inside a
                                               block header or a block without a record */
};

/* Every condition found so far, ORed together. */
SMDTABLE_API unsigned smdtable_warning_flags(smdtable *table);

/* The warnings as sentences for a person, in the order found, without the
 * file's name: "the header declares 5 records, but the file holds 4, the
 * last one cut short". Conditions that go together share one sentence (a
 * cut last record joins the missing records; a cut chain is said by the
 * missing records alone). smdtable_warning gives sentence i (0-based), NULL
 * when i is out of range; valid until the next smdtable_next, smdtable_seek
 * or smdtable_close. */
SMDTABLE_API int smdtable_warning_count(smdtable *table);
SMDTABLE_API const char *smdtable_warning(smdtable *table, int i);

/* ------------------------------------------------------------------------ */
/* Checks of the fixed sizes                                                 */
/* ------------------------------------------------------------------------ */

SMD_STATIC_ASSERT(sizeof(smdtable_pos) == 40, smdtable_pos_size);
SMD_STATIC_ASSERT(sizeof(smdtable_date) == 32, smdtable_date_size);
SMD_STATIC_ASSERT(sizeof(smdtable_time) == 16, smdtable_time_size);
SMD_STATIC_ASSERT(sizeof(smdtable_column_info) == sizeof(void *) + 16, smdtable_column_size);

#ifdef __cplusplus
}
#endif

#endif /* SMDTABLE_H */
