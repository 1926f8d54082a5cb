// SPDX-License-Identifier: MIT
#include "run/convert.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "destinations/destinations.h"
#include "destinations/dry_run.h"
#include "destinations/output_dir.h"
#include "destinations/sqlite_replay.h"
#include "destinations/sqlite_sink.h"
#include "formats/column_stats.h"
#include "formats/json_document.h"
#include "formats/table_facts.h"
#include "formats/values.h"
#include "run/encoding_notes.h"
#include "run/input.h"
#include "run/interrupt.h"
#include "run/jobs.h"
#include "run/locks.h"
#include "run/manifest.h"
#include "run/messages.h"
#include "run/read_table.h"
#include "run/spool.h"
#include "run/summary.h"
#include "run/table_typing.h"
#include "terminal/pager.h"
#include "terminal/progress.h"
#ifdef SMDCAT_POSTGRES
#include "destinations/postgres_sink.h"
#endif

namespace smdcat {

namespace {

// The workers of --postgres without -j: at most this many connections.
constexpr unsigned kDefaultPostgresJobs = 4;

// A date or time column that keeps its numbers because some are not dates
// or times: said, since the column's type differs from its kind. In a table
// of several files the values may be another file's.
void sayStrayValues(const Input& in, const SqlTyping& typing, std::string_view realType,
                    const std::string& sharedTable) {
    const std::vector<Column> columns = columnsOf(in.table.get());
    for (size_t i = 0; i < typing.strayValues.size(); ++i) {
        const uint64_t n = typing.strayValues[i];
        const bool date = columns[i].kind == ColumnKind::Date;
        const bool dateOrTime = date || columns[i].kind == ColumnKind::Time;
        if (n == 0 && !sharedTable.empty() && dateOrTime &&
            typing.types[i] == smdquery::SqlType::Real) {
            problem(in.name,
                    fmt::format("note: {} column \"{}\": another file of table {} has values that "
                                "are not {}; the column keeps its numbers, as {}",
                                date ? "date" : "time", values::visible(columns[i].name),
                                quoteIdentifier(sharedTable),
                                date ? "dates of years 1 to 9999" : "whole seconds of the day",
                                realType));
        }
        if (n == 0) continue;
        const char* what =
            n == 1
                ? (date ? "is not a date of years 1 to 9999" : "is not a whole second of the day")
                : (date ? "are not dates of years 1 to 9999" : "are not whole seconds of the day");
        problem(in.name, fmt::format("note: {} column \"{}\": {} {} {}; the column keeps its "
                                     "numbers, as {}",
                                     date ? "date" : "time", values::visible(columns[i].name), n,
                                     n == 1 ? "value" : "values", what, realType));
    }
}
// What the reading of one input came to.
struct Reading {
    ReadResult read;
    int readStatus = kStatusOk;  // of the reading alone, before the output's end
    UndecodableCount undecodable;
    std::string refusal;  // --strict-encoding turned the file away before any output
};

bool interrupted() { return interruption() != 0; }

// The last problem said of a file, for the manifest's reason: its last
// message that is no note or warning, without "smdcat: NAME: ".
std::string lastProblem(const std::string& messages) {
    std::string found;
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        std::string_view line(messages.data() + start, end - start);
        start = end + 1;
        if (line.rfind("smdcat: ", 0) == 0) line.remove_prefix(8);
        if (line.find(": note: ") != std::string_view::npos ||
            line.find(": warning: ") != std::string_view::npos || line.empty()) {
            continue;
        }
        found = line;
    }
    return found;
}

// The code page a file's text is read in, as --stats shows it.
std::string codePageOf(smdtable* table) {
    std::string name = smdtable_encoding(table);
    if (smdtable_encoding_detected(table) == 1) name += " (guess)";
    return name;
}

// The table of one input into the destination: its rows, or with --schema
// its columns. The input's status, or nothing when the destination had no
// room for it.
// shared: the types of the table that this file shares with others (the
// pass over all of them gave them), or nothing.
std::optional<int> convertTable(const Plan& plan, Input& in, Destination& destination,
                                TableInfo info, Progress& progress, Progress::File& bytes,
                                Reading* reading, const std::optional<SqlTyping>& shared) {
    const Options& options = plan.options();
    ReadOptions read;
    read.offset = options.offset;
    read.limit = options.limit;
    SqlTyping typing;
    // The pass that types the columns also counts the text that does not
    // decode: with --strict-encoding it is made for every output, so that a
    // file refused for its text gives no output at all.
    // A dry run reads every file once, as this pass does, to find what a
    // load would find: the types and whether the file is whole.
    const bool typingPass =
        options.mode != Mode::Schema &&
        ((plan.wantsSqlTypes() && !shared) || options.strictEncoding || options.dryRun);
    if (typingPass) {
        // A dry run reads the rows once only, and keeps what their end says.
        typing = typeColumns(in.table.get(), read, options.formatOptions.raw, options.inferIntegers,
                             !options.dryRun);
        reading->undecodable.take(in.table.get());
        if (typing.end == SMDTABLE_DONE && options.strictEncoding) {
            reading->refusal = strictEncodingRefusal(in.table.get(), reading->undecodable.bytes);
            if (!reading->refusal.empty()) {
                problem(in.name, reading->refusal);
                return kStatusDamaged;
            }
        }
    }
    TableSink* sink = destination.begin(in);
    if (sink == nullptr) return std::nullopt;
    std::unique_ptr<TableSink> stats;
    if (options.mode == Mode::Stats) {
        stats = makeStatsSink(*sink, codePageOf(in.table.get()));
        sink = stats.get();
    }
    if (options.mode == Mode::Schema) {
        reading->readStatus = report(in, SMDTABLE_DONE);
        writeSchema(*sink, info, columnsOf(in.table.get()));
        return destination.end(in, reading->readStatus);
    }
    if (typingPass && typing.end != SMDTABLE_DONE) {
        reading->read.records = typing.records;
        reading->readStatus = report(in, typing.end);
        return destination.end(in, reading->readStatus);
    }
    if (plan.wantsSqlTypes()) {
        if (shared) {  // the counts stay those of a dry run's pass
            typing.types = shared->types;
            typing.strayValues = shared->strayValues;
            typing.tableColumns = shared->tableColumns;
            typing.tablePlaces = shared->tablePlaces;
        }
        sayStrayValues(in, typing, sqlTypeName(plan.dialect(), smdquery::SqlType::Real),
                       shared ? plan.tableName(in.path) : std::string());
        info.sqlTypes = typing.types;
        info.tableColumns = typing.tableColumns;
        info.tablePlaces = typing.tablePlaces;
    }
    if (options.dryRun) {
        const std::vector<Column> columns = columnsOf(in.table.get());
        sink->begin(info, columns);
        sink->end();
        destination.rowsToCome(typing.rows);
        reading->readStatus = report(in, SMDTABLE_DONE);
        return destination.end(in, reading->readStatus);
    }
    uint64_t reported = 0;
    const uint64_t readable = smdtable_info(in.table.get())->records_readable;
    read.progress = [&](uint64_t records) {
        progress.records(records - reported);
        bytes.readSoFar(records, readable);
        reported = records;
    };
    read.stop = &interrupted;
    reading->read = readTable(in.table.get(), *sink, info, read);
    progress.records(reading->read.records - reported);
    bytes.readSoFar(reading->read.records, readable);
    if (reading->read.interrupted) {
        destination.abandon();
        return kStatusDamaged;
    }
    reading->readStatus = report(in, reading->read.end);
    return destination.end(in, reading->readStatus);
}

// One input file of a run and what became of it.
struct FileJob {
    explicit FileJob(std::string p) : path(std::move(p)), name(displayName(path)) {}
    std::string path;
    std::string name;
    Spool spool{stdout};  // its output to standard output, or its table for the database
    int status = kStatusOk;
    bool interrupted = false;  // its reading was stopped and its output dropped
    bool recorded = false;     // its table waits in the spool for the database's writer
    bool redo = false;         // its spool could not hold its output: done again in its turn
    std::string messages;      // said when it is finished, in the order of the files
    std::string dryRun;        // --dry-run: what would become of it, for standard output
    ManifestEntry entry;
    Progress::File* bytes = nullptr;  // its part of the progress while it is worked on
};

// A file whose reading a signal stopped: nothing of it is kept.
void noteInterrupted(FileJob& job, ManifestEntry& e) {
    job.interrupted = true;
    e.status = FileStatus::Failed;
    e.reason = "interrupted: nothing of it was kept";
}

// Every file of one run: the work on each (on any thread), and its end in
// the order of the files (on the run's own thread).
class Run {
  public:
    Run(const Plan& plan, const smdtable_options& tables, SqliteDatabase* database,
        ServerConnections* server, Progress& progress, bool parallel, unsigned readers,
        const TableTyping* typing)
        : plan_(plan),
          options_(plan.options()),
          tables_(tables),
          database_(database),
          server_(server),
          progress_(progress),
          parallel_(parallel),
          toStandardOutput_(plan.target() == Target::StandardOutput),
          document_(plan.oneJsonDocument()),
          titles_(options_.files.size() > 1 && plan.target() != Target::Directory),
          opened_(options_.files.size()),
          readers_(readers),
          typing_(typing) {
        for (const std::string& f : options_.files) jobs_.push_back(std::make_unique<FileJob>(f));
        if (plan.target() == Target::Sqlite && options_.skipExisting)
            existingTables_ = foldedTableNames(*database);
    }

