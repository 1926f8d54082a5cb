// SPDX-License-Identifier: MIT
#include "destinations/rejects.h"

#include <fmt/format.h>

#include <cstring>
#include <filesystem>

#include "destinations/output_file.h"
#include "formats/format_sql.h"
#include "formats/formats.h"
#include "formats/output_buffer.h"
#include "formats/values.h"

namespace smdcat {

namespace {

// One line of the log: control characters would split or hide it.
std::string oneLine(std::string_view message) {
    // Trailing dots and spaces go as well: "value too long. " is logged as "value too long".
    std::string s = values::visible(message);
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}

}  // namespace

// A value of a text COPY line as add() writes the cell it was made of: a
// raw column's bytes in hex without their \x, the special doubles as
// smdcat spells them everywhere.
std::string_view RejectedRows::asAdded(std::string_view text, size_t field) const {
    // A field beyond the known types is treated as text and so left unchanged.
    const smdquery::SqlType type = field < types_.size() ? types_[field] : smdquery::SqlType::Text;
    // Only for raw columns: \x0aff becomes 0aff. A text column returns on the next line, so a text
    // that happens to read NaN or \x0aff keeps its spelling.
    if (type == smdquery::SqlType::Blob && text.substr(0, 2) == "\\x") return text.substr(2);
    if (type == smdquery::SqlType::Text) return text;
    if (text == "NaN") return "nan";
    if (text == "Infinity") return "inf";
    if (text == "-Infinity") return "-inf";
    return text;
}

RejectedRows::RejectedRows(std::string dir, const std::string& input)
    : dir_(std::move(dir)), base_(sqlTableName(input)) {}

RejectedRows::~RejectedRows() {
    // The buffers go before their files are closed.
    csvOut_.reset();
    logOut_.reset();
}

// Only remembered here; the header is written by open(), when the first row is refused, so a load
// without refusals creates no file.
void RejectedRows::begin(std::vector<std::string> names, std::vector<smdquery::SqlType> types,
                         uint32_t origin) {
    names_ = std::move(names);
    types_ = std::move(types);
    origin_ = origin;
}

bool RejectedRows::open() {
    const std::string stem = dir_ + "/" + base_ + ".reject.";
    std::error_code made;
    // A failure here is not reported by itself: creating the file below then fails and gives the
    // reason.
    std::filesystem::create_directories(dir_, made);
    csv_ = OutputFile::create(stem + "csv", &error_);
    // The log is tried only after the CSV succeeded, so error_ holds the reason of the first
    // failure.
    if (csv_) log_ = OutputFile::create(stem + "log", &error_);
    if (!csv_ || !log_) {
        error_ = "cannot write the rejected rows to " + stem + "csv: " + error_;
        return false;
    }
    csvOut_ = std::make_unique<OutputBuffer>(csv_->file());
    logOut_ = std::make_unique<OutputBuffer>(log_->file());
    for (size_t i = 0; i < names_.size(); ++i) {
        if (i > 0) csvOut_->put(',');
        detail::writeCsvText(*csvOut_, names_[i], "");
    }
    csvOut_->put('\n');
    return true;
}

// Counts the row even when nothing is written. False has two meanings, which callers tell apart by
// error_: empty means that rows are only counted (they return true), otherwise the files failed
// (they return false).
bool RejectedRows::ready() {
    ++count_;
    if (dir_.empty() || !error_.empty()) return false;
    return csvOut_ != nullptr || open();
}

bool RejectedRows::addCopyLine(uint64_t record, std::string_view line, std::string_view message) {
    if (!ready()) return error_.empty();
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string text;
    for (size_t field = 0; field < names_.size(); ++field) {
        // A tab inside a value is escaped in this format, so a bare tab always separates fields.
        // Without one, substr() takes the rest of the line as the last field.
        const size_t tab = line.find('\t');
        const std::string_view value = line.substr(0, tab);
        if (field > 0) csvOut_->put(',');
        // Compared before unescaping: a null is the bare \N, while a text of those two characters
        // arrives as \\N and is written as a value. A null leaves nothing between its commas.
        if (value != "\\N") {
            text.clear();
            for (size_t i = 0; i < value.size(); ++i) {
                // A backslash that ends the value has nothing to escape and is kept.
                if (value[i] != '\\' || i + 1 == value.size()) {
                    text += value[i];
                    continue;
                }
                const char e = value[++i];
                text += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
            }
            detail::writeCsvText(*csvOut_, asAdded(text, field), "");
        }
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    csvOut_->put('\n');
    logOut_->write(fmt::format("record {}: {}\n", record, oneLine(message)));
    return true;
}

bool RejectedRows::addFields(uint64_t record, std::span<const std::optional<std::string>> fields,
                             std::string_view message) {
    if (!ready()) return error_.empty();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) csvOut_->put(',');
        if (fields[i]) detail::writeCsvText(*csvOut_, *fields[i], "");
    }
    csvOut_->put('\n');
    logOut_->write(fmt::format("record {}: {}\n", record, oneLine(message)));
    return true;
}

