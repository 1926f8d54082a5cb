// SPDX-License-Identifier: MIT
// --on-error rows --reject DIR: the rows of one file that the database
// refused, set aside in two files that appear whole when the file's load
// ends, and only when a row was refused:
//
//   DIR/NAME.reject.csv  the refused rows with a header of the table's
//                        column names, each value as it would have been
//                        loaded (ISO dates and times of DATE and TIME
//                        columns, whole numbers of BIGINT columns, hex of
//                        raw ones); a null is an empty field, an empty text
//                        "" (smdcat's CSV)
//   DIR/NAME.reject.log  per refused row: "record N: " and the database's
//                        message, one line
//
// NAME is the input's base name without its extension (as -o names files).
// Without a directory the rows are only counted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sink.h"

namespace smdcat {

class OutputFile;
class OutputBuffer;

class RejectedRows {
  public:
    // dir empty: count only.
    RejectedRows(std::string dir, const std::string& input);
    ~RejectedRows();
    RejectedRows(const RejectedRows&) = delete;
    RejectedRows& operator=(const RejectedRows&) = delete;

    // The columns as the table has them, and how each 8-byte cell is loaded.
    void begin(std::vector<std::string> names, std::vector<smdquery::SqlType> types,
               uint32_t origin);
    // One refused row: its record number (1-based), its cells, the database's
    // message. False when the reject files cannot be written (error()).
    bool add(uint64_t record, std::span<const Cell> cells, std::string_view message);
    // The same for a row kept as a line of PostgreSQL's text COPY, whose
    // fields are the values as loaded.
    bool addCopyLine(uint64_t record, std::string_view line, std::string_view message);
    // The same for a row as the texts of its values (nothing: a null).
    bool addFields(uint64_t record, std::span<const std::optional<std::string>> fields,
                   std::string_view message);
    // Writes the files out (when a row was refused). False, with error().
    bool commit();
    // Removes the files that commit() wrote, when the load they belong to
    // could not commit after all (a deferred constraint): no rows were set
    // aside from a load that did not happen.
    void withdraw();

    uint64_t count() const { return count_; }
    const std::string& error() const { return error_; }

  private:
    bool open();
    bool ready();  // the files are open, or nothing is to be written
    std::string_view asAdded(std::string_view text, size_t field) const;

    std::string dir_, base_;
    std::vector<std::string> names_;
    std::vector<smdquery::SqlType> types_;
    uint32_t origin_ = 0;
    uint64_t count_ = 0;
    std::string error_;
    std::unique_ptr<OutputFile> csv_, log_;
    std::vector<std::string> written_;  // the files that commit() made
    std::unique_ptr<OutputBuffer> csvOut_, logOut_;
};

}  // namespace smdcat
