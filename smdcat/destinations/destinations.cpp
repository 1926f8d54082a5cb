// SPDX-License-Identifier: MIT
#include "destinations/destinations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "destinations/output_dir.h"
#include "destinations/output_file.h"
#include "destinations/recorded_table.h"
#include "destinations/transaction.h"
#include "formats/formats.h"

namespace smdcat {

namespace {

// Tells a text sink how the reading ended; a table that the sink refused
// makes the input's status 1.
int finishText(TableSink& sink, const Input& in, int status) {
    if (!sink.failure().empty()) {
        problem(in.name, sink.failure());
        status = std::max<int>(status, kStatusDamaged);
    }
    sink.finish(status == kStatusOk);
    return status;
}

}  // namespace

// A file that the ledger has already: skipped with --skip-existing (its
// reason in *skipped), refused otherwise.
int ledgerEnd(const std::string& ledgerSkip, const std::string& name, int status,
              const Options& options, std::string* skipped, bool* refused) {
    if (ledgerSkip.empty() || status != kStatusOk) return status;
    if (options.skipExisting) {
        *skipped = ledgerSkip;
        return status;
    }
    *refused = true;
    problem(name, "not loaded: " + ledgerRefusal(ledgerSkip, options));
    return kStatusDamaged;
}

std::string ledgerRefusal(const std::string& ledgerSkip, const Options& options) {
    return ledgerSkip + " (the ledger " + quoteIdentifier(options.ledger) +
           " says so; --skip-existing skips it)";
}

namespace {

// --nul: the texts of the rows mended before sink takes them (the sink
// returned in place of it), as each input's destination keeps it.
class NulMending {
  public:
    TableSink* wrap(TableSink* sink, const Options& options) {
        mending_.reset();
        count_ = 0;
        if (sink == nullptr || options.nul == NulBytes::Keep) return sink;
        mending_ = std::make_unique<NulMendingSink>(*sink, options.nul);
        return mending_.get();
    }
    // At the input's end: how many were mended, said as a note.
    void end(const Input& in) {
        if (mending_ && mending_->mended() > 0) {
            count_ = mending_->mended();
            problem(in.name, mending_->note());
        }
        mending_.reset();
    }
    uint64_t count() const { return count_; }

  private:
    std::unique_ptr<NulMendingSink> mending_;
    uint64_t count_ = 0;
};

// A table to standard output (through the input's spool in a parallel run).
class StandardOutput final : public Destination {
  public:
    StandardOutput(OutputBuffer& out, const Plan& plan) : out_(out), options_(plan.options()) {}
    TableSink* begin(const Input&) override {
        sink_ = makeSink(options_.format, out_, options_.formatOptions);
        return nul_.wrap(sink_.get(), options_);
    }
    int end(const Input& in, int status) override {
        nul_.end(in);
        status = finishText(*sink_, in, status);
        sink_.reset();
        return status;
    }
    uint64_t nulBytes() const override { return nul_.count(); }
    // What went out of the table stays out: SQL text ends its transaction
    // with ROLLBACK, so that a client running the text keeps none of it.
    void abandon() override {
        if (sink_) sink_->finish(false);
        sink_.reset();
    }

