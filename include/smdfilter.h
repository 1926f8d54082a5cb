/* SPDX-License-Identifier: MIT */
/*
 * smdfilter.h - the binary interface between a document viewer host and the
 * Smart DataBase stream filter (libsmdfilter.so).
 *
 * Usable from C99 and C++. Everything a host needs is here; the filter's own
 * records (SmdProc, CharStream) are opaque.
 *
 * Ownership in one paragraph: the host owns the routine table, the instance
 * record's memory (from VwAllocProc, back through VwFreeProc), its BlockFile,
 * the FileInfo record and any saved position block. The filter owns the
 * CharStream between VwLocalUp and VwLocalDown. Every pointer that the filter
 * passes to an output routine (text, an 8-byte value, a ColumnDesc) is valid
 * only during that call.
 *
 * Widths: a routine documented as taking a 16-bit quantity in a wider slot
 * uses only the low 16 bits of that argument.
 */
#ifndef SMDFILTER_H
#define SMDFILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SMDFILTER_BUILDING) && defined(__GNUC__)
#define SMD_API __attribute__((visibility("default")))
#else
#define SMD_API
#endif

#if defined(__cplusplus)
#define SMD_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define SMD_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define SMD_STATIC_ASSERT(cond, name) typedef char smd_assert_##name[(cond) ? 1 : -1]
#endif

/* ------------------------------------------------------------------------ */
/* Generic routine pointers                                                  */
/* ------------------------------------------------------------------------ */

/* A slot of the routine table; cast back to the routine's own type to call. */
typedef void (*VwRtn)(void);
/* A slot of the output routine table; the filter casts each id's slot back to
 * that id's own type (SOEndMarkRtn, SOCellValueRtn, ...) before calling it. */
typedef void (*SoRtn)(void);

/* Opaque records of the filter. */
typedef struct SmdProc SmdProc;
typedef struct CharStream CharStream;

/* ------------------------------------------------------------------------ */
/* The host's block file                                                     */
/* ------------------------------------------------------------------------ */

typedef struct BlockFile BlockFile;

/* A host embeds this as the first member of its own file record. Every
 * operation returns 0 on success. Slots 2 and 5 are never called. Open is
 * taken from an open file's table but called with the address for the new
 * handle in place of a handle. */
struct BlockFile {
    /* slot 0: the result is ignored by the filter */
    int32_t (*close)(BlockFile *self);
    /* slot 1: sets *got to the bytes delivered: never more than wanted, 0 at
     * the end of the file. A stream refill asks for 2048 bytes. */
    int32_t (*read)(BlockFile *self, void *dest, uint32_t wanted, uint32_t *got);
    void *unused2;
    /* slot 3: whence 0 from the start, 2 from the end. From the start the
     * offset is a file position: its 32 bits count unsigned, so positions
     * from 2 GiB up to 4 GiB arrive as negative offsets. From the end the
     * offset is signed. */
    int32_t (*seek)(BlockFile *self, uint32_t whence, int32_t offset);
    /* slot 4: *pos is the position in bytes from the start of the file */
    int32_t (*tell)(BlockFile *self, uint32_t *pos);
    void *unused5;
    /* slot 6: kind is OPEN_PATH (request: a NUL-terminated name) or
     * OPEN_SIBLING (request: a SiblingSpec, valid only during the call);
     * one is always 1. Stores the new handle in *out on success. */
    int32_t (*open)(BlockFile **out, uint32_t kind, const void *request, uint32_t one);
};

#define BLOCKFILE_SLOT_COUNT 7

enum { OPEN_PATH = 1, OPEN_SIBLING = 9 };

/* The request of an OPEN_SIBLING open: a base name to look up beside parent.
 * name holds at most 255 characters and its NUL; bytes after the NUL are
 * undefined. */
typedef struct SiblingSpec {
    BlockFile *parent;
    char name[256];
} SiblingSpec;

#define SIBLING_NAME_SIZE 256

