// SPDX-License-Identifier: MIT
// The face the filter shows the host: the routine table, the instance
// record's life, the output routine slots, information queries and the
// position save.
#include "filter/vs_smd.h"

#include <cstdlib>
#include <cstring>

extern "C" {

// VwGetInfo reports this table's size in bytes but answers the id count with a literal 1 and gives
// only the first id, so a further entry needs changes there too.
const IdEntry VwSmdId[SMD_ID_ENTRIES] = {
    {SMD_FILE_ID, SMD_FORMAT_CODE, SMD_FORMAT_NAME},
};

const uint32_t _lib_version = 0;

SMD_API int32_t SODummy(uint32_t first, uint32_t, uint32_t, uint32_t) {
    return static_cast<int32_t>(first);
}

// The host's table needs room for every entry up to RTN_STREAM_READ_RECORD; entries 15 and 16 are
// set to null.
SMD_API void VwGetRtns(VwRtn *table, uint32_t hostVersion) {
    table[RTN_STREAM_OPEN] = reinterpret_cast<VwRtn>(&VwStreamOpen);
    table[RTN_STREAM_SECTION] = reinterpret_cast<VwRtn>(&VwStreamSection);
    table[RTN_STREAM_READ] = reinterpret_cast<VwRtn>(&VwStreamRead);
    table[RTN_STREAM_TELL] = reinterpret_cast<VwRtn>(&VwStreamTell);
    table[RTN_STREAM_SEEK] = reinterpret_cast<VwRtn>(&VwStreamSeek);
    table[RTN_GET_INFO] = reinterpret_cast<VwRtn>(&VwGetInfo);
    table[RTN_GET_DATA] = reinterpret_cast<VwRtn>(&VwGetData);
    table[RTN_SET_DATA] = reinterpret_cast<VwRtn>(&VwSetData);
    table[RTN_LOCAL_UP] = reinterpret_cast<VwRtn>(&VwLocalUp);
    table[RTN_LOCAL_DOWN] = reinterpret_cast<VwRtn>(&VwLocalDown);
    table[RTN_ALLOC_PROC] = reinterpret_cast<VwRtn>(&VwAllocProc);
    table[RTN_FREE_PROC] = reinterpret_cast<VwRtn>(&VwFreeProc);
    table[RTN_SET_USER] = reinterpret_cast<VwRtn>(&VwSetUser);
    table[RTN_SET_SO_RTN] = reinterpret_cast<VwRtn>(&VwSetSoRtn);
    table[RTN_STREAM_CLOSE] = reinterpret_cast<VwRtn>(&VwStreamClose);
    table[15] = nullptr;
    table[16] = nullptr;
    table[RTN_STREAM_READ_RECORD] = reinterpret_cast<VwRtn>(&VwStreamReadRecord);
    // Only the low 16 bits of the version count. For a host below the minimum the entry is not
    // written at all, so it keeps whatever the host had there.
    if ((hostVersion & 0xFFFFu) >= RTN_DO_SPECIAL_MIN_HOST) {
        table[RTN_DO_SPECIAL] = reinterpret_cast<VwRtn>(&VwDoSpecial);
    }
}

// The record comes uninitialised, or null when memory runs out. VwSetUser and VwLocalUp must fill
// in the user words and the output slots before they are used.
SMD_API SmdProc *VwAllocProc(void) { return static_cast<SmdProc *>(std::malloc(sizeof(SmdProc))); }

SMD_API void VwFreeProc(SmdProc *proc) { std::free(proc); }

// The two words are stored without being interpreted. A host can carry a 64-bit pointer in them,
// low half first, as the benchmarks' readDocument does.
SMD_API void VwSetUser(uint32_t user1, uint32_t user2, SmdProc *proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

SMD_API void VwSetSoRtn(int32_t id, SoRtn routine, SmdProc *proc) {
    if (routine == nullptr) routine = reinterpret_cast<SoRtn>(&SODummy);
    // The id is cut to 16 bits before the range check, so 0x10003 is treated as 3. Ids outside the
    // range are ignored without a report; id n lives in outputs[n - 1].
    int16_t slotId = static_cast<int16_t>(id);
    if (slotId < SO_ID_MIN || slotId > SO_ID_MAX) return;
    proc->outputs[slotId - 1] = routine;
}

SMD_API void VwStreamClose(CharStream *, SmdProc *) {}

SMD_API void VwDoSpecial(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}

SMD_API void VwGetSectionData(uintptr_t, uintptr_t) {}

SMD_API void VwSetSectionData(uintptr_t, uintptr_t) {}

// Returns zeroed memory, or null when the allocation fails; the second argument is ignored.
SMD_API void *SUAlloc(uint32_t size, uintptr_t) {
    void *block = std::malloc(size);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

SMD_API void VwLocalUp(BlockFile *file, CharStream **stream, SmdProc *proc) {
    *stream = VwBlockToChar(file);
    // Drops any routines set earlier, and does so whether or not a stream was obtained.
    for (SoRtn &slot : proc->outputs) slot = reinterpret_cast<SoRtn>(&SODummy);
}

SMD_API void VwLocalDown(CharStream *stream, BlockFile **file, SmdProc *) {
    *file = VwCharToBlock(stream);
}

// The position goes into the record, where VwStreamSeek finds it; the return value is 0 whatever
// VwCharTell gave.
SMD_API int32_t VwStreamTell(CharStream *stream, SmdProc *proc) {
    proc->savePos = VwCharTell(stream);
    return 0;
}

SMD_API int32_t VwStreamSeek(CharStream *stream, SmdProc *proc) {
    const bool moved = VwCharSeek(stream, static_cast<int32_t>(proc->savePos), 0) == 0;
    return moved ? VW_SEEK_OK : VW_SEEK_FAILED;
}

// Copies the first sizeof(SmdSave) bytes of the record, so the saved fields must stay at the front
// of SmdProc in the layout of SmdSave. The destination needs the size that VW_INFO_SAVE_SIZE
// reports.
SMD_API void VwGetData(void *dest, SmdProc *proc) { std::memcpy(dest, proc, sizeof(SmdSave)); }

SMD_API void VwSetData(const void *src, SmdProc *proc) {
    std::memcpy(proc, src, sizeof(SmdSave));
    // Set after the copy, so that the restored bytes cannot overwrite the flag.
    proc->positionSet = 1;
}

}  // extern "C"

namespace {

// Fixed texts rather than __DATE__ and __TIME__, so every build gives the same answers.
constexpr char kBuildDate[] = "Oct 12 1995";
constexpr char kBuildTime[] = "17:03:19";
constexpr uint32_t kByteOrderWord = 0x12345678u;

// memcpy lets dest have any alignment. Just two bytes are written, in the machine's own byte
// order.
void put16(void *dest, uint16_t value) { std::memcpy(dest, &value, sizeof value); }

}  // namespace

// The space needed at dest depends on the query: 2 bytes for most, 4 for the byte order word, 12
// and 9 for the date and time with their final null. An unknown query leaves dest untouched.
extern "C" SMD_API int32_t VwGetInfo(void *dest, uint32_t query, SmdProc *) {
    switch (query & 0xFFFFu) {
        case VW_INFO_SAVE_SIZE:
            put16(dest, sizeof(SmdSave));
            break;
        case VW_INFO_2:
            put16(dest, 1368);
            break;
        case VW_INFO_3:
            put16(dest, 0);
            break;
        case VW_INFO_4:
            put16(dest, 400);
            break;
        case VW_INFO_ID_TABLE_SIZE:
            put16(dest, sizeof VwSmdId);
            break;
        case VW_INFO_FILE_ID_COUNT:
            put16(dest, 1);
            break;
        case VW_INFO_FILE_IDS:
            put16(dest, VwSmdId[0].fileId);
            break;
        case VW_INFO_BUILD_DATE:
            std::memcpy(dest, kBuildDate, sizeof kBuildDate);
            break;
        case VW_INFO_BUILD_TIME:
            std::memcpy(dest, kBuildTime, sizeof kBuildTime);
            break;
        case VW_INFO_10:
            put16(dest, 0);
            break;
        case VW_INFO_11:
            put16(dest, 0);
            break;
        case VW_INFO_BYTE_ORDER:
            // Copied as it lies in memory, so the bytes show the order: 78 56 34 12 on a
            // little-endian machine.
            std::memcpy(dest, &kByteOrderWord, sizeof kByteOrderWord);
            break;
        default:
            return VW_INFO_UNKNOWN;
    }
    return VW_INFO_ANSWERED;
}