bool RejectedRows::add(uint64_t record, std::span<const Cell> cells, std::string_view message) {
    if (!ready()) return error_.empty();
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) csvOut_->put(',');
        const Cell& c = cells[i];
        const smdquery::SqlType type = i < types_.size() ? types_[i] : smdquery::SqlType::Text;
        char text[values::kMaxValueChars];
        // The comma is already out, so skipping a null leaves an empty field and the later columns
        // stay in place.
        if (c.type == CellType::Null) continue;
        if (c.type == CellType::Text) {
            detail::writeCsvText(*csvOut_, c.text, "");
        } else if (type == smdquery::SqlType::Blob) {
            csvOut_->write({text, values::formatRaw(c.raw, text)});
        } else if (type == smdquery::SqlType::Integer) {
            // Printed through int64_t, so a cell holding 5.0 in a BIGINT column appears as 5.
            csvOut_->write(fmt::format("{}", static_cast<int64_t>(c.number())));
        } else if (const size_t n = isoText(c, type, origin_, text); n > 0) {
            csvOut_->write({text, n});
        } else {
            csvOut_->write({text, values::formatNumber(c.number(), text)});
        }
    }
    csvOut_->put('\n');
    logOut_->write(fmt::format("record {}: {}\n", record, oneLine(message)));
    return true;
}

bool RejectedRows::commit() {
    // An error from any earlier row stops the commit, so incomplete files never take their final
    // names.
    if (!error_.empty()) return false;
    // No row was refused, or no directory was given: success, with nothing written.
    if (!csvOut_) return true;
    for (OutputBuffer* out : {csvOut_.get(), logOut_.get()}) {
        // Flushed while the buffers still exist, so that a write error such as a full disk shows
        // up before either file is committed.
        if (!out->flush()) {
            error_ = "cannot write the rejected rows: " + std::string(std::strerror(out->error()));
            return false;
        }
    }
    // The buffers write to the files' handles, so they go before the files are committed, as in
    // the destructor.
    csvOut_.reset();
    logOut_.reset();
    std::string why;
    const std::string stem = dir_ + "/" + base_ + ".reject.";
    // Both files replace those of an earlier run, or neither does.
    if (!mayReplace(stem + "csv", &why) || !mayReplace(stem + "log", &why) || !csv_->commit(&why)) {
        error_ = "cannot write the rejected rows: " + why;
        return false;
    }
    // Noted at once, so that withdraw() can remove the CSV if the log's commit fails next.
    written_.push_back(stem + "csv");
    if (!log_->commit(&why)) {
        error_ = "cannot write the rejected rows: " + why;
        withdraw();
        return false;
    }
    written_.push_back(stem + "log");
    return true;
}

void RejectedRows::withdraw() {
    for (const std::string& path : written_) {
        // The overload with an error code does not throw, so a file already gone does not keep the
        // other from being removed.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    // Emptied so that a second call does not remove files that a later run has put there.
    written_.clear();
}

}  // namespace smdcat