/* ------------------------------------------------------------------------ */
/* Records exchanged with the host (native byte order)                       */
/* ------------------------------------------------------------------------ */

/* Filled by VwStreamOpen, also when it fails: kind 122, count 1, name
 * "Smart DataBase". The filter writes bytes 0 to 18 only and reads none. */
typedef struct FileInfo {
    uint16_t kind;
    uint16_t count;
    char name[40];
} FileInfo;

/* One column, handed to SOColumnDesc. The filter clears the record before
 * each column, so every field that a column's kind does not set is 0. */
typedef struct ColumnDesc {
    uint16_t size; /* always 60 */
    uint16_t reserved;
    int32_t displayWidth; /* cell width in characters (signed) */
    char name[40];        /* at most 22 characters and a NUL */
    uint16_t cellKind;    /* COLUMN_KIND_TEXT or COLUMN_KIND_RAW8 */
    uint16_t cellSubKind; /* for raw 8-byte cells: COLUMN_SUB_NUMBER/DATE/TIME */
    uint32_t cellFlags;
    int16_t cellParam; /* text: the field's width as stored */
    uint16_t cellParamMode;
} ColumnDesc;

enum {
    COLUMN_DESC_SIZE = 60,
    COLUMN_KIND_TEXT = 11, /* cells arrive as NUL-terminated text */
    COLUMN_KIND_RAW8 = 4,  /* cells arrive as the 8 bytes stored in the file */
    COLUMN_SUB_NUMBER = 0,
    COLUMN_SUB_DATE = 6,
    COLUMN_SUB_TIME = 7
};

/* The position save block that VwGetData writes and VwSetData reads. To the
 * host it is 20 opaque bytes. */
typedef struct SmdSave {
    uint32_t savePos;
    uint32_t recFieldsPos;
    uint16_t recNumber;
    uint16_t unused;
    uint32_t nextRecPos;
    uint32_t curRecPos;
} SmdSave;

/* One entry of the identity table VwSmdId. */
typedef struct IdEntry {
    uint16_t fileId;
    uint8_t formatCode;
    char name[41];
} IdEntry;

#define SMD_ID_ENTRIES 10
#define SMD_FILE_ID 1200
#define SMD_FORMAT_CODE 122
#define SMD_FORMAT_NAME "Smart DataBase"
/* Day number of the date origin reported through SODateOrigin. */
#define SMD_DATE_ORIGIN 2415020u

SMD_STATIC_ASSERT(sizeof(FileInfo) == 44, fileinfo_size);
SMD_STATIC_ASSERT(offsetof(FileInfo, count) == 2, fileinfo_count);
SMD_STATIC_ASSERT(offsetof(FileInfo, name) == 4, fileinfo_name);
SMD_STATIC_ASSERT(sizeof(ColumnDesc) == 60, columndesc_size);
SMD_STATIC_ASSERT(offsetof(ColumnDesc, reserved) == 2, columndesc_reserved);
SMD_STATIC_ASSERT(offsetof(ColumnDesc, displayWidth) == 4, columndesc_width);
SMD_STATIC_ASSERT(offsetof(ColumnDesc, name) == 8, columndesc_name);
SMD_STATIC_ASSERT(offsetof(ColumnDesc, cellKind) == 48, columndesc_kind);
SMD_STATIC_ASSERT(offsetof(ColumnDesc, cellSubKind) == 50, columndesc_subkind);
SMD_STATIC_ASSERT(offsetof(ColumnDesc, cellFlags) == 52, columndesc_flags);
SMD_STATIC_ASSERT(offsetof(ColumnDesc, cellParam) == 56, columndesc_param);
SMD_STATIC_ASSERT(offsetof(ColumnDesc, cellParamMode) == 58, columndesc_mode);
SMD_STATIC_ASSERT(offsetof(SiblingSpec, name) == sizeof(void *), sibling_name);
SMD_STATIC_ASSERT(sizeof(SiblingSpec) == sizeof(void *) + 256, sibling_size);
SMD_STATIC_ASSERT(sizeof(SmdSave) == 20, save_size);
SMD_STATIC_ASSERT(offsetof(SmdSave, recFieldsPos) == 4, save_fields);
SMD_STATIC_ASSERT(offsetof(SmdSave, recNumber) == 8, save_number);
SMD_STATIC_ASSERT(offsetof(SmdSave, nextRecPos) == 12, save_next);
SMD_STATIC_ASSERT(offsetof(SmdSave, curRecPos) == 16, save_cur);
SMD_STATIC_ASSERT(sizeof(IdEntry) == 44, identry_size);
SMD_STATIC_ASSERT(offsetof(IdEntry, formatCode) == 2, identry_code);
SMD_STATIC_ASSERT(offsetof(IdEntry, name) == 3, identry_name);
SMD_STATIC_ASSERT(offsetof(BlockFile, open) == 6 * sizeof(void *), blockfile_open);