    // With -o, four times as many threads as readers: a thread whose output
    // waits for the disk (its sync) leaves its place to another reading.
    static unsigned threadsFor(const Plan& plan, unsigned readers) {
        switch (plan.target()) {
            case Target::Directory:
                return 4 * readers;
            case Target::StandardOutput:
            case Target::Sqlite:
            case Target::Postgresql:
                break;
        }
        return readers;
    }

    void work(size_t i) {
        FileJob& job = *jobs_[i];
        const auto start = std::chrono::steady_clock::now();
        {
            MessageCapture capture;
            Progress::File bytes(progress_, fileSize(job.path).value_or(0));
            job.bytes = &bytes;
            readers_.take();
            workOn(i, job);
            job.bytes = nullptr;
            readers_.giveBack();
            job.messages = capture.text();
        }
        // The temporary file had no room: what this attempt wrote and said
        // is dropped, and the run's thread does the file again in its turn.
        job.redo = job.spool.full() && !interrupted();
        const bool notDone =
            job.entry.status == FileStatus::Failed || job.entry.status == FileStatus::Refused;
        if (notDone && job.entry.reason.empty()) job.entry.reason = lastProblem(job.messages);
        opened_.set(i, false);  // when it did not say so before
        job.entry.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Lets the file's output go straight out while it is read.
    void turn(size_t i) {
        if (toStandardOutput_ && !interrupted() && !cut_) jobs_[i]->spool.release();
    }

    bool finish(size_t i) {
        FileJob& job = *jobs_[i];
        if (job.redo) redo(i, job);
        if (job.recorded) {
            MessageCapture capture;
            finishRecorded(job);
            job.messages += capture.text();
        }
        bool goOn = true;
        if (toStandardOutput_ && !job.interrupted && !cut_) {
            if (!job.spool.release() || std::fflush(stdout) != 0) {
                const int error = job.spool.failed() ? job.spool.error() : errno;
                // A pager that was quit just ends the output; a reader that
                // closed the pipe stops the run, as SIGPIPE would, but for
                // the manifest.
                if (!quitPager(error) && error == EPIPE) {
                    noteBrokenPipe();
                    job.entry.status = FileStatus::Failed;
                    job.entry.reason = "standard output was closed before the table's end";
                    job.entry.recordsWritten = 0;
                } else if (!quitPager(error)) {
                    const std::string why =
                        std::string("cannot write to standard output: ") + std::strerror(error);
                    job.messages += "smdcat: " + why + '\n';
                    job.status = std::max<int>(job.status, kStatusDamaged);
                    job.entry.status = FileStatus::Failed;
                    job.entry.reason = why;
                    job.entry.recordsWritten = 0;
                }
                stdoutFailed_ = true;
                goOn = false;
            }
        }
        // A dry run whose reader went away has no one to tell the rest to.
        if (options_.dryRun && !job.interrupted && !sayDryRun(job)) goOn = false;
        // Standard output keeps no table after one that was cut short.
        if (job.interrupted) cut_ = true;
        // --on-error stop: no file after the first that failed.
        if (options_.onError == OnError::Stop && job.status != kStatusOk) goOn = false;
        progress_.say(job.messages);
        progress_.fileDone();
        status_ = std::max(status_, job.status);
        return goOn;
    }

    int status() const { return status_; }
    size_t failing() const { return failing_; }
    // --dry-run: the files after the one at which the run would stop
    // (--on-error stop).
    void sayNotReached(size_t finished) {
        if (interrupted()) return;
        for (size_t i = finished; i < jobs_.size(); ++i) {
            const std::string line =
                dryRunSkip(jobs_[i]->name, "not reached: the run would stop before it");
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
    // Standard output holds every table it should: it neither failed nor
    // was cut short.
    bool wholeOutput() const { return !cut_ && !stdoutFailed_; }
    std::vector<ManifestEntry> entries(size_t finished) const {
        std::vector<ManifestEntry> entries;
        for (size_t i = 0; i < jobs_.size(); ++i) {
            ManifestEntry e = jobs_[i]->entry;
            if (i >= finished) {
                e = ManifestEntry{};
                e.file = jobs_[i]->path;
                e.status = FileStatus::Skipped;
                e.reason = fmt::format("{}: the run stopped before it", kNotReached);
                e.destination = plan_.destinationName(jobs_[i]->path);
                e.encoding = encodingName();
                e.bytes = fileSize(jobs_[i]->path);
            }
            entries.push_back(std::move(e));
        }
        return entries;
    }

  private:
    std::string encodingName() const { return encodingOf(options_); }

    // --dry-run: the file's account to standard output, in the order of the
    // files (an input not reached says nothing). False when standard output
    // failed.
    bool sayDryRun(FileJob& job) {
        if (job.dryRun.empty()) {
            if (job.entry.status == FileStatus::Skipped && !job.entry.reason.empty()) {
                job.dryRun = dryRunSkip(job.name, job.entry.reason);
            } else if (job.status != kStatusOk) {
                job.dryRun =
                    dryRunFailure(job.name, job.entry.reason.empty() ? lastProblem(job.messages)
                                                                     : job.entry.reason);
            }
        }
        if (job.status != kStatusOk) ++failing_;
        if (std::fwrite(job.dryRun.data(), 1, job.dryRun.size(), stdout) != job.dryRun.size() ||
            std::fflush(stdout) != 0) {
            stdoutFailed_ = true;
            return false;
        }
        return true;
    }

    // --skip-existing: the input's table or -o file is there already.
    // A table that an older smdcat named as the file has it counts too: the
    // file went in then.
    bool destinationExists(const std::string& path, PostgresConnection* connection) const {
        const std::string asIs = plan_.asIsTableName(path);
        switch (plan_.target()) {
            case Target::Sqlite:
                return existingTables_.count(foldedTableName(plan_.tableName(path))) != 0 ||
                       (!asIs.empty() && existingTables_.count(foldedTableName(asIs)) != 0);
            case Target::Postgresql:
#ifdef SMDCAT_POSTGRES
                return postgresTableExists(*connection, plan_.tableName(path)) ||
                       (!asIs.empty() && postgresTableExists(*connection, asIs));
#else
                return false;
#endif
            case Target::StandardOutput:
                break;
            case Target::Directory:
                return finishedOutputExists(options_, path);
        }
        (void)connection;
        return false;
    }

    // The file whose spool had no room, in its turn on the run's thread:
    // straight to standard output or into the database, as with one worker.
    void redo(size_t i, FileJob& job) {
        const auto start = std::chrono::steady_clock::now();
        job.status = kStatusOk;
        job.recorded = false;
        job.entry = ManifestEntry{};
        MessageCapture capture;
        Progress::File bytes(progress_, fileSize(job.path).value_or(0));
        job.bytes = &bytes;
        workOn(i, job, true);
        job.bytes = nullptr;
        job.messages = capture.text();
        const bool notDone =
            job.entry.status == FileStatus::Failed || job.entry.status == FileStatus::Refused;
        if (notDone && job.entry.reason.empty()) job.entry.reason = lastProblem(job.messages);
        job.entry.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // direct: no spool, the file's turn has come (a redo on the run's thread).
    std::unique_ptr<Destination> destinationFor(OutputBuffer& out, PostgresConnection* connection,
                                                bool direct) {
        switch (plan_.target()) {
            case Target::Sqlite:
                if (parallel_ && !direct)
                    return recordedImport(out, options_.formatOptions.raw,
                                          !options_.ledger.empty());
                return sqliteImport(*database_, plan_, sharedTable_);
            case Target::Postgresql:
#ifdef SMDCAT_POSTGRES
                return postgresLoad(*connection, plan_, sharedTable_);
#else
                break;
#endif
            case Target::StandardOutput:
                break;
            case Target::Directory:
                return outputDirectory(plan_, [this] { readers_.giveBack(); });
        }
        (void)connection;
        return standardOutput(out, plan_);
    }

    void workOn(size_t i, FileJob& job, bool direct = false) {
        ManifestEntry& e = job.entry;
        e.file = job.path;
        e.destination = plan_.destinationName(job.path);
        e.encoding = encodingName();
        e.bytes = fileSize(job.path);
        if (interrupted()) {
            e.status = FileStatus::Skipped;
            e.reason = fmt::format("{}: the run was interrupted", kNotReached);
            return;
        }
        ConnectionHold server(server_);
        if (plan_.target() == Target::Postgresql && server.get() == nullptr) {
            job.status = kStatusDamaged;
            e.status = FileStatus::Failed;
            e.reason = server.error();
            problem(job.name, "not loaded: " + e.reason);
            return;
        }
        // With the ledger, the ledger says which files are in (the table may
        // hold others).
        if (options_.skipExisting && options_.ledger.empty() &&
            destinationExists(job.path, server.get())) {
            e.status = FileStatus::Skipped;
            e.reason = "the destination exists";
            return;
        }
#ifdef SMDCAT_POSTGRES
        // A file that the ledger has, as it is now, need not be read to be
        // skipped (the load itself looks again under the file's lock).
        if (options_.skipExisting && !options_.ledger.empty() && server.get() != nullptr &&
            postgresLedgerHas(*server.get(), options_.ledger, plan_.tableName(job.path),
                              job.path)) {
            e.status = FileStatus::Skipped;
            e.reason = "already loaded";
            // The table is there: the files after it go into it (one
            // worker loads the files of --table, so nothing races here).
            if (!options_.formatOptions.sql.table.empty()) sharedTable_.made = true;
            return;
        }
#endif
        Input in{job.path, job.name, nullptr};
        const int opened = openInput(in, tables_, &e.reason);
        opened_.set(i, opened == SMDTABLE_OK);
        if (opened != SMDTABLE_OK) {
            job.status = kStatusDamaged;
            if (cutShort(in)) {
                noteInterrupted(job, e);
                return;
            }
            e.status = opened == SMDTABLE_NOTTABLE ? FileStatus::Refused : FileStatus::Failed;
            return;
        }
        noteDetectedEncoding(in.name, in.table.get(), options_);
        e.encoding = smdtable_encoding(in.table.get());
        e.encodingDetected = smdtable_encoding_detected(in.table.get()) == 1;
        const smdtable_file_info& facts = *smdtable_info(in.table.get());
        e.recordsDeclared = facts.records_declared;
        e.bytes = facts.file_size;
        progress_.fileOpened(facts.records_readable);

        std::FILE* spool = nullptr;  // the work's own output, kept until its turn
        switch (plan_.target()) {
            case Target::StandardOutput:
            case Target::Sqlite:
                if (!direct) spool = job.spool.file();
                break;
            case Target::Directory:
            case Target::Postgresql:
                break;
        }
        OutputBuffer out(spool != nullptr ? spool : stdout);
        Reading reading;
        uint64_t rejected = 0;     // rows set aside by --on-error rows
        bool keptDamaged = false;  // --on-error rows committed what was read of a damaged file
        int status;
        bool hadRoom = true;  // the destination took the table
        TableInfo info;
        info.source = in.name;
        info.path = in.path;
        info.title = titles_ ? std::string_view(in.name) : std::string_view();
        // Each file of -o is a stream of its own.
        info.firstInStream = !toStandardOutput_ || !opened_.anyBefore(i);
        info.tableUnmade = typing_ != nullptr && typing_->noneCommitsBefore(i);
        const std::string key = document_ ? memberKey(job.path) : std::string();
        info.memberKey = key;
        if (options_.mode == Mode::Info) {
            status = infoRow(out, in, info);
            reading.readStatus = status;
        } else {
            // A parallel dry run into SQLite: each file asks a read-only
            // connection of its own.
            std::unique_ptr<SqliteDatabase> ownDatabase;
            if (options_.dryRun && parallel_ && plan_.target() == Target::Sqlite) {
                bool missing = false;
                std::string error;
                ownDatabase = SqliteDatabase::openReadOnly(options_.sqlitePath, &missing, &error);
                if (!ownDatabase) {
                    problem(job.name, error);
                    job.status = kStatusDamaged;
                    e.status = FileStatus::Failed;
                    e.reason = error;
                    return;
                }
            }
            SqliteDatabase* const database = ownDatabase ? ownDatabase.get() : database_;
            const std::unique_ptr<Destination> destination =
                options_.dryRun ? dryRun(plan_, database, server.get(), sharedTable_, &job.dryRun)
                                : destinationFor(out, server.get(), direct);
            const std::optional<SqlTyping> shared =
                typing_ != nullptr ? typing_->typingOf(i, columnsOf(in.table.get())) : std::nullopt;
            const std::optional<int> converted = convertTable(
                plan_, in, *destination, info, progress_, *job.bytes, &reading, shared);
            rejected = destination->rowsRejected();
            keptDamaged = destination->keptDamaged();
            e.nulBytes = destination->nulBytes();
            status = converted.value_or(kStatusDamaged);
            hadRoom = converted.has_value();
            if (!reading.refusal.empty()) {
                e.status = FileStatus::Refused;
                e.reason = reading.refusal;
            } else if (!converted) {
                e.status = FileStatus::Failed;
            } else if (reading.read.interrupted) {
                noteInterrupted(job, e);
            } else if (reading.readStatus != kStatusOk) {
                e.status = FileStatus::Damaged;
                if (!options_.outputDir.empty())
                    e.destination = partialOutputPath(options_, job.path);
            } else if (destination->rowsRejected() > 0) {
                e.status = FileStatus::Converted;  // with the refused rows set aside
            } else if (status != kStatusOk) {
                e.status = destination->refused() ? FileStatus::Refused : FileStatus::Failed;
            } else if (!destination->skipped().empty()) {
                e.status = FileStatus::Skipped;
                e.reason = destination->skipped();
            } else {
                e.status = FileStatus::Converted;
            }
            job.recorded = plan_.target() == Target::Sqlite && parallel_ && !direct && converted &&
                           !job.interrupted && !options_.dryRun;
        }
        if (options_.mode == Mode::Info) {
            e.status = status == kStatusOk ? FileStatus::Converted : FileStatus::Damaged;
        }
        if (hadRoom && reading.refusal.empty() && !reading.read.interrupted) {
            status = std::max(status, adviseOnCodePage(in.name, in.table.get(),
                                                       reading.undecodable.of(in.table.get()),
                                                       options_, &e.warnings));
        }
        out.flush();
        job.status = status;
        // An import of a damaged file is rolled back; standard output and -o
        // keep what was read of it.
        // A recorded table's damaged rows are counted as kept here and
        // uncounted by finishRecorded when its transaction does not commit.
        const bool mayKeepDamaged = job.recorded && options_.onError == OnError::Rows;
        takeFacts(in, reading, e,
                  (database_ == nullptr && server_ == nullptr) || keptDamaged || mayKeepDamaged);
        e.rowsRejected = rejected;
        e.recordsWritten -= std::min(e.recordsWritten, rejected);
    }

    // --info: the rows of all files make one table in csv, tsv and the table
    // view, the column names over the first only.
    int infoRow(OutputBuffer& out, const Input& in, TableInfo info) const {
        FormatOptions format = options_.formatOptions;
        const Format f = options_.format;
        if (f == Format::Csv || f == Format::Tsv || f == Format::Table) {
            format.header = format.header && info.firstInStream;
            info.firstInStream = true;
            info.title = {};
        }
        const std::unique_ptr<TableSink> sink = makeSink(f, out, format);
        const int status = writeInfo(*sink, in, info);
        sink->finish(status == kStatusOk);
        return status;
    }

    // What the manifest says of a file that was read. Written means kept: a
    // table rolled back wrote nothing.
    static void takeFacts(const Input& in, const Reading& reading, ManifestEntry& e,
                          bool damagedKept) {
        const smdtable_file_info& facts = *smdtable_info(in.table.get());
        if (facts.records_present >= 0) {
            e.recordsPresent = static_cast<uint64_t>(facts.records_present);
        }
        const bool kept =
            e.status == FileStatus::Converted || (e.status == FileStatus::Damaged && damagedKept);
        e.recordsWritten = kept ? reading.read.rows : 0;
        e.recordsRead = reading.read.records;
        for (int w = 0; w < smdtable_warning_count(in.table.get()); ++w) {
            e.warnings.emplace_back(smdtable_warning(in.table.get(), w));
        }
        if (e.reason.empty() && reading.read.end != SMDTABLE_DONE) {
            e.reason = smdtable_errmsg(in.table.get());
        }
    }

    // The database's writer: the recorded table of a file into the database,
    // as SqliteImport would have put it there.
    void finishRecorded(FileJob& job) {
        SqliteTableOptions how = tableLoad(options_, sharedTable_);
        const std::unique_ptr<RejectedRows> rejects = rowRejects(options_, job.path);
        how.rejects = rejects.get();
        const ReplayEnd end =
            replayIntoSqlite(*database_, plan_.tableName(job.path), how, options_.formatOptions.raw,
                             job.spool, job.name, job.status, options_);
        job.status = end.status;
        sharedTable_.made = sharedTable_.made || end.committed || job.status == kStatusOk;
        if (end.committed) {
            job.entry.rowsRejected = end.rejected;
            job.entry.recordsWritten -= std::min(job.entry.recordsWritten, end.rejected);
            return;
        }
        if (job.status != kStatusOk && job.entry.status == FileStatus::Converted) {
            job.entry.status = end.refused ? FileStatus::Refused : FileStatus::Failed;
            job.entry.reason = end.error;
        }
        if (!end.skipped.empty() && job.entry.status == FileStatus::Converted) {
            job.entry.status = FileStatus::Skipped;
            job.entry.reason = end.skipped;
            job.entry.recordsWritten = 0;
        }
        if (job.status != kStatusOk) job.entry.recordsWritten = 0;
    }

    const Plan& plan_;
    const Options& options_;
    const smdtable_options& tables_;
    SqliteDatabase* database_;
    ServerConnections* server_;
    Progress& progress_;
    const bool parallel_;
    const bool toStandardOutput_;
    const bool document_;      // one JSON document of several files on standard output
    SharedTable sharedTable_;  // used by the one thread that writes to the database
    const bool titles_;
    OpenOrder opened_;
    ReaderPlaces readers_;
    const TableTyping* typing_;  // the types of --table over several files, or null
    std::vector<std::unique_ptr<FileJob>> jobs_;
    std::set<std::string> existingTables_;
    int status_ = kStatusOk;
    size_t failing_ = 0;  // --dry-run: the files that would fail or be refused
    bool cut_ = false;    // a table of standard output was cut short by an interruption
    bool stdoutFailed_ = false;
};

// The database of the run, opened before any file: false (and said) when
// it cannot be.
bool openDatabase(const Plan& plan, unsigned workers, std::unique_ptr<SqliteDatabase>* database,
                  std::unique_ptr<ServerConnections>* connections) {
    const Options& options = plan.options();
    std::string error;
    switch (plan.target()) {
        case Target::Sqlite:
            if (options.dryRun) {
                bool missing = false;
                *database = SqliteDatabase::openReadOnly(options.sqlitePath, &missing, &error);
                if (*database) {
                    if (const auto why = SqliteDatabase::writeProblem(options.sqlitePath)) {
                        database->reset();
                        error = options.sqlitePath + ": " + *why;
                        break;
                    }
                }
                if (*database && missing) {
                    const std::string line = values::visible(fmt::format(
                        "{}: no such database yet: the load would make it", options.sqlitePath));
                    std::fprintf(stdout, "%s\n", line.c_str());
                }
            } else {
                *database = SqliteDatabase::open(options.sqlitePath, &error);
            }
            if (*database) return true;
            break;
        case Target::Postgresql:
#ifdef SMDCAT_POSTGRES
        {
            const PostgresSettings settings{options.postgresConninfo, options.lockTimeoutSeconds,
                                            options.formatOptions.sql.schema};
            auto server = PostgresConnection::open(settings, &error);
            // Interrupted, the run goes on to reach no file and say so.
            if (server || interruption() != 0) {
                *connections =
                    std::make_unique<ServerConnections>(settings, std::move(server), workers);
                return true;
            }
        }
#else
            (void)workers;
#endif
        break;
        case Target::StandardOutput:
        case Target::Directory:
            return true;
    }
    (void)connections;
    message(error);
    return false;
}

// The one table of --table is in the database and stays: its columns have
// their types, and each file goes in by its own columns' names, so that no
// file need be read before its load (a run that adds a file to many loaded
// before reads only the new one).
bool tableStays(const Plan& plan, SqliteDatabase* database, ServerConnections* server) {
    const Options& options = plan.options();
    if (options.formatOptions.sql.replace) return false;
    const std::string table = plan.tableName(options.files.front());
    switch (plan.target()) {
        case Target::Sqlite:
            return foldedTableNames(*database).count(foldedTableName(table)) != 0;
        case Target::Postgresql:
#ifdef SMDCAT_POSTGRES
        {
            const ConnectionHold hold(server);
            return hold.get() != nullptr && postgresTableExists(*hold.get(), table);
        }
#else
            break;
#endif
        case Target::StandardOutput:
        case Target::Directory:
            break;
    }
    (void)server;
    return false;
}

// False (and said) when the manifest cannot be written.
bool manifestWritten(const Options& options, const Manifest& manifest) {
    std::string error;
    if (writeManifest(options.manifestPath, manifest, &error)) return true;
    message(fmt::format("{}: cannot write the manifest: {}", options.manifestPath, error));
    return false;
}

// The files of one --table differ: none is written, and the manifest says
// why of each.
int refuseTheRun(const Plan& plan, const TableTyping& typing) {
    const Options& options = plan.options();
    if (options.dryRun) {
        std::string text;
        for (size_t i = 0; i < options.files.size(); ++i) {
            const std::string name = displayName(options.files[i]);
            text += i == typing.refusedFile()
                        ? dryRunRefusal(name, typing.refusal())
                        : dryRunSkip(name, "not reached: the run would refuse its table first");
        }
        text += dryRunTotal(options.files.size(), 1);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    if (options.manifestPath.empty() && options.summary == Summary::None) return kStatusDamaged;
    Manifest manifest;
    const size_t refused = typing.refusedFile();
    for (size_t i = 0; i < options.files.size(); ++i) {
        ManifestEntry e;
        e.file = options.files[i];
        e.destination = plan.destinationName(e.file);
        e.encoding = encodingOf(options);
        e.bytes = fileSize(e.file);
        e.status = i == refused ? FileStatus::Refused : FileStatus::Skipped;
        e.reason = i == refused ? typing.refusal()
                                : fmt::format(
                                      "not written: the files of its table differ in "
                                      "their columns ({} is refused)",
                                      displayName(options.files[refused]));
        manifest.files.push_back(std::move(e));
    }
    manifest.exitStatus = kStatusDamaged;
    if (!options.manifestPath.empty()) manifestWritten(options, manifest);
    writeSummary(plan, manifest, 0);
    return kStatusDamaged;
}

}  // namespace

int convertAll(const Plan& plan, std::unique_ptr<Pager> pager) {
    const auto start = std::chrono::steady_clock::now();
    const Options& options = plan.options();
    // The code page and the filter, checked once before any file; the handle
    // of the check keeps them loaded, so that each file's open finds the
    // filter in memory.
    const smdtable_options tables = tableOptions(options);
    smdtable* t = nullptr;
    const int checked = smdtable_check_options(&tables, &t);
    const TablePtr held(t);
    if (checked != SMDTABLE_OK) {
        message(t != nullptr ? smdtable_errmsg(t) : smdtable_errstr(checked));
        return kStatusUsage;
    }
    if (!options.manifestPath.empty() && options.manifestPath != "-") {
        if (const auto clash = manifestOverwrites(plan)) {
            message(*clash);
            return kStatusUsage;
        }
        // Found out now, not after all the work.
        std::string problem;
        if (!manifestTarget(options.manifestPath, &problem)) {
            message(fmt::format("--manifest {} {}", displayName(options.manifestPath), problem));
            return kStatusUsage;
        }
    }
    int status = kStatusOk;
    if (plan.target() == Target::Directory && !checkOutputDir(options, &status)) return status;
    const bool document = plan.oneJsonDocument();
    if (document && !checkJsonKeys(options)) return kStatusUsage;
    std::unique_ptr<SqliteDatabase> database;
    std::unique_ptr<ServerConnections> connections;
    // A server takes a connection per worker: a modest number by default.
    unsigned workers = options.jobs != 0 ? options.jobs
                       : plan.target() == Target::Postgresql
                           ? std::min(availableCores(), kDefaultPostgresJobs)
                           : availableCores();
    // The files of --table go into one table one after another, in a dry
    // run too, which has the table made by the first in mind for the others.
    if (options.dryRun && plan.target() == Target::Sqlite &&
        !options.formatOptions.sql.table.empty()) {
        workers = 1;
    }
    if (!openDatabase(plan, workers, &database, &connections)) return kStatusDamaged;
    // --table over several files: the types of all of them, before any is
    // written, read by as many workers as the load has (even where one loads).
    std::unique_ptr<TableTyping> typing;
    if (TableTyping::wanted(plan)) {
        typing = std::make_unique<TableTyping>();
        const bool rows = !tableStays(plan, database.get(), connections.get());
        if (!typing->typeAll(plan, tables, workers, rows) && interruption() == 0) {
            return refuseTheRun(plan, *typing);
        }
    }
    // Files ahead of their turn keep their output until it may go out: a
    // bounded number of them (each spilled one holds a temporary file open),
    // so that a slow file cannot make the run hold everything after it, yet
    // enough that small files go on while a large one is read.
    bool ordered = false;
    bool tablesOnTerminal = false;
    switch (plan.target()) {
        case Target::StandardOutput:
            // No bar where the tables themselves go to the terminal, or to a pager on it.
            tablesOnTerminal = isatty(STDOUT_FILENO) == 1 || pagerRunning();
            ordered = true;
            break;
        case Target::Sqlite:
            ordered = true;
            break;
        case Target::Postgresql:
            // The files of --table go into one table one after another.
            if (!options.formatOptions.sql.table.empty()) workers = 1;
            break;
        case Target::Directory:
            break;
    }
    const bool parallel = workers > 1 && options.files.size() > 1;
    Progress progress(stderr, isatty(STDERR_FILENO) == 1 && !tablesOnTerminal, options.files.size(),
                      sizeOfAll(options.files));
    Run run(plan, tables, database.get(), connections.get(), progress, parallel, workers,
            typing.get());
    const size_t window = ordered ? std::min<size_t>(size_t{16} * workers, 512) : 0;
    JobSteps steps;
    steps.work = [&run](size_t i) { run.work(i); };
    steps.turn = [&run](size_t i) { run.turn(i); };
    steps.finish = [&run](size_t i) { return run.finish(i); };
    steps.stopping = [] { return interrupted(); };
    // A file that cannot be opened has no key in the document.
    if (document) std::fwrite(kJsonDocumentOpen.data(), 1, kJsonDocumentOpen.size(), stdout);
    const size_t finished =
        runJobs(options.files.size(), parallel ? Run::threadsFor(plan, workers) : 1, window, steps);
    status = run.status();
    if (document && run.wholeOutput()) {
        std::fwrite(kJsonDocumentClose.data(), 1, kJsonDocumentClose.size(), stdout);
    }
    if (options.dryRun && interruption() == 0) {
        run.sayNotReached(finished);
        const std::string total = dryRunTotal(options.files.size(), run.failing());
        std::fwrite(total.data(), 1, total.size(), stdout);
    }
    if (std::fflush(stdout) != 0) {
        const int error = errno;
        if (error == EPIPE && !quitPager(error)) {
            noteBrokenPipe();
        } else if (status == kStatusOk && !quitPager(error)) {
            message(fmt::format("cannot write to standard output: {}", std::strerror(error)));
            status = kStatusDamaged;
        }
    }
    progress.clear();
    const int signal = interruption();
    if (signal != 0) status = interruptedStatus(signal);
    if (options.manifestPath.empty() && options.summary == Summary::None) return status;
    Manifest manifest;
    manifest.files = run.entries(finished);
    manifest.exitStatus = status;
    manifest.signal = signal;
    if (!options.manifestPath.empty() && !manifestWritten(options, manifest) && signal == 0) {
        status = std::max<int>(status, kStatusDamaged);
        manifest.exitStatus = status;
    }
    // After the pager, which would otherwise draw over it.
    pager.reset();
    writeSummary(plan, manifest,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return status;
}

}  // namespace smdcat