  private:
    OutputBuffer& out_;
    const Options& options_;
    std::unique_ptr<TableSink> sink_;
    NulMending nul_;
};

// The part that an earlier run wrote of a file now written whole; a
// read-only file there is not ours to remove, as it would not be to replace.
void removeStalePart(const std::string& path) {
    struct stat st;
    std::string ignored;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && mayReplace(path, &ignored)) {
        ::unlink(path.c_str());
    }
}

// -o: the table to its own file, which appears only when it is whole.
class OutputDirectory final : public Destination {
  public:
    // written: called once the table is in the temporary file, before the
    // file is synced and renamed (which waits for the disk, not the CPU).
    OutputDirectory(const Plan& plan, std::function<void()> written)
        : plan_(plan), options_(plan.options()), written_(std::move(written)) {}
    TableSink* begin(const Input& in) override {
        path_ = plan_.outputPath(in.path);
        std::string error;
        file_ = OutputFile::create(path_, &error);
        if (!file_) {
            problem(path_, error);
            return nullptr;
        }
        buffer_ = std::make_unique<OutputBuffer>(file_->file());
        sink_ = makeSink(options_.format, *buffer_, options_.formatOptions);
        return nul_.wrap(sink_.get(), options_);
    }
    int end(const Input& in, int status) override {
        nul_.end(in);
        status = finishText(*sink_, in, status);
        sink_.reset();
        const bool written = buffer_->flush();
        const int writeError = buffer_->error();
        buffer_.reset();  // the buffer goes before its file is closed
        if (written_) written_();
        std::string error;
        // What was read of a file not read whole goes under a name that says so.
        const std::string path = status == kStatusOk ? path_ : partialOutputPath(options_, in.path);
        if (!written) {
            problem(path, std::strerror(writeError));
            status = kStatusDamaged;
        } else if (!file_->commitAs(path, &error)) {
            problem(path, error);
            status = kStatusDamaged;
        } else if (status == kStatusOk) {
            removeStalePart(partialOutputPath(options_, in.path));
        } else {
            problem(in.name, "what was read of it is in " + path.substr(path.rfind('/') + 1) +
                                 ", not under the name of a whole table");
        }
        file_.reset();
        return status;
    }
    void abandon() override {
        sink_.reset();
        buffer_.reset();
        file_.reset();  // the temporary file goes with it
    }
    uint64_t nulBytes() const override { return nul_.count(); }

  private:
    const Plan& plan_;
    const Options& options_;
    const std::function<void()> written_;
    std::string path_;
    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<OutputBuffer> buffer_;
    std::unique_ptr<TableSink> sink_;
    NulMending nul_;
};

// --sqlite, one file at a time: the table into the database in one
// transaction, committed only when the file was read without a problem.
class SqliteImport final : public Destination {
  public:
    SqliteImport(SqliteDatabase& db, const Plan& plan, SharedTable& shared)
        : db_(db), plan_(plan), options_(plan.options()), shared_(shared) {}
    TableSink* begin(const Input& in) override {
        SqliteTableOptions how = tableLoad(options_, shared_);
        rejects_ = rowRejects(options_, in.path);
        how.rejects = rejects_.get();
        sink_ = std::make_unique<SqliteSink>(db_, plan_.tableName(in.path), how,
                                             options_.formatOptions.raw);
        return sink_.get();
    }
    int end(const Input& in, int status) override {
        // Turned away before any row: the table exists, say.
        refused_ = status == kStatusOk && sink_->rows() == 0 && !sink_->error().empty();
        bool committed = false;
        status = finishTransaction(*sink_, in.name, status, "imported", rejects_.get(), &committed);
        status = ledgerEnd(sink_->skipped(), in.name, status, options_, &skipped_, &refused_);
        shared_.made = shared_.made || status == kStatusOk || committed;
        rejected_ = committed ? rejects_->count() : 0;
        keptDamaged_ = committed && status != kStatusOk;
        sink_.reset();
        rejects_.reset();
        return status;
    }
    void abandon() override {
        sink_.reset();
        rejects_.reset();
    }
    bool refused() const override { return refused_; }
    const std::string& skipped() const override { return skipped_; }
    uint64_t rowsRejected() const override { return rejected_; }
    bool keptDamaged() const override { return keptDamaged_; }

  private:
    SqliteDatabase& db_;
    const Plan& plan_;
    const Options& options_;
    SharedTable& shared_;
    std::unique_ptr<SqliteSink> sink_;
    std::string skipped_;
    std::unique_ptr<RejectedRows> rejects_;
    bool refused_ = false;
    uint64_t rejected_ = 0;
    bool keptDamaged_ = false;
};

// --sqlite with several files at once: the reading records its table into
// the input's spool, which the database's one writer replays in the order
// of the files (see Run::finishRecorded).
class RecordedImport final : public Destination {
  public:
    RecordedImport(OutputBuffer& out, bool raw, bool hashContent) : sink_(out, raw, hashContent) {}
    TableSink* begin(const Input&) override { return &sink_; }
    int end(const Input&, int status) override { return status; }