/* ------------------------------------------------------------------------ */
/* The routine table                                                         */
/* ------------------------------------------------------------------------ */

enum {
    RTN_STREAM_OPEN = 0,
    RTN_STREAM_SECTION = 1,
    RTN_STREAM_READ = 2,
    RTN_STREAM_TELL = 3,
    RTN_STREAM_SEEK = 4,
    RTN_GET_INFO = 5,
    RTN_GET_DATA = 6,
    RTN_SET_DATA = 7,
    RTN_LOCAL_UP = 8,
    RTN_LOCAL_DOWN = 9,
    RTN_ALLOC_PROC = 10,
    RTN_FREE_PROC = 11,
    RTN_SET_USER = 12,
    RTN_SET_SO_RTN = 13,
    RTN_STREAM_CLOSE = 14,
    /* slots 15 and 16 are null */
    RTN_STREAM_READ_RECORD = 17,
    RTN_DO_SPECIAL = 18, /* written only for host versions 19 and up */
    RTN_TABLE_SIZE = 19,
    RTN_DO_SPECIAL_MIN_HOST = 19
};

/* ------------------------------------------------------------------------ */
/* Output routines (the host's)                                              */
/* ------------------------------------------------------------------------ */

enum {
    SO_ID_MIN = 1,
    SO_ID_MAX = 65,
    SO_SLOT_COUNT = 65,
    SO_END_MARK = 13,
    SO_CELL_VALUE = 17,
    SO_COLUMNS_BEGIN = 21,
    SO_COLUMN_DESC = 23,
    SO_COLUMNS_END = 25,
    SO_SECTION_KIND = 26,
    SO_DATE_ORIGIN = 28
};

/* End mark kinds passed to SOEndMark. */
enum {
    EM_DATA_END = 2,  /* value 0; the answer is ignored */
    EM_RECORD_END = 5 /* value: the record position; a nonzero low 16 bits
                         of the answer asks the filter to stop reading */
};

/* Answers to an EM_RECORD_END mark (any value whose low 16 bits are nonzero
 * stops, as EM_ANSWER_STOP does). */
enum {
    EM_ANSWER_GO_ON = 0, /* VwStreamRead reads on to the next record */
    EM_ANSWER_STOP = 1   /* VwStreamRead returns VW_READ_STOPPED after this record */
};

/* The section kind passed to SOSectionKind. */
#define SMD_SECTION_KIND 2

/* The user words are always the last two arguments. */
typedef int32_t (*SOEndMarkRtn)(uint32_t kind, uint32_t value, uint32_t user1, uint32_t user2);
/* value: NUL-terminated text, a pointer to 8 bytes in file order, or NULL
 * for an empty field. */
typedef int32_t (*SOCellValueRtn)(const void *value, uint32_t user1, uint32_t user2);
typedef int32_t (*SOColumnsBeginRtn)(uint32_t user1, uint32_t user2);
typedef int32_t (*SOColumnDescRtn)(const ColumnDesc *desc, uint32_t user1, uint32_t user2);
typedef int32_t (*SOColumnsEndRtn)(uint32_t user1, uint32_t user2);
typedef int32_t (*SOSectionKindRtn)(uint32_t kind, uint32_t user1, uint32_t user2);
typedef int32_t (*SODateOriginRtn)(uint32_t dayNumber, uint32_t flags, uint32_t user1,
                                   uint32_t user2);

