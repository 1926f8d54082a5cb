#include "convert.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "encoding_notes.h"
#include "messages.h"
#include "output_file.h"
#include "pager.h"
#include "progress.h"
#include "read_table.h"
#ifdef SMDCAT_POSTGRES
#include "postgres_sink.h"
#endif
#include "sqlite_sink.h"
#include "values.h"

namespace smdcat {

namespace {

std::string displayName(const std::string& path) { return path == "-" ? "(standard input)" : path; }

void problem(const std::string& name, std::string_view text) {
    message(fmt::format("{}: {}", name, text));
}

void warning(const std::string& name, std::string_view text) {
    message(fmt::format("{}: warning: {}", name, text));
}

// The table library's options for smdcat's; valid while options lives.
smdtable_options tableOptions(const Options& options) {
    smdtable_options o;
    smdtable_options_init(&o);
    o.encoding = options.encoding.c_str();
    o.filter_path = options.filterPath.c_str();
    return o;
}

// One input file, open.
struct Input {
    std::string path;
    std::string name;  // as messages and titles show it
    TablePtr table;
};

// Opens a file through the table library; false, and the reason said, when
// it cannot be read as a table.
bool openInput(Input& in, const smdtable_options& options) {
    smdtable* t = nullptr;
    const int rc = smdtable_open(in.path.c_str(), &options, &t);
    in.table.reset(t);
    if (rc == SMDTABLE_OK) return true;
    problem(in.name, t != nullptr ? smdtable_errmsg(t) : smdtable_errstr(rc));
    return false;
}

// What the library found wrong with a file that it read (as far as smdcat
// read it): the failure that ended the reading, or else every warning, each
// one line. The file's status.
int report(const Input& in, int end) {
    if (end != SMDTABLE_DONE) {
        problem(in.name, smdtable_errmsg(in.table.get()));
        return kStatusDamaged;
    }
    int status = kStatusOk;
    for (int i = 0; i < smdtable_warning_count(in.table.get()); ++i) {
        warning(in.name, smdtable_warning(in.table.get(), i));
        status = kStatusDamaged;
    }
    return status;
}

void writeSchema(TableSink& sink, const TableInfo& info, const std::vector<Column>& columns) {
    static const Column kSchemaColumns[] = {
        {"position", ColumnKind::Number, 8, 8, 3},
        {"name", ColumnKind::Text, 22, 22, 1},
        {"kind", ColumnKind::Text, 6, 6, 1},
        {"width", ColumnKind::Number, 5, 5, 3},
        {"display_width", ColumnKind::Number, 13, 13, 3},
    };
    sink.begin(info, kSchemaColumns);
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        const Cell cells[] = {
            Cell::fromNumber(static_cast<double>(i + 1)),
            Cell::fromText(c.name),
            Cell::fromText(kindName(c.kind)),
            Cell::fromNumber(c.width),
            Cell::fromNumber(c.displayWidth),
        };
        sink.row(cells);
    }
    sink.end();
}

// One fact of --info: a text or a count.
struct Fact {
    std::string_view key;
    std::string text;
    std::optional<uint64_t> count;
};

// --info's facts as lines "key: value".
std::string infoLines(const std::vector<Fact>& facts, bool first) {
    std::string s = first ? "" : "\n";
    for (const Fact& f : facts) {
        const std::string value = f.count ? fmt::format("{}", *f.count) : f.text;
        fmt::format_to(std::back_inserter(s), "{}: {}\n", f.key, values::visible(value));
    }
    return s;
}

// --info's facts as one JSON object, counts as numbers; on a line of its own
// (ndjson, or the whole document), or as a member of the document of
// several files.
std::string infoObject(const std::vector<Fact>& facts, const TableInfo& info) {
    std::string s;
    if (!info.memberKey.empty()) {
        s += info.firstInStream ? "\n" : ",\n";
        appendJsonString(s, info.memberKey);
        s += ':';
    }
    s += '{';
    for (const Fact& f : facts) {
        if (s.back() != '{') s += ',';
        appendJsonString(s, f.key);
        s += ':';
        if (f.count) {
            fmt::format_to(std::back_inserter(s), "{}", *f.count);
        } else {
            appendJsonString(s, values::visible(f.text));
        }
    }
    s += '}';
    if (info.memberKey.empty()) s += '\n';
    return s;
}

// --info: reads every record to count them, then the facts; the file's status.
int writeInfo(OutputBuffer& out, const Input& in, Format format, const TableInfo& info) {
    uint64_t records = 0;
    int end;
    while ((end = smdtable_next(in.table.get())) == SMDTABLE_ROW) ++records;
    const smdtable_file_info& h = *smdtable_info(in.table.get());
    // The file name as the messages show it: valid UTF-8 in every format.
    const std::vector<Fact> facts = {
        {"file", values::visible(in.name), {}},
        {"format", h.format_name, {}},
        {"records declared", {}, h.records_declared},
        {"records present", {}, records},
        {"fields", {}, static_cast<uint64_t>(std::max(h.fields, 0))},
        {"layout", h.fixed_width != 0 ? "fixed width" : "variable width", {}},
        {"data start", {}, h.data_start},
        {"file size", {}, h.file_size},
        {"filter build", h.filter_build, {}},
        {"filter file id", {}, h.filter_file_id},
    };
    const bool json = format == Format::Json || format == Format::Ndjson;
    out.write(json ? infoObject(facts, info) : infoLines(facts, info.firstInStream));
    return report(in, end);
}

std::string outputPath(const Options& options, const std::string& input) {
    return options.outputDir + "/" + outputName(input, options.format);
}

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileId(const std::string& path) {
    struct stat st;
    const int rc = path == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The sentence that refuses -o when an output name is one of the inputs (the
// same file: links of it count too), or nothing.
std::optional<std::string> outputOverwritesInput(const Options& options) {
    std::vector<std::pair<FileId, const std::string*>> inputs;
    for (const std::string& f : options.files) {
        if (const auto id = fileId(f)) inputs.emplace_back(*id, &f);
    }
    for (const std::string& f : options.files) {
        const std::string out = outputPath(options, f);
        const auto id = fileId(out);
        if (!id) continue;
        for (const auto& [input, name] : inputs) {
            if (input == *id) {
                return fmt::format(
                    "{} would overwrite the input {} (choose another output directory)", out,
                    displayName(*name));
            }
        }
    }
    return std::nullopt;
}

bool prepareOutputDir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0777) == 0) return true;
    struct stat st;
    if (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    message(fmt::format("{}: cannot use as output directory: {}", dir,
                        errno == EEXIST ? "not a directory" : std::strerror(errno)));
    return false;
}

// Where the tables go. For each input: begin() gives the sink for its
// table, or null when there is nowhere to write it (the problem has been
// said); the reading feeds the sink; end() finishes the input's output and
// turns the status of its reading into the input's status.
class Destination {
  public:
    virtual ~Destination() = default;
    virtual TableSink* begin(const Input& in) = 0;
    // The sink needs TableInfo::sqlTypes, which take a pass over the rows.
    virtual bool wantsSqlTypes() const { return false; }
    // What the reading reports its progress to (nothing by default).
    virtual std::function<void(uint64_t records)> progress() { return {}; }
    // The reading has ended; its messages come next.
    virtual void readingEnded() {}
    virtual int end(const Input& in, int status) = 0;
};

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

// Every table to standard output, one after another.
class StandardOutput final : public Destination {
  public:
    StandardOutput(OutputBuffer& out, const Options& options) : out_(out), options_(options) {}
    TableSink* begin(const Input&) override {
        sink_ = makeSink(options_.format, out_, options_.formatOptions);
        return sink_.get();
    }
    bool wantsSqlTypes() const override { return options_.format == Format::Sql; }
    int end(const Input& in, int status) override {
        status = finishText(*sink_, in, status);
        sink_.reset();
        return status;
    }

