// SPDX-License-Identifier: MIT
#include "destinations/dry_run.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "destinations/load_preview.h"
#include "destinations/output_dir.h"
#include "destinations/output_file.h"
#include "formats/format_sql.h"
#include "formats/values.h"

namespace smdcat {

namespace {

constexpr const char* kIndent = "    ";

std::string rowsText(uint64_t rows) {
    return fmt::format("{} {}", rows, rows == 1 ? "row" : "rows");
}

// A line of the text: file names, names of tables and SQL come from the
// command line and the files, and are shown safely.
void addLine(std::string* text, std::string_view line) {
    *text += values::visible(line);
    *text += '\n';
}

void addStep(std::string* text, const LoadPreview::Step& step, uint64_t rows) {
    using Kind = LoadPreview::Kind;
    switch (step.kind) {
        case Kind::Statement:
        case Kind::MakeTable:
            addLine(text, kIndent + step.text + ';');
            return;
        case Kind::Rows:
            // PostgreSQL's COPY is a statement; SQLite's insert is smdcat's own.
            if (step.text.starts_with("COPY ")) {
                addLine(text, fmt::format("{}{};  -- {}", kIndent, step.text, rowsText(rows)));
            } else {
                addLine(text, fmt::format("{}-- {} into {}", kIndent, rowsText(rows), step.text));
            }
            return;
        case Kind::Note:
            addLine(text, fmt::format("{}-- {}", kIndent, step.text));
            return;
    }
}

// What the action does to the table, as the headline says it.
std::string headline(const std::string& action, const std::string& table, uint64_t rows) {
    const std::string quoted = quoteIdentifier(table);
    if (action == "append") return fmt::format("append {} to table {}", rowsText(rows), quoted);
    if (action == "truncate") {
        return fmt::format("empty table {} and fill it ({})", quoted, rowsText(rows));
    }
    return fmt::format("{} table {} ({})", action, quoted, rowsText(rows));
}

// An OutputBuffer whose bytes end in a string: the SQL text's sink writes
// its statements there.
class TextOutput {
  public:
    TextOutput() : buffer_(stream_.file) {}
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;
    bool usable() const { return stream_.file != nullptr; }
    OutputBuffer& buffer() { return buffer_; }
    std::string text() {
        buffer_.flush();
        return std::string(stream_.bytes != nullptr ? stream_.bytes : "", stream_.size);
    }

  private:
    // Closed after the buffer's last flush into it, which the buffer's
    // destructor makes.
    struct MemoryStream {
        char* bytes = nullptr;
        size_t size = 0;
        std::FILE* file = ::open_memstream(&bytes, &size);
        MemoryStream() = default;
        MemoryStream(const MemoryStream&) = delete;
        MemoryStream& operator=(const MemoryStream&) = delete;
        ~MemoryStream() {
            if (file != nullptr) std::fclose(file);
            std::free(bytes);
        }
    };
    MemoryStream stream_;
    OutputBuffer buffer_;
};

// The SQL text's sink as a whole (BEGIN, DROP, CREATE, the start and end of
// the rows, COMMIT) without rows: the text a dry run shows of --format sql.
class SqlPreviewSink final : public TableSink {
  public:
    explicit SqlPreviewSink(const Options& options)
        : sink_(output_.usable() ? makeSink(Format::Sql, output_.buffer(), options.formatOptions)
                                 : nullptr) {}
    void begin(const TableInfo& info, std::span<const Column> columns) override {
        if (sink_) sink_->begin(info, columns);
    }
    void row(std::span<const Cell>) override {}
    void end() override {
        if (sink_) sink_->end();
    }
    std::string_view failure() const override { return sink_ ? sink_->failure() : ""; }
    std::string text() {
        if (!sink_) return {};
        sink_->finish(true);
        return output_.text();
    }

  private:
    TextOutput output_;
    std::unique_ptr<TableSink> sink_;
};

// A sink for a format whose output holds no statements (csv, json, ...).
class NoOutput final : public TableSink {
  public:
    void begin(const TableInfo&, std::span<const Column>) override {}
    void row(std::span<const Cell>) override {}
    void end() override {}
};

class DryRun final : public Destination {
  public:
    DryRun(const Plan& plan, SqliteDatabase* sqlite, PostgresConnection* server,
           SharedTable& shared, std::string* text)
        : plan_(plan),
          options_(plan.options()),
          sqlite_(sqlite),
          server_(server),
          shared_(shared),
          text_(text) {}