/* The do-nothing output routine that fills every slot after VwLocalUp.
 * Its own type is the SOEndMark type, and it returns its first argument:
 * called through the SOEndMark slot it answers the kind passed, so that
 * EM_RECORD_END (5) stops the reading after every record. The filter never
 * calls it through a slot of another type: when such a slot holds SODummy
 * the filter skips the call, which is exactly the dummy's effect (the
 * answers of those calls are not used). A host may install SODummy under
 * any id; installing NULL installs SODummy. */
SMD_API int32_t SODummy(uint32_t first, uint32_t second, uint32_t user1, uint32_t user2);

/* ------------------------------------------------------------------------ */
/* Information queries of VwGetInfo (answers in native byte order)           */
/* ------------------------------------------------------------------------ */

enum {
    VW_INFO_SAVE_SIZE = 1,     /* uint16: 20, the save block's size */
    VW_INFO_2 = 2,             /* uint16: 1368 */
    VW_INFO_3 = 3,             /* uint16: 0 */
    VW_INFO_4 = 4,             /* uint16: 400 */
    VW_INFO_ID_TABLE_SIZE = 5, /* uint16: 440, the size of VwSmdId */
    VW_INFO_FILE_ID_COUNT = 6, /* uint16: 1 */
    VW_INFO_FILE_IDS = 7,      /* one uint16 per file id: 1200 */
    VW_INFO_BUILD_DATE = 8,    /* "Oct 12 1995" and its NUL, 12 bytes */
    VW_INFO_BUILD_TIME = 9,    /* "17:03:19" and its NUL, 9 bytes */
    VW_INFO_10 = 10,           /* uint16: 0 */
    VW_INFO_11 = 11,           /* uint16: 0 */
    VW_INFO_BYTE_ORDER = 12,   /* uint32: 0x12345678 */
    VW_INFO_FIRST = 1,
    VW_INFO_LAST = 12
};

/* ------------------------------------------------------------------------ */
/* Results of the routines                                                   */
/* ------------------------------------------------------------------------ */

/* What the stream routines and VwGetInfo return; beside each routine below
 * is when it returns which. Values that two names share mean the same to
 * the caller of either routine: 0 is success everywhere. */
enum {
    VW_OPEN_OK = 0,              /* VwStreamOpen: opened */
    VW_OPEN_REFUSED = -1,        /* VwStreamOpen: the file cannot be read */
    VW_OPEN_EMPTY = -3,          /* VwStreamOpen: the data area is empty */
    VW_READ_STOPPED = 0,         /* VwStreamRead: the host asked to stop after a record */
    VW_READ_DONE = 1,            /* VwStreamRead: no record is left to deliver */
    VW_READ_REFUSED = -1,        /* VwStreamRead: a position before the data start, or
                                    a refused open */
    VW_SEEK_OK = 0,              /* VwStreamSeek: the stream stands at the save position */
    VW_SEEK_FAILED = -1,         /* VwStreamSeek: the host's seek failed */
    VW_READ_RECORD_OK = 0,       /* VwStreamReadRecord: the record was read */
    VW_READ_RECORD_REFUSED = -1, /* VwStreamReadRecord: the open refused the file */
    VW_INFO_ANSWERED = 1,        /* VwGetInfo: the answer was written */
    VW_INFO_UNKNOWN = 0          /* VwGetInfo: no such query; nothing written */
};

/* ------------------------------------------------------------------------ */
/* Exported data                                                             */
/* ------------------------------------------------------------------------ */

/* Entry 0: file id 1200, format code 122, "Smart DataBase"; entries 1 to 9
 * are zero. Never written. */
SMD_API extern const IdEntry VwSmdId[SMD_ID_ENTRIES];
/* Holds 0; nothing in the library reads it. */
SMD_API extern const uint32_t _lib_version;