  private:
    OutputBuffer& out_;
    const Options& options_;
    std::unique_ptr<TableSink> sink_;
};

// -o: each table to its own file, which appears only when it is whole.
class OutputDirectory final : public Destination {
  public:
    explicit OutputDirectory(const Options& options) : options_(options) {}
    TableSink* begin(const Input& in) override {
        path_ = outputPath(options_, in.path);
        std::string error;
        file_ = OutputFile::create(path_, &error);
        if (!file_) {
            problem(path_, error);
            return nullptr;
        }
        buffer_ = std::make_unique<OutputBuffer>(file_->file());
        sink_ = makeSink(options_.format, *buffer_, options_.formatOptions);
        return sink_.get();
    }
    bool wantsSqlTypes() const override { return options_.format == Format::Sql; }
    int end(const Input& in, int status) override {
        status = finishText(*sink_, in, status);
        sink_.reset();
        const bool written = buffer_->flush();
        const int writeError = buffer_->error();
        buffer_.reset();  // the buffer goes before its file is closed
        std::string error;
        if (!written) {
            problem(path_, std::strerror(writeError));
            status = kStatusDamaged;
        } else if (!file_->commit(&error)) {
            problem(path_, error);
            status = kStatusDamaged;
        }
        file_.reset();
        return status;
    }