    TableSink* begin(const Input& in) override {
        switch (plan_.target()) {
            case Target::Sqlite: {
                SqliteTableOptions how = tableLoad(options_, shared_);
                how.preview = &preview_;
                sqliteSink_ = std::make_unique<SqliteSink>(tableAsMade(), plan_.tableName(in.path),
                                                           how, options_.formatOptions.raw);
                return sqliteSink_.get();
            }
            case Target::Postgresql:
#ifdef SMDCAT_POSTGRES
            {
                PostgresTarget target = postgresTarget(plan_, in.path, shared_);
                target.preview = &preview_;
                // --on-error rows has steps of its own; no row is set aside,
                // so no file of --reject is made.
                rejects_ = rowRejects(options_, in.path);
                target.rejects = rejects_.get();
                postgresSink_ = std::make_unique<PostgresSink>(*server_, std::move(target));
                return postgresSink_.get();
            }
#else
                break;
#endif
            case Target::Directory:
            case Target::StandardOutput:
                break;
        }
        if (options_.format == Format::Sql) {
            sqlSink_ = std::make_unique<SqlPreviewSink>(options_);
            return sqlSink_.get();
        }
        noOutput_ = std::make_unique<NoOutput>();
        return noOutput_.get();
    }

    void rowsToCome(uint64_t rows) override { rows_ = rows; }
    int end(const Input& in, int status) override {
        if (status != kStatusOk) {
            addLine(text_, fmt::format("{}: fails: {}", in.name, damagedOutcome(in)));
            return status;
        }
        switch (plan_.target()) {
            case Target::Sqlite:
                return endSqlite(in, rows_);
            case Target::Postgresql:
                return endPostgres(in, rows_);
            case Target::Directory:
            case Target::StandardOutput:
                break;
        }
        return endText(in, rows_);
    }

    bool refused() const override { return refused_; }
    const std::string& skipped() const override { return skipped_; }

  private:
    std::string damagedOutcome(const Input& in) const {
        switch (plan_.target()) {
            case Target::Sqlite:
            case Target::Postgresql:
                return options_.onError == OnError::Rows
                           ? "it is damaged: the rows that exist would go in, and it be reported "
                             "damaged"
                           : "it is damaged: nothing of it would be loaded";
            case Target::Directory:
                return "it is damaged: what can be read of it would go to " +
                       partialOutputPath(options_, in.path);
            case Target::StandardOutput:
                break;
        }
        return "it is damaged: its SQL text would end in ROLLBACK";
    }

    // The outcome of a sink's preview: refused, skipped by the ledger, or
    // the steps. The status of the input.
    template <class Sink>
    int endLoad(const Input& in, Sink& sink, uint64_t rows) {
        const std::string table = plan_.tableName(in.path);
        if (sink.error().empty() && sink.skipped().empty()) sink.commit();
        if (!sink.error().empty()) {
            // PostgreSQL tells a refusal from a server that failed to answer.
            refused_ = true;
            if constexpr (requires { sink.refused(); }) refused_ = sink.refused();
            addLine(text_, fmt::format("{}: {}: {}", in.name, refused_ ? "refused" : "fails",
                                       sink.error()));
            return kStatusDamaged;
        }
        if (!sink.skipped().empty()) {
            if (options_.skipExisting) {
                skipped_ = sink.skipped();
                addLine(text_, fmt::format("{}: skip: {}", in.name, skipped_));
                return kStatusOk;
            }
            refused_ = true;
            addLine(text_, fmt::format("{}: refused: {}", in.name,
                                       ledgerRefusal(sink.skipped(), options_)));
            return kStatusDamaged;
        }
        // The files of --table after the first that went in find the table
        // that it made: they append to it.
        std::string action = preview_.action;
        if (shared_.made && action == "create") {
            action = "append";
            std::erase_if(preview_.steps, [](const LoadPreview::Step& s) {
                return s.kind == LoadPreview::Kind::MakeTable;
            });
        }
        addLine(text_, fmt::format("{}: {}", in.name, headline(action, table, rows)));
        for (const LoadPreview::Step& step : preview_.steps) {
            addStep(text_, step, rows);
            if (step.kind == LoadPreview::Kind::MakeTable && action == "replace" && !shared_.made) {
                shared_.previewMade = step.text;
            }
        }
        if (!options_.formatOptions.sql.table.empty()) shared_.made = true;
        return kStatusOk;
    }