/* ------------------------------------------------------------------------ */
/* The routine table's routines                                              */
/* ------------------------------------------------------------------------ */

/* Fills slots 0 to 17 (15 and 16 null) and, when the low 16 bits of
 * hostVersion are 19 or more, slot 18; below that slot 18 is not written. */
SMD_API void VwGetRtns(VwRtn *table, uint32_t hostVersion);

/* Results: VW_OPEN_OK (0) opened; VW_OPEN_EMPTY (-3) the data area is
 * empty (EM_DATA_END was sent); VW_OPEN_REFUSED (-1) the file cannot be read
 * (more than 50 fields, a data-start offset at or above 0x8000, or a record
 * count or data start that could not be read whole): no output routine was
 * called, and the refusal sticks to the instance (see VwStreamRead).
 * hostArg2 and hostArg3 are not used. */
SMD_API int32_t VwStreamOpen(CharStream *stream, uint32_t hostArg2, uint32_t hostArg3,
                             FileInfo *info, SmdProc *proc);
/* Sends SOSectionKind(2), SOColumnsBegin, one SOColumnDesc per column,
 * SOColumnsEnd, SODateOrigin(2415020, 0). The stream's position is kept.
 * Returns 0. */
SMD_API int32_t VwStreamSection(CharStream *stream, SmdProc *proc);
/* Results: VW_READ_DONE (1) every record delivered, or the block chain
 * ended early (a block header cut by the end of the file, or a next block
 * that does not lie past the one before it), or the data area is empty
 * (EM_DATA_END sent); VW_READ_STOPPED (0) the host asked to stop after a
 * record; VW_READ_REFUSED (-1) the current position lies before the data
 * start, positions compared as unsigned offsets, or the open refused the
 * file, whatever position was restored since (EM_DATA_END sent). */
SMD_API int32_t VwStreamRead(CharStream *stream, SmdProc *proc);
/* Stores the stream's position as the save position. Returns 0. */
SMD_API int32_t VwStreamTell(CharStream *stream, SmdProc *proc);
/* Moves the stream to the save position: VW_SEEK_OK (0), or VW_SEEK_FAILED
 * (-1) when the host's seek failed. */
SMD_API int32_t VwStreamSeek(CharStream *stream, SmdProc *proc);
/* query: low 16 bits. VW_INFO_ANSWERED (1) and the answer written for
 * queries 1 to 12; VW_INFO_UNKNOWN (0) and nothing written otherwise. The
 * instance record is not used. */
SMD_API int32_t VwGetInfo(void *dest, uint32_t query, SmdProc *proc);
/* Copy the 20-byte save block out of / into the instance record. */
SMD_API void VwGetData(void *dest, SmdProc *proc);
SMD_API void VwSetData(const void *src, SmdProc *proc);
/* Wraps file in a new stream (*stream is NULL when out of memory) and resets
 * all 65 output slots to SODummy. */
SMD_API void VwLocalUp(BlockFile *file, CharStream **stream, SmdProc *proc);
/* Frees the stream and gives back the block file it wrapped, still open. */
SMD_API void VwLocalDown(CharStream *stream, BlockFile **file, SmdProc *proc);
/* An uncleared instance record, or NULL when out of memory. */
SMD_API SmdProc *VwAllocProc(void);
/* NULL is ignored. */
SMD_API void VwFreeProc(SmdProc *proc);
/* The two words come back as the last two arguments of every output call. */
SMD_API void VwSetUser(uint32_t user1, uint32_t user2, SmdProc *proc);
/* id: low 16 bits, signed; ids outside 1 to 65 are ignored; NULL installs
 * SODummy. */
SMD_API void VwSetSoRtn(int32_t id, SoRtn routine, SmdProc *proc);
/* Does nothing. */
SMD_API void VwStreamClose(CharStream *stream, SmdProc *proc);
/* Reads the one record whose body starts at recPos (a position from an
 * earlier EM_RECORD_END) and sends its end mark. Returns VW_READ_RECORD_OK
 * (0); after a refused open it reads and sends nothing and returns
 * VW_READ_RECORD_REFUSED (-1). */