  private:
    const Options& options_;
    std::string path_;
    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<OutputBuffer> buffer_;
    std::unique_ptr<TableSink> sink_;
};

// --sqlite: each table into the database in one transaction, committed only
// when the file was read without a problem.
class SqliteImport final : public Destination {
  public:
    SqliteImport(SqliteDatabase& db, const Options& options, Progress& progress)
        : db_(db), options_(options), progress_(progress) {}
    TableSink* begin(const Input& in) override {
        const SqlOptions& sql = options_.formatOptions.sql;
        SqliteTableOptions table;
        table.replace = sql.replace;
        table.append = sql.append;
        table.sourceColumn = sql.sourceColumn;
        // --table over several files: the first file that goes in makes (or
        // replaces) the table, the others go into it without dropping it again.
        if (!sql.table.empty() && made_) {
            table.replace = false;
            table.append = true;
        }
        sink_ =
            std::make_unique<SqliteSink>(db_, sql.table.empty() ? sqlTableName(in.path) : sql.table,
                                         table, options_.formatOptions.raw);
        progress_.startFile(in.name, smdtable_info(in.table.get())->records_readable);
        return sink_.get();
    }
    bool wantsSqlTypes() const override { return true; }
    std::function<void(uint64_t records)> progress() override {
        return [this](uint64_t records) { progress_.records(records); };
    }
    void readingEnded() override { progress_.endFile(); }
    int end(const Input& in, int status) override {
        status = finishImport(*sink_, in.name, status);
        made_ = made_ || status == kStatusOk;
        sink_.reset();
        return status;
    }

  private:
    bool made_ = false;  // a file went into the table of --table
    SqliteDatabase& db_;
    const Options& options_;
    Progress& progress_;
    std::unique_ptr<SqliteSink> sink_;
};

#ifdef SMDCAT_POSTGRES
// --postgres: each table into the server in one transaction, committed only
// when the file was read without a problem. With --table every file after
// the first that went in appends to the table.
class PostgresLoad final : public Destination {
  public:
    PostgresLoad(PostgresConnection& db, const Options& options, Progress& progress)
        : db_(db), options_(options), progress_(progress) {}
    TableSink* begin(const Input& in) override {
        const SqlOptions& sql = options_.formatOptions.sql;
        PostgresTarget target;
        target.table = sql.table.empty() ? sqlTableName(in.path) : sql.table;
        target.replace = sql.replace && !loaded_;
        target.append = sql.append || loaded_;
        target.raw = options_.formatOptions.raw;
        target.sourceColumn = sql.sourceColumn;
        target.sourceName = utf8FileName(in.path);
        sink_ = std::make_unique<PostgresSink>(db_, std::move(target));
        progress_.startFile(in.name, smdtable_info(in.table.get())->records_readable);
        return sink_.get();
    }
    bool wantsSqlTypes() const override { return true; }
    std::function<void(uint64_t records)> progress() override {
        return [this](uint64_t records) { progress_.records(records); };
    }
    void readingEnded() override { progress_.endFile(); }
    int end(const Input& in, int status) override {
        status = finishPostgresLoad(*sink_, in.name, status);
        sink_.reset();
        if (status == kStatusOk && !options_.formatOptions.sql.table.empty()) loaded_ = true;
        return status;
    }