    // The database as the file would find it: for a file of --table after
    // a first that would replace the table, the table that the first would
    // make (not the one that it would drop), in a database in memory of just
    // that table (--replace keeps no ledger).
    SqliteDatabase& tableAsMade() {
        if (shared_.previewMade.empty()) return *sqlite_;
        std::string error;
        made_ = SqliteDatabase::openInMemory(options_.sqlitePath, &error);
        if (!made_ || sqlite3_exec(made_->handle(), shared_.previewMade.c_str(), nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
            made_.reset();
            return *sqlite_;
        }
        return *made_;
    }

    int endSqlite(const Input& in, uint64_t rows) {
        const int status = endLoad(in, *sqliteSink_, rows);
        sqliteSink_.reset();
        return status;
    }

    int endPostgres(const Input& in, uint64_t rows) {
#ifdef SMDCAT_POSTGRES
        const int status = endLoad(in, *postgresSink_, rows);
        postgresSink_.reset();
        return status;
#else
        (void)in;
        (void)rows;
        return kStatusDamaged;
#endif
    }

    // -o and standard output: the file that would be written, and for SQL
    // text its statements.
    int endText(const Input& in, uint64_t rows) {
        std::string what;
        if (plan_.target() == Target::Directory) {
            const std::string path = plan_.outputPath(in.path);
            std::string why;
            if (!mayReplace(path, &why)) {
                refused_ = true;
                addLine(text_, fmt::format("{}: refused: {}: {}", in.name, path, why));
                return kStatusDamaged;
            }
            struct stat st;
            const bool there = ::lstat(path.c_str(), &st) == 0;
            what = fmt::format("write {}{} ({})", path, there ? " in place of the file there" : "",
                               rowsText(rows));
        } else {
            what = fmt::format("write SQL text to standard output ({})", rowsText(rows));
        }
        if (sqlSink_ && !sqlSink_->failure().empty()) {
            refused_ = true;
            addLine(text_, fmt::format("{}: refused: {}", in.name, sqlSink_->failure()));
            return kStatusDamaged;
        }
        addLine(text_, fmt::format("{}: {}", in.name, what));
        if (sqlSink_) {
            const std::string sql = sqlSink_->text();
            size_t start = 0;
            while (start < sql.size()) {
                size_t stop = sql.find('\n', start);
                if (stop == std::string::npos) stop = sql.size();
                // The blank line between the tables of one stream is no step.
                if (stop > start) addLine(text_, kIndent + sql.substr(start, stop - start));
                start = stop + 1;
            }
        }
        sqlSink_.reset();
        noOutput_.reset();
        return kStatusOk;
    }

    const Plan& plan_;
    const Options& options_;
    SqliteDatabase* sqlite_;
    PostgresConnection* server_;
    SharedTable& shared_;
    std::string* text_;
    LoadPreview preview_;
    uint64_t rows_ = 0;
    std::unique_ptr<SqliteDatabase> made_;  // tableAsMade()
    std::unique_ptr<SqliteSink> sqliteSink_;
#ifdef SMDCAT_POSTGRES
    std::unique_ptr<RejectedRows> rejects_;  // before the sink that holds it
    std::unique_ptr<PostgresSink> postgresSink_;
#endif
    std::unique_ptr<SqlPreviewSink> sqlSink_;
    std::unique_ptr<NoOutput> noOutput_;
    bool refused_ = false;
    std::string skipped_;
};

}  // namespace

std::unique_ptr<Destination> dryRun(const Plan& plan, SqliteDatabase* sqlite,
                                    PostgresConnection* server, SharedTable& shared,
                                    std::string* text) {
    return std::make_unique<DryRun>(plan, sqlite, server, shared, text);
}

std::string dryRunSkip(const std::string& name, const std::string& reason) {
    return values::visible(fmt::format("{}: skip: {}", name, reason)) + '\n';
}

std::string dryRunRefusal(const std::string& name, const std::string& reason) {
    return values::visible(fmt::format("{}: refused: {}", name, reason)) + '\n';
}

std::string dryRunFailure(const std::string& name, const std::string& reason) {
    return values::visible(fmt::format("{}: fails: {}", name, reason)) + '\n';
}

std::string dryRunTotal(size_t files, size_t failing) {
    if (failing == 0) {
        return fmt::format("dry run: {} {} would go as shown; nothing was written\n", files,
                           files == 1 ? "file" : "files");
    }
    return fmt::format("dry run: {} of {} {} would fail or be refused; nothing was written\n",
                       failing, files, files == 1 ? "file" : "files");
}

}  // namespace smdcat
