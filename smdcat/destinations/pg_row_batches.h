// SPDX-License-Identifier: MIT
// --on-error rows into PostgreSQL: the rows of a file go in batches of at
// most kBatchBytes, each one COPY inside the savepoint smdcat_rows, streamed
// in pieces as the plain load streams its one COPY. A batch that the server
// takes is kept (RELEASE SAVEPOINT, and a new one for the next batch, sent
// with the next COPY as one command); a batch that it refuses for a row
// (a data error, a broken CHECK, NOT NULL, UNIQUE or foreign key, a
// trigger's exception) is undone (ROLLBACK TO SAVEPOINT, with the next
// COPY) and sent again in parts as row_batch.h says, down to the rows that
// it refuses, which are set aside. Any other failure (a lost connection, a
// full disk, a lock timeout, an interruption) fails the file.
//
// The statement that makes the savepoint and starts the first COPY is the
// sink's (kSavepoint before its COPY, in its command); after the last
// batch the transaction is back in the savepoint, whose rows the sink's
// COMMIT keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "destinations/pg_connection.h"
#include "destinations/row_batch.h"

namespace smdcat {

class PostgresRowBatches {
  public:
    // Sets a refused row aside: its record number, its bytes as sent, the
    // server's reason. False (with its own message) when it cannot.
    using SetAside =
        std::function<bool(uint64_t record, std::string_view row, const std::string& reason)>;

    // copy: the COPY statement; binary: its data has the binary format's
    // header and trailer; table: the table's name as the server's messages
    // give it (without its schema).
    PostgresRowBatches(PostgresConnection& db, std::string copy, bool binary, std::string table,
                       SetAside setAside);

    static constexpr const char* kSavepoint = "SAVEPOINT smdcat_rows";
    static constexpr size_t kBatchBytes = 2 << 20;
    static constexpr size_t kPieceBytes = 1 << 16;
    static constexpr size_t kFirstPieceBytes = 1 << 13;

    // The sink's command started the first COPY.
    void copyStarted();

    // A row is appended to rowBytes(), then added(); false once the load
    // has failed (error()).
    std::string& rowBytes() { return batch_.bytes(); }
    bool added(uint64_t record);
    // The rows so far go in (or aside) before a row that the sink sets
    // aside itself.
    bool flush() { return endBatch(); }
    // After the last row: every row is in or set aside, and no COPY runs.
    bool end();
    // The COPY that runs (if one does) ended with a failure, for a rollback.
    void abandon();

    const std::string& error() const { return error_; }

  private:
    bool startCopy();
    bool put(std::string_view bytes);
    std::optional<Refusal> endCopy(bool sent);
    std::optional<Refusal> refusalOf(const std::vector<PostgresResult>& results);
    bool endBatch();
    std::optional<Refusal> sendRows(size_t from, size_t to);
    bool fail(std::string message);
    bool failed() const { return !error_.empty(); }

    PostgresConnection& db_;
    const std::string copy_;
    const bool binary_;
    const std::string table_;
    const SetAside setAside_;
    RowBatch batch_;
    size_t sent_ = 0;       // bytes of the batch put to its COPY
    bool copying_ = false;  // a COPY takes rows
    bool refused_ = false;  // the server ended the batch's COPY before its end
    // What the next COPY needs first: the savepoint renewed after rows that
    // went in, or undone after a refused send.
    std::string before_;
    std::string error_;
};

}  // namespace smdcat