  private:
    RecordingSink sink_;
};

#ifdef SMDCAT_POSTGRES
// --postgres: each table into the server in one transaction, committed only
// when the file was read without a problem. With --table every file after
// the first that went in appends to the table.
class PostgresLoad final : public Destination {
  public:
    PostgresLoad(PostgresConnection& db, const Plan& plan, SharedTable& shared)
        : db_(db), plan_(plan), options_(plan.options()), shared_(shared) {}
    TableSink* begin(const Input& in) override {
        PostgresTarget target = postgresTarget(plan_, in.path, shared_);
        rejects_ = rowRejects(options_, in.path);
        target.rejects = rejects_.get();
        sink_ = std::make_unique<PostgresSink>(db_, std::move(target));
        return nul_.wrap(sink_.get(), options_);
    }
    int end(const Input& in, int status) override {
        nul_.end(in);
        refused_ = sink_->refused();
        bool committed = false;
        status = finishTransaction(*sink_, in.name, status, "loaded", rejects_.get(), &committed);
        status = ledgerEnd(sink_->skipped(), in.name, status, options_, &skipped_, &refused_);
        rejected_ = committed ? rejects_->count() : 0;
        keptDamaged_ = committed && status != kStatusOk;
        sink_.reset();
        rejects_.reset();
        if ((status == kStatusOk || committed) && !options_.formatOptions.sql.table.empty()) {
            shared_.made = true;
        }
        return status;
    }
    void abandon() override {
        sink_.reset();
        rejects_.reset();
    }
    bool refused() const override { return refused_; }
    const std::string& skipped() const override { return skipped_; }
    uint64_t rowsRejected() const override { return rejected_; }
    bool keptDamaged() const override { return keptDamaged_; }
    uint64_t nulBytes() const override { return nul_.count(); }

  private:
    PostgresConnection& db_;
    const Plan& plan_;
    const Options& options_;
    SharedTable& shared_;
    std::unique_ptr<PostgresSink> sink_;
    NulMending nul_;
    std::unique_ptr<RejectedRows> rejects_;
    std::string skipped_;
    bool refused_ = false;
    uint64_t rejected_ = 0;
    bool keptDamaged_ = false;
};
#endif

}  // namespace

std::unique_ptr<RejectedRows> rowRejects(const Options& options, const std::string& input) {
    if (options.onError != OnError::Rows) return nullptr;
    return std::make_unique<RejectedRows>(options.rejectDir, input);
}

TableLoad tableLoad(const Options& options, const SharedTable& shared) {
    const SqlOptions& sql = options.formatOptions.sql;
    TableLoad load;
    load.replace = sql.replace;
    load.append = sql.append;
    load.truncate = sql.truncate;
    load.sourceColumn = sql.sourceColumn;
    load.names = sql.names;
    load.ledger = options.ledger;
    load.reloadChanged = options.reloadChanged;
    load.before = sql.before;
    load.after = sql.after;
    load.casts = sql.casts;
    load.primaryKey = sql.primaryKey;
    load.indexes = sql.indexes;
    load.firstRecord = options.offset + 1;
    if (!sql.table.empty() && shared.made) {
        load.replace = load.truncate = false;
        load.append = true;
    }
    return load;
}

#ifdef SMDCAT_POSTGRES
PostgresTarget postgresTarget(const Plan& plan, const std::string& input,
                              const SharedTable& shared) {
    const Options& options = plan.options();
    PostgresTarget target;
    static_cast<TableLoad&>(target) = tableLoad(options, shared);
    target.table = plan.tableName(input);
    target.raw = options.formatOptions.raw;
    target.sourceName = utf8FileName(input);
    target.format = options.copyFormat;
    target.path = input;
    target.createSchema = options.formatOptions.sql.createSchema;
    target.asIsTable = plan.asIsTableName(input);
    return target;
}
#endif

std::unique_ptr<Destination> standardOutput(OutputBuffer& out, const Plan& plan) {
    return std::make_unique<StandardOutput>(out, plan);
}

std::unique_ptr<Destination> outputDirectory(const Plan& plan, std::function<void()> written) {
    return std::make_unique<OutputDirectory>(plan, std::move(written));
}

std::unique_ptr<Destination> sqliteImport(SqliteDatabase& db, const Plan& plan,
                                          SharedTable& shared) {
    return std::make_unique<SqliteImport>(db, plan, shared);
}

std::unique_ptr<Destination> recordedImport(OutputBuffer& out, bool raw, bool hashContent) {
    return std::make_unique<RecordedImport>(out, raw, hashContent);
}

#ifdef SMDCAT_POSTGRES
std::unique_ptr<Destination> postgresLoad(PostgresConnection& db, const Plan& plan,
                                          SharedTable& shared) {
    return std::make_unique<PostgresLoad>(db, plan, shared);
}
#endif

}  // namespace smdcat