  private:
    PostgresConnection& db_;
    const Options& options_;
    Progress& progress_;
    std::unique_ptr<PostgresSink> sink_;
    bool loaded_ = false;  // --table: a file went into it
};
#endif

// A date or time column that keeps its numbers because some are not dates
// or times: said, since the column's type differs from its kind.
void sayStrayValues(const Input& in, const SqlTyping& typing, const char* realType) {
    const std::vector<Column> columns = columnsOf(in.table.get());
    for (size_t i = 0; i < typing.strayValues.size(); ++i) {
        const uint64_t n = typing.strayValues[i];
        if (n == 0) continue;
        const bool date = columns[i].kind == ColumnKind::Date;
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

// The table of one input into the destination: its rows, or with --schema
// its columns. The input's status, or nothing when the destination had no
// room for it.
std::optional<int> convertTable(const Options& options, Input& in, Destination& destination,
                                TableInfo info) {
    TableSink* sink = destination.begin(in);
    if (sink == nullptr) return std::nullopt;
    int status;
    if (options.mode == Mode::Schema) {
        status = report(in, SMDTABLE_DONE);
        writeSchema(*sink, info, columnsOf(in.table.get()));
    } else {
        ReadOptions read;
        read.offset = options.offset;
        read.limit = options.limit;
        SqlTyping typing;
        if (destination.wantsSqlTypes()) {
            typing =
                typeColumns(in.table.get(), read, options.formatOptions.raw, options.inferIntegers);
            if (typing.end != SMDTABLE_DONE) return destination.end(in, report(in, typing.end));
            const bool postgresql = !options.postgresConninfo.empty() ||
                                    (options.sqlitePath.empty() &&
                                     options.formatOptions.sql.dialect == SqlDialect::Postgresql);
            sayStrayValues(in, typing, postgresql ? "DOUBLE PRECISION" : "REAL");
            info.sqlTypes = typing.types;
        }
        read.progress = destination.progress();
        const ReadResult r = readTable(in.table.get(), *sink, info, read);
        destination.readingEnded();
        status = report(in, r.end);
    }
    return destination.end(in, status);
}

std::unique_ptr<Destination> destinationOf(const Options& options, OutputBuffer& out,
                                           SqliteDatabase* database, Progress& progress) {
    if (database != nullptr) return std::make_unique<SqliteImport>(*database, options, progress);
    if (!options.outputDir.empty()) return std::make_unique<OutputDirectory>(options);
    return std::make_unique<StandardOutput>(out, options);
}

// -o: refuses two inputs with one output name and an output over an input,
// and makes the directory; false when smdcat must stop (the status in *status).
bool checkOutputDir(const Options& options, int* status) {
    std::map<std::string, std::string> seen;
    for (const std::string& f : options.files) {
        const auto [it, fresh] = seen.emplace(outputName(f, options.format), f);
        if (!fresh) {
            message(fmt::format("{} and {} would both be written to {}/{}", it->second, f,
                                options.outputDir, it->first));
            *status = kStatusUsage;
            return false;
        }
    }
    if (const auto clash = outputOverwritesInput(options)) {
        message(*clash);
        *status = kStatusUsage;
        return false;
    }
    if (!prepareOutputDir(options.outputDir)) {
        *status = kStatusDamaged;
        return false;
    }
    return true;
}

// Several files as --format json to standard output make one object keyed
// by file name (as messages show it, so always valid UTF-8).
bool oneJsonDocument(const Options& options) {
    return options.format == Format::Json && options.outputDir.empty() &&
           options.sqlitePath.empty() && options.files.size() > 1;
}

std::string memberKey(const std::string& path) { return values::visible(path); }

// A key of the document twice would make its JSON ambiguous; false (and the
// problem said) when two files have one key.
bool checkJsonKeys(const Options& options) {
    std::map<std::string, const std::string*> seen;
    for (const std::string& f : options.files) {
        const auto [it, fresh] = seen.emplace(memberKey(f), &f);
        if (!fresh) {
            message(fmt::format(
                "{} is given twice, and one JSON document of several files keys each by its "
                "name (use -o DIR for a document per file, or --format ndjson)",
                displayName(f)));
            return false;
        }
    }
    return true;
}

}  // namespace

std::string outputName(const std::string& input, Format format) {
    std::string base = input == "-" ? "stdin" : input.substr(input.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    if (base.empty()) base = "table";
    return base + "." + std::string(formatExtension(format));
}

int convertAll(const Options& options) {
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
    int status = kStatusOk;
    if (!options.outputDir.empty() && !checkOutputDir(options, &status)) return status;
    const bool document = oneJsonDocument(options);
    if (document && !checkJsonKeys(options)) return kStatusUsage;
    std::unique_ptr<SqliteDatabase> database;
#ifdef SMDCAT_POSTGRES
    std::unique_ptr<PostgresConnection> server;
    if (!options.postgresConninfo.empty()) {
        std::string error;
        server = PostgresConnection::open(options.postgresConninfo, &error);
        if (!server) {
            message(error);
            return kStatusDamaged;
        }
    }
#endif
    if (!options.sqlitePath.empty()) {
        std::string error;
        database = SqliteDatabase::open(options.sqlitePath, &error);
        if (!database) {
            message(error);
            return kStatusDamaged;
        }
    }
    Progress progress = Progress::forStandardError(options.files.size());
    OutputBuffer stdoutBuffer(stdout);
    std::unique_ptr<Destination> destination =
        destinationOf(options, stdoutBuffer, database.get(), progress);
#ifdef SMDCAT_POSTGRES
    if (server) destination = std::make_unique<PostgresLoad>(*server, options, progress);
#endif
    const bool titles = options.files.size() > 1 && options.outputDir.empty();
    bool first = true;
    // A file that cannot be opened has no key in the document.
    if (document) stdoutBuffer.write(kJsonDocumentOpen);
    for (const std::string& path : options.files) {
        Input in{path, displayName(path), nullptr};
        if (!openInput(in, tables)) {
            status = std::max<int>(status, kStatusDamaged);
            continue;
        }
        noteDetectedEncoding(in.name, in.table.get());
        TableInfo info;
        info.source = in.name;
        info.path = in.path;
        info.title = titles ? std::string_view(in.name) : std::string_view();
        // Each file of -o is a stream of its own.
        info.firstInStream = first || !options.outputDir.empty();
        const std::string key = document ? memberKey(path) : std::string();
        info.memberKey = key;
        int fileStatus;
        if (options.mode == Mode::Info) {
            fileStatus = writeInfo(stdoutBuffer, in, options.format, info);
        } else {
            const std::optional<int> converted = convertTable(options, in, *destination, info);
            if (!converted) {
                status = std::max<int>(status, kStatusDamaged);
                continue;
            }
            fileStatus = *converted;
        }
        adviseUtf8(in.name, in.table.get(), options);
        status = std::max(status, fileStatus);
        first = false;
        if (stdoutBuffer.failed()) break;
    }
    if (document) stdoutBuffer.write(kJsonDocumentClose);
    if (!stdoutBuffer.flush() && !quitPager(stdoutBuffer.error())) {
        message(fmt::format("cannot write to standard output: {}",
                            std::strerror(stdoutBuffer.error())));
        status = kStatusDamaged;
    }
    return status;
}

}  // namespace smdcat
