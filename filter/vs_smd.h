// SPDX-License-Identifier: MIT
// The instance record of one document and the calls out to the host's
// output routines.
#pragma once

#include <cstdint>

#include "format/smd_format.h"
#include "io/char_stream.h"
#include "smdfilter.h"

struct SmdField {
    uint8_t type;     // field type from the column descriptor
    int16_t width;    // field width from the column descriptor
    uint16_t isNull;  // 1 when the current record's status byte marks the field empty
};

// All state of one document. Members are set by the routine named beside
// them before they are read; VwAllocProc does not clear the record.
struct SmdProc {
    // The save block: copied whole by VwGetData / VwSetData.
    uint32_t savePos;       // VwStreamOpen (data start), VwStreamTell
    uint32_t recFieldsPos;  // VwStreamReadRecord: first value of the current record
    uint16_t recNumber;     // VwStreamOpen (0), VwStreamReadRecord (+1 per record)
    uint16_t unused;
    uint32_t nextRecPos;  // VwStreamOpen, VwStreamReadRecord: block after the current record's
    uint32_t curRecPos;   // VwStreamOpen, VwStreamReadRecord: body of the record to read next

    char text[smd::format::kTextMaxChars + 1];  // read_string: the text being delivered
    CharStream *stream;                         // every document routine stores its stream argument

    // Header values, set by VwStreamOpen.
    uint16_t recordCount;
    int16_t dataStart;
    uint16_t fixedWidth;
    int16_t fieldCount;  // at most kMaxFields once an open has succeeded

    int16_t stopFlag;    // VwStreamReadRecord: low 16 bits of the host's end mark answer
    uint16_t inRead;     // 1 while VwStreamRead drives the reading
    int16_t fieldIndex;  // field whose value is delivered next
    SmdField fields[smd::format::kMaxFields];  // SetUpCellWidths: type, width; isNull per record

    SoRtn outputs[SO_SLOT_COUNT];  // VwLocalUp (all SODummy), VwSetSoRtn; index id - 1
    uint32_t user1;                // VwSetUser
    uint32_t user2;

    uint16_t dataAreaEmpty;  // VwStreamOpen: 1 when it found no byte at the data start
    uint16_t openRefused;    // VwStreamOpen: 1 when the file cannot be read as a table
    uint16_t positionSet;    // VwStreamOpen (0 after an empty data area), VwSetData (1):
                             // curRecPos holds a position
};

static_assert(offsetof(SmdProc, savePos) == offsetof(SmdSave, savePos));
static_assert(offsetof(SmdProc, recFieldsPos) == offsetof(SmdSave, recFieldsPos));
static_assert(offsetof(SmdProc, recNumber) == offsetof(SmdSave, recNumber));
static_assert(offsetof(SmdProc, nextRecPos) == offsetof(SmdSave, nextRecPos));
static_assert(offsetof(SmdProc, curRecPos) == offsetof(SmdSave, curRecPos));

namespace smd {

// The fields that the field table holds for this document: never more than
// its entries, none for a negative count.
inline int tableFieldCount(const SmdProc *proc) noexcept {
    int n = proc->fieldCount;
    if (n < 0) return 0;
    return n > format::kMaxFields ? format::kMaxFields : n;
}

inline SoRtn outputSlot(const SmdProc *proc, int id) noexcept { return proc->outputs[id - 1]; }

inline bool isDummy(SoRtn routine) noexcept { return routine == reinterpret_cast<SoRtn>(&SODummy); }

// SODummy has the end mark's own type, so this slot is always called.
inline int32_t sendEndMark(const SmdProc *proc, uint32_t kind, uint32_t value) noexcept {
    auto routine = reinterpret_cast<SOEndMarkRtn>(outputSlot(proc, SO_END_MARK));
    return routine(kind, value, proc->user1, proc->user2);
}

// The other slots are skipped while they hold SODummy: the dummy has no
// effect and its answer would be ignored, and calling it through another
// routine type would not be defined behaviour.
template <typename Routine, typename... Args>
inline void sendOutput(const SmdProc *proc, int id, Args... args) noexcept {
    SoRtn routine = outputSlot(proc, id);
    if (!isDummy(routine)) reinterpret_cast<Routine>(routine)(args..., proc->user1, proc->user2);
}

inline void sendCellValue(const SmdProc *proc, const void *value) noexcept {
    sendOutput<SOCellValueRtn>(proc, SO_CELL_VALUE, value);
}

inline void sendColumnsBegin(const SmdProc *proc) noexcept {
    sendOutput<SOColumnsBeginRtn>(proc, SO_COLUMNS_BEGIN);
}

inline void sendColumnDesc(const SmdProc *proc, const ColumnDesc *desc) noexcept {
    sendOutput<SOColumnDescRtn>(proc, SO_COLUMN_DESC, desc);
}

inline void sendColumnsEnd(const SmdProc *proc) noexcept {
    sendOutput<SOColumnsEndRtn>(proc, SO_COLUMNS_END);
}

inline void sendSectionKind(const SmdProc *proc, uint32_t kind) noexcept {
    sendOutput<SOSectionKindRtn>(proc, SO_SECTION_KIND, kind);
}

inline void sendDateOrigin(const SmdProc *proc, uint32_t dayNumber, uint32_t flags) noexcept {
    sendOutput<SODateOriginRtn>(proc, SO_DATE_ORIGIN, dayNumber, flags);
}

}  // namespace smd