SMD_API int32_t VwStreamReadRecord(CharStream *stream, uint32_t recPos, SmdProc *proc);
/* Ignore their arguments and do nothing. */
SMD_API void VwDoSpecial(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
SMD_API void VwGetSectionData(uintptr_t, uintptr_t);
SMD_API void VwSetSectionData(uintptr_t, uintptr_t);
/* size bytes, all zero, or NULL when out of memory. Free with free(). */
SMD_API void *SUAlloc(uint32_t size, uintptr_t ignored);

/* ------------------------------------------------------------------------ */
/* Block file wrappers                                                       */
/* ------------------------------------------------------------------------ */

#define VW_BLOCK_OPEN_FAILED ((BlockFile *)(intptr_t)-1)
#define VW_CHAR_OPEN_FAILED ((CharStream *)(intptr_t)-1)
#define VW_TELL_FAILED 0xFFFFFFFFu

/* Opens name through parent's Open: first as OPEN_PATH, then, if that fails,
 * its base name (after the last '/', '\\' or ':') as OPEN_SIBLING beside
 * parent. An empty name, a failure of both, or a base name longer than 255
 * characters gives VW_BLOCK_OPEN_FAILED. */
SMD_API BlockFile *VwBlockOpen(BlockFile *parent, const char *name, uint32_t ignored);
/* Closes the handle; always 0. */
SMD_API int32_t VwBlockClose(BlockFile *file);
/* size and *count: low 16 bits. *count is 0 when the host's Read fails
 * without setting its count. 0, or -1 when Read fails. */
SMD_API int32_t VwBlockRead(BlockFile *file, void *dest, uint32_t size, uint16_t *count);
/* Note the order: offset, then whence (low 16 bits). 0 or -1. */
SMD_API int32_t VwBlockSeek(BlockFile *file, int32_t offset, uint32_t whence);
/* The position, or VW_TELL_FAILED. */
SMD_API uint32_t VwBlockTell(BlockFile *file);

/* ------------------------------------------------------------------------ */
/* The character stream                                                      */
/* ------------------------------------------------------------------------ */

/* A new stream at position 0 over file, or NULL when out of memory. */
SMD_API CharStream *VwBlockToChar(BlockFile *file);
/* Frees the stream and returns its block file, still open. */
SMD_API BlockFile *VwCharToBlock(CharStream *stream);
/* A new stream over a file related to stream's (see VwBlockOpen), or
 * VW_CHAR_OPEN_FAILED. */
SMD_API CharStream *VwCharBlockOpen(CharStream *stream, const char *name, uint32_t value);
/* Frees the stream and closes its file; always 0. */
SMD_API int32_t VwCharBlockClose(CharStream *stream);
/* The position of the next byte. Makes no host call. */
SMD_API uint32_t VwCharTell(CharStream *stream);
/* whence (low 16 bits, signed): 0 start, 1 current, 2 end, other values as
 * 0. A seek inside the buffered window makes no host call. 0 or -1. */
SMD_API int32_t VwCharSeek(CharStream *stream, int32_t offset, int32_t whence);
/* Refills the buffer: the next byte as 0 to 255, or -1 at the end of data.
 * Call only when the buffer is used up. */
SMD_API int32_t vxfilbuf(CharStream *stream);

/* ------------------------------------------------------------------------ */
/* Reader helpers                                                            */
/* ------------------------------------------------------------------------ */

SMD_API void SetUpCellWidths(SmdProc *proc);
SMD_API void read_string(int32_t fieldNo, SmdProc *proc);
SMD_API void get_double(unsigned char *dest, SmdProc *proc);
SMD_API int32_t read_double(SmdProc *proc);
SMD_API int32_t read_date(SmdProc *proc);
SMD_API int32_t read_time(SmdProc *proc);

#ifdef __cplusplus
}
#endif

#endif /* SMDFILTER_H */
