#include "smdcat/convert.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "smdcat/header_probe.h"
#include "smdcat/messages.h"
#include "smdcat/output_file.h"
#include "smdcat/posix_block_file.h"
#include "smdcat/progress.h"
#include "smdcat/sqlite_sink.h"

namespace smdcat {

namespace {

std::string displayName(const std::string& path) { return path == "-" ? "(standard input)" : path; }

void problem(const std::string& name, std::string_view text) {
    message(fmt::format("{}: {}", name, text));
}

void warning(const std::string& name, std::string_view text) {
    message(fmt::format("{}: warning: {}", name, text));
}

// Takes the columns and nothing else (--schema); counts rows (--info).
class CollectingSink final : public TableSink {
  public:
    void begin(const TableInfo&, std::span<const Column> columns) override {
        columns_.assign(columns.begin(), columns.end());
    }
    void row(std::span<const Cell>) override {}
    void end() override {}
    const std::vector<Column>& columns() const { return columns_; }

  private:
    std::vector<Column> columns_;
};

struct Input {
    BlockFilePtr file;
    Probe probe;
};

std::optional<Input> openInput(const std::string& path, const std::string& name) {
    std::string error;
    Input in;
    in.file.reset(path == "-" ? PosixBlockFile::openStandardInput(&error)
                              : PosixBlockFile::openPath(path.c_str(), &error));
    if (!in.file) {
        problem(name, error);
        return std::nullopt;
    }
    in.probe = probeHeader(*in.file);
    if (in.file->cutShort()) {
        in.probe.warnings.insert(
            in.probe.warnings.begin(),
            fmt::format("the input goes on past {} bytes (4 GiB), all that positions in the "
                        "format reach; only those were read",
                        PosixBlockFile::kMaxCopy));
    }
    if (in.probe.problem) {
        problem(name, *in.probe.problem);
        return std::nullopt;
    }
    return in;
}

// The filter opened the file and described its columns.
bool opened(const ReadResult& r) {
    return r.failure.empty() && (r.openResult == 0 || r.openResult == -3);
}

bool lastRecordCut(const Input& in, const ReadResult& r) {
    if (!r.lastRecordPos) return false;
    const std::optional<uint16_t> len = recordBodyLength(*in.file, *r.lastRecordPos);
    return len && int64_t{*r.lastRecordPos} + *len > in.probe.facts.addressableSize();
}

// What the reading showed about the file, as messages; the file's status.
int finish(const std::string& name, const Input& in, const ReadResult& r, bool readRecords) {
    if (!r.failure.empty()) {
        problem(name, r.failure);
        return kStatusDamaged;
    }
    if (r.openResult == -1) {
        problem(name, "the filter refuses to open the file");
        return kStatusDamaged;
    }
    if (r.openResult != 0 && r.openResult != -3) {
        problem(name, fmt::format("the filter cannot open the file (result {})", r.openResult));
        return kStatusDamaged;
    }
    if (r.readResult == -1) {
        problem(name, "the filter found a record position before the data start");
        return kStatusDamaged;
    }
    int status = kStatusOk;
    for (const std::string& w : in.probe.warnings) {
        warning(name, w);
        status = kStatusDamaged;
    }
    if (readRecords && !r.stoppedEarly) {
        const uint16_t declared = in.probe.facts.readableRecords();
        const bool cut = lastRecordCut(in, r);
        if (r.records < declared) {
            warning(name, fmt::format("the header declares {} records, but the file holds {}{}",
                                      declared, r.records, cut ? ", the last one cut short" : ""));
            status = kStatusDamaged;
        } else if (cut) {
            warning(name, "the last record is cut short by the end of the file");
            status = kStatusDamaged;
        }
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

void writeInfo(OutputBuffer& out, const std::string& name, const HeaderFacts& h,
               const ReadResult& r, const Filter& filter, bool first) {
    std::string s;
    auto line = [&s](std::string_view key, const auto& value) {
        fmt::format_to(std::back_inserter(s), "{}: {}\n", key,
                       values::visible(fmt::format("{}", value)));
    };
    if (!first) s += '\n';
    line("file", name);
    line("format", r.formatName);
    line("records declared", h.recordCount);
    line("records present", r.records);
    line("fields", h.fieldCount);
    line("layout", h.fixedWidth != 0 ? "fixed width" : "variable width");
    line("data start", h.dataStart);
    line("file size", h.fileSize);
    line("filter build", filter.buildDate() + " " + filter.buildTime());
    line("filter file id", filter.fileId());
    out.write(s);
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

}  // namespace

std::string outputName(const std::string& input, Format format) {
    std::string base = input == "-" ? "stdin" : input.substr(input.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    if (base.empty()) base = "table";
    return base + "." + std::string(formatExtension(format));
}

int convertAll(const Options& options, const Filter& filter, values::TextDecoder& decoder) {
    if (!options.outputDir.empty()) {
        std::map<std::string, std::string> seen;
        for (const std::string& f : options.files) {
            const auto [it, fresh] = seen.emplace(outputName(f, options.format), f);
            if (!fresh) {
                message(fmt::format("{} and {} would both be written to {}/{}", it->second, f,
                                    options.outputDir, it->first));
                return kStatusUsage;
            }
        }
        if (const auto clash = outputOverwritesInput(options)) {
            message(*clash);
            return kStatusUsage;
        }
        if (!prepareOutputDir(options.outputDir)) return kStatusDamaged;
    }

    std::unique_ptr<SqliteDatabase> database;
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
    DocumentReader reader(filter, decoder);
    const bool titles = options.files.size() > 1 && options.outputDir.empty();
    int status = kStatusOk;
    bool first = true;
    for (const std::string& path : options.files) {
        const std::string name = displayName(path);
        std::optional<Input> in = openInput(path, name);
        if (!in) {
            status = std::max<int>(status, kStatusDamaged);
            continue;
        }
        TableInfo info;
        info.source = name;
        info.title = titles ? std::string_view(name) : std::string_view();
        info.firstInStream = first;
        const auto& descriptors = in->probe.facts.descriptors;

        int fileStatus = kStatusOk;
        if (options.mode == Mode::Info) {
            CollectingSink sink;
            const ReadResult r = reader.read(in->file->handle(), descriptors, sink, info, {});
            if (opened(r)) writeInfo(stdoutBuffer, name, in->probe.facts, r, filter, first);
            fileStatus = finish(name, *in, r, true);
        } else if (options.mode == Mode::Schema) {
            CollectingSink collect;
            ReadOptions columnsOnly;
            columnsOnly.limit = 0;
            const ReadResult r =
                reader.read(in->file->handle(), descriptors, collect, info, columnsOnly);
            fileStatus = finish(name, *in, r, false);
            if (opened(r)) {
                auto sink = makeSink(options.format, stdoutBuffer, options.formatOptions);
                writeSchema(*sink, info, collect.columns());
            }
        } else {
            ReadOptions ro;
            ro.offset = options.offset;
            ro.limit = options.limit;
            if (database) {
                const SqlOptions& sql = options.formatOptions.sql;
                SqliteSink sink(*database, sql.table.empty() ? sqlTableName(path) : sql.table,
                                sql.replace, options.formatOptions.raw);
                progress.startFile(name, in->probe.facts.readableRecords());
                ro.progress = [&progress](uint64_t records) { progress.records(records); };
                const ReadResult r = reader.read(in->file->handle(), descriptors, sink, info, ro);
                progress.endFile();
                fileStatus = finishImport(sink, name, finish(name, *in, r, true));
            } else if (options.outputDir.empty()) {
                auto sink = makeSink(options.format, stdoutBuffer, options.formatOptions);
                fileStatus = finish(
                    name, *in, reader.read(in->file->handle(), descriptors, *sink, info, ro), true);
            } else {
                const std::string outPath = outputPath(options, path);
                std::string error;
                const std::unique_ptr<OutputFile> out = OutputFile::create(outPath, &error);
                if (!out) {
                    problem(outPath, error);
                    status = std::max<int>(status, kStatusDamaged);
                    continue;
                }
                info.firstInStream = true;
                ReadResult r;
                bool written;
                int writeError;
                {  // the buffer goes before its file is closed
                    OutputBuffer buffer(out->file());
                    auto sink = makeSink(options.format, buffer, options.formatOptions);
                    r = reader.read(in->file->handle(), descriptors, *sink, info, ro);
                    fileStatus = finish(name, *in, r, true);
                    written = buffer.flush();
                    writeError = buffer.error();
                }
                // A file that the filter could not open has no table to write.
                if (!written) {
                    problem(outPath, std::strerror(writeError));
                    fileStatus = kStatusDamaged;
                } else if (opened(r) && !out->commit(&error)) {
                    problem(outPath, error);
                    fileStatus = kStatusDamaged;
                }
            }
        }
        status = std::max(status, fileStatus);
        first = false;
        if (stdoutBuffer.failed()) break;
    }
    if (!stdoutBuffer.flush()) {
        message(fmt::format("cannot write to standard output: {}",
                            std::strerror(stdoutBuffer.error())));
        status = kStatusDamaged;
    }
    return status;
}

}  // namespace smdcat
