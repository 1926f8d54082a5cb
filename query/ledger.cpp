// SPDX-License-Identifier: MIT
#include "ledger.h"

#include <sys/stat.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

#include "names.h"

namespace smdquery::ledger {

// Builds the ledger's SQL for both dialects, derives the advisory lock keys, decides what becomes
// of a file and hashes a table's content. The path of a load is planBefore with the looked-up row
// and a fresh stamp, then ContentHash fed with columns and rows during the reading, then
// outcomeAfter with its hex(). Table and column names are pasted into the statements as given, so
// they must arrive quoted, while values travel as numbered parameters.
std::string createSql(Dialect dialect, std::string_view ledger) {
    const bool pg = dialect == Dialect::Postgres;
    std::string sql = "CREATE TABLE IF NOT EXISTS ";
    sql += ledger;
    sql +=
        " (target TEXT NOT NULL, file TEXT NOT NULL, size BIGINT NOT NULL, "
        "mtime_ns BIGINT NOT NULL, content_hash TEXT NOT NULL, rows BIGINT NOT NULL, ";
    sql += pg ? "loaded_at TIMESTAMPTZ NOT NULL" : "loaded_at TEXT NOT NULL";
    sql += ", PRIMARY KEY (target, file))";
    return sql;
}

namespace {

// The ledger's row of target $1 and file $2 (" WHERE ..."). A ledger that
// an older smdcat kept in SQLite may have a file under two spellings of its
// table: the later load is the one that counts.
std::string rowOfFile(Dialect dialect) {
    // The primary key already holds PostgreSQL to one row; under NOCASE several SQLite rows can
    // match, hence the LIMIT 1.
    return dialect == Dialect::Postgres
               ? " WHERE target = $1 AND file = $2"
               : " WHERE target = $1 COLLATE NOCASE AND file = $2 ORDER BY loaded_at DESC LIMIT 1";
}

}  // namespace

std::string lookupSql(Dialect dialect, std::string_view ledger) {
    std::string sql = "SELECT size, mtime_ns, content_hash, rows FROM ";
    sql += ledger;
    sql += rowOfFile(dialect);
    return sql;
}

std::string recordSql(Dialect dialect, std::string_view ledger) {
    // SQLite reads $1 to $6 as parameters 1 to 6, since each first comes in
    // that order.
    std::string sql = "INSERT INTO ";
    sql += ledger;
    sql += " (target, file, size, mtime_ns, content_hash, rows, loaded_at) VALUES (";
    if (dialect == Dialect::Postgres) {
        sql += "$1";
    } else {
        // Takes over the spelling already stored, since ON CONFLICT compares the target exactly:
        // with Legacy recorded, a load into LEGACY updates that row instead of adding a second
        // one.
        sql += "coalesce((SELECT target FROM ";
        sql += ledger;
        sql += rowOfFile(dialect) + "), $1)";
    }
    sql += ", $2, $3, $4, $5, $6, ";
    sql += dialect == Dialect::Postgres ? "now()" : "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
    sql +=
        ") ON CONFLICT (target, file) DO UPDATE SET size = excluded.size, "
        "mtime_ns = excluded.mtime_ns, content_hash = excluded.content_hash, "
        "rows = excluded.rows, loaded_at = excluded.loaded_at";
    return sql;
}

std::string deleteSourceRowsSql(std::string_view table, std::string_view sourceColumn) {
    std::string sql = "DELETE FROM ";
    sql += table;
    sql += " WHERE ";
    sql += sourceColumn;
    sql += " = $1";
    return sql;
}

namespace {

int32_t key32(std::string_view a, std::string_view b) {
    // The two texts with their lengths, so that ("ab", "c") and ("a", "bc") differ.
    XXH32_state_t state;
    // Loaders exclude each other only while they compute equal keys, so the seed and the order of
    // the updates must be the same in all of them.
    XXH32_reset(&state, 0x736d6463);
    const uint64_t sizes[2] = {a.size(), b.size()};
    XXH32_update(&state, sizes, sizeof sizes);
    XXH32_update(&state, a.data(), a.size());
    XXH32_update(&state, b.data(), b.size());
    // The lock function takes signed int4 values; the bits stay, so a digest of 0xFFFFFFFF is
    // passed as -1.
    return static_cast<int32_t>(XXH32_digest(&state));
}

}  // namespace

LockKeys lockKeys(std::string_view ledger, std::string_view target, std::string_view file) {
    return {key32(ledger, target), key32(target, file)};
}

// The fixed word stands where lockKeys hashes the ledger's name, and the second key is always 0,
// so one table name gives one lock whatever the file.
LockKeys tableLockKeys(std::string_view qualified) { return {key32("table", qualified), 0}; }

std::optional<Stamp> stampOf(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return std::nullopt;
    Stamp stamp;
    stamp.size = static_cast<uint64_t>(st.st_size);
    // Widened before the multiplication so that it is done in 64 bits: 2 s and 5 ns give
    // 2000000005.
    stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

Plan planBefore(const std::optional<Entry>& entry, const Stamp& now) {
    if (!entry) return Plan::Load;
    if (entry->stamp.size == now.size && entry->stamp.mtimeNs == now.mtimeNs) return Plan::Skip;
    return Plan::LoadAndCompare;
}

Outcome outcomeAfter(const std::optional<Entry>& entry, std::string_view contentHash,
                     bool reloadChanged) {
    if (!entry) return Outcome::Commit;
    // Tested before reloadChanged, so a file with a new time but the same content is not loaded
    // again even when reloading is on.
    if (entry->contentHash == contentHash) return Outcome::Same;
    return reloadChanged ? Outcome::Commit : Outcome::Changed;
}

std::string changedMessage(std::string_view target, std::string_view hint) {
    std::string text = "changed since it was loaded into ";
    text += target;
    text += " (its content is not what was loaded); ";
    text += hint;
    text += " loads it again in place of its old rows";
    return text;
}

// ContentHash ------------------------------------------------------------------

struct ContentHash::State {
    XXH3_state_t xxh;
};

namespace {

constexpr size_t kPendingBytes = 1 << 16;

void putU64(std::string& out, uint64_t v) {
    char bytes[8];
    // Shifting puts the low byte first on any machine, so the hash does not depend on byte order:
    // 258 is stored as 02 01 and six zero bytes.
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
    out.append(bytes, 8);
}

void putText(std::string& out, std::string_view s) {
    // The length in front marks where the text ends; without it "ab", "c" and "a", "bc" would hash
    // alike.
    putU64(out, s.size());
    out.append(s);
}

}  // namespace

ContentHash::ContentHash() : state_(new State) { XXH3_128bits_reset(&state_->xxh); }

ContentHash::~ContentHash() { delete state_; }

void ContentHash::flush() {
    XXH3_128bits_update(&state_->xxh, pending_.data(), pending_.size());
    pending_.clear();
}

void ContentHash::addColumn(std::string_view name, int kind) {
    putText(pending_, name);
    pending_ += static_cast<char>(kind);
}

void ContentHash::addRow(std::span<const Cell> cells) {
    putU64(pending_, cells.size());
    for (const Cell& cell : cells) {
        // The type byte keeps cells apart that have no bytes of their own: an empty text adds its
        // type and a zero length, a cell that is neither Text nor Raw8 its type alone.
        pending_ += static_cast<char>(cell.type);
        if (cell.type == CellType::Text) {
            putText(pending_, cell.text);
        } else if (cell.type == CellType::Raw8) {
            pending_.append(reinterpret_cast<const char*>(cell.raw.data()), cell.raw.size());
        }
    }
    // Checked once a row, so pending_ can pass 64 KiB by up to one row.
    if (pending_.size() >= kPendingBytes) flush();
}

std::string ContentHash::hex() const {
    XXH3_state_t copy;
    // Finishes on a copy together with the pending bytes, so the object stays unchanged and can
    // take more rows afterwards.
    XXH3_copyState(&copy, &state_->xxh);
    XXH3_128bits_update(&copy, pending_.data(), pending_.size());
    const XXH128_hash_t h = XXH3_128bits_digest(&copy);
    std::string out;
    for (const uint64_t part : {h.high64, h.low64}) {
        for (int shift = 60; shift >= 0; shift -= 4) out += kHexDigits[(part >> shift) & 0xF];
    }
    return out;
}

}  // namespace smdquery::ledger
