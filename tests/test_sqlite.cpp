// SQLite import and SQL text. The sinks are fed columns and rows directly,
// then smdcat --sqlite and --format sql run end to end on fixtures from our
// writer; everything is read back through the SQLite library and compared
// with what the filter delivered. Also the progress bar.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "smdcat/format_sql.h"
#include "smdcat/output_buffer.h"
#include "smdcat/progress.h"
#include "smdcat/sqlite_sink.h"
#include "smdcat/values.h"
#include "reader/smd_format.h"
#include "sql_test_support.h"
#include "support/smd_writer.h"
#include "support/tables.h"

namespace {

using namespace sqltest;

namespace format = smd::format;
using smdcat::CellType;
using smdcat::Column;
using smdcat::ColumnKind;
using smdtest::SmdWriter;
using W = smdtest::Cell;  // a cell written into a fixture file
using C = smdcat::Cell;   // a cell handed to a sink

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Reading a database back

// A value as SQLite holds it: "null", "text:...", "real:<shortest decimal>",
// "int:N" or "blob:<hex>".
std::string describe(sqlite3_stmt* s, int i) {
    // The storage class is asked before any value is fetched, since a fetch may convert the value
    // in place. The prefix keeps a text "2.5" from comparing equal to a real 2.5, so a wrong
    // column type shows up as a difference.
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL:
            return "null";
        case SQLITE_INTEGER:
            return "int:" + std::to_string(sqlite3_column_int64(s, i));
        case SQLITE_FLOAT: {
            char text[smdcat::values::kMaxValueChars];
            return "real:" + std::string(text, smdcat::values::formatNumber(
                                                   sqlite3_column_double(s, i), text));
        }
        case SQLITE_TEXT:
            // The length comes from SQLite and not from a terminator, so a zero byte inside a text
            // would not cut it short.
            return "text:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                         static_cast<size_t>(sqlite3_column_bytes(s, i)));
        default:
            return "blob:" + hex(static_cast<const uint8_t*>(sqlite3_column_blob(s, i)),
                                 static_cast<size_t>(sqlite3_column_bytes(s, i)));
    }
}

using Rows = std::vector<std::vector<std::string>>;

// Owns one connection for checking results. Errors throw, which gtest reports as a failure of the
// test, so callers need no status checks. Copying is barred because two objects would close the
// same handle.
class Db {
  public:
    explicit Db(const std::string& path) {
        // SQLITE_OPEN_CREATE makes a missing file, so a test that asks whether a database exists
        // has to look with fs::exists before it builds a Db on that path.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    // sqlite3_close_v2 accepts a null handle, and one with open statements is closed once the last
    // of them is finalized.
    ~Db() { sqlite3_close_v2(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    sqlite3* get() const { return db_; }

    // Runs any number of statements, which lets a whole SQL dump be loaded in one call. The error
    // quotes just the first 200 bytes, as such a dump can be long.
    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied first and then released with
            // sqlite3_free, before the throw leaves the function.
            const std::string m = message != nullptr ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(m + " in: " + sql.substr(0, 200));
        }
    }
    Rows query(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        // Just the first statement of the text is prepared; the tail is not asked for. Use exec
        // for several statements.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        }
        Rows rows;
        while (sqlite3_step(s) == SQLITE_ROW) {
            rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(s); ++i) rows.back().push_back(describe(s, i));
        }
        sqlite3_finalize(s);
        return rows;
    }
    std::vector<std::string> tables() const {
        std::vector<std::string> names;
        // SQLite sorts by byte value here, so capitals come before small letters. Expected lists
        // must follow that: "Other" stands before "it's".
        for (const auto& r :
             query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            // The five characters dropped are the "text:" that describe puts in front.
            names.push_back(r[0].substr(5));
        }
        return names;
    }
    // "name TYPE" of each column.
    std::vector<std::string> columns(const std::string& table) const {
        std::vector<std::string> out;
        for (const auto& r :
             query("SELECT name, type FROM pragma_table_info(" + literal(table) + ")")) {
            out.push_back(r[0].substr(5) + " " + r[1].substr(5));
        }
        return out;
    }
    Rows rows(const std::string& table) const {
        // SQLite hands out rising rowids to a table filled by plain inserts, so this order is the
        // order of the source records and can be compared by index.
        return query("SELECT * FROM " + smdcat::quoteIdentifier(table) + " ORDER BY rowid");
    }

  private:
    static std::string literal(const std::string& s) {
        std::string out;
        smdcat::appendTextLiteral(out, s);
        return out;
    }
    sqlite3* db_ = nullptr;
};

// What the import must have stored for a kept table.
Rows expectedRows(const Kept& k, bool raw = false) {
    // Builds the cells in the same notation as describe, so the result compares directly with
    // Db::rows. The order of the tests below matters: null and text come first because neither
    // --raw nor the column's kind changes them.
    Rows rows;
    for (const auto& r : k.rows) {
        auto& out = rows.emplace_back();
        for (size_t i = 0; i < r.size(); ++i) {
            const C c = r[i].view();
            const ColumnKind kind = k.columns[i].kind;
            char text[smdcat::values::kMaxValueChars];
            if (c.type == CellType::Null) {
                out.push_back("null");
            } else if (c.type == CellType::Text) {
                out.push_back("text:" + r[i].text);
            } else if (raw) {
                // formatRaw writes the eight bytes as hex in file order, the notation describe has
                // for a blob. Under raw this also holds for days and times, hence the check before
                // the kind.
                out.push_back("blob:" + std::string(text, smdcat::values::formatRaw(c.raw, text)));
            } else if (kind == ColumnKind::Date || kind == ColumnKind::Time) {
                // Days and times are stored as text even when they do not decode: 1.5 in a day
                // column is expected as "text:1.5", not as a real.
                out.push_back("text:" +
                              std::string(text, smdcat::dateTimeText(c, kind, k.origin, text)));
            } else if (std::isnan(c.number())) {
                out.push_back("null");  // all that SQLite stores for NaN
            } else {
                // SQLite keeps no negative zero.
                const double v = c.number() == 0 ? 0.0 : c.number();
                out.push_back("real:" + std::string(text, smdcat::values::formatNumber(v, text)));
            }
        }
    }
    return rows;
}

std::vector<std::string> expectedColumns(const Kept& k, bool raw = false) {
    // Names and types come from smdcat's own helpers, so this shows that the import agrees with
    // them, not that they are right. Tests that spell out the columns cover the helpers
    // themselves.
    const std::vector<std::string> names = smdcat::sqlColumnNames(k.columns);
    std::vector<std::string> out;
    for (size_t i = 0; i < names.size(); ++i) {
        out.push_back(
            names[i] + " " +
            std::string(smdcat::sqlType(smdcat::SqlDialect::Sqlite, k.columns[i].kind, raw)));
    }
    return out;
}

// Feeds a kept table to a sink as the reader does.
void feed(smdcat::TableSink& sink, const Kept& k, const std::string& source = "t.smd") {
    // Calls a sink in the order it needs: begin, one row per record, then end. For a SqliteSink
    // end does not make the table permanent; the test still has to call commit.
    smdcat::TableInfo info;
    info.source = source;
    info.dateOrigin = k.origin;
    // A refusal here does not stop the feed: the rows and end still follow. The refusal tests rely
    // on the sink keeping its first error and a row count of 0 through that.
    sink.begin(info, k.columns);
    std::vector<C> cells;
    for (const auto& r : k.rows) {
        // One vector serves all rows and is emptied each time, so a sink sees exactly the cells of
        // the current row.
        cells.clear();
        for (const KeptCell& c : r) cells.push_back(c.view());
        sink.row(cells);
    }
    sink.end();
}

// Numbers, days and times share this one form, eight raw bytes, and the column's kind decides how
// they read: num(1) is 1 under Number and 1900-01-01 under Date.
KeptCell num(double v) {
    const C c = C::fromNumber(v);
    return {CellType::Raw8, "", c.raw};
}
KeptCell txt(std::string s) { return {CellType::Text, std::move(s), {}}; }
// A default KeptCell is a null, whatever the column's kind.
const KeptCell kNull{};

Column col(std::string name, ColumnKind kind) {
    Column c;
    c.name = std::move(name);
    c.kind = kind;
    return c;
}

// One column of each kind and values at the edges of each.
Kept everyKind() {
    Kept k;
    // The column of kind None holds nothing but nulls. It still needs a declared type, which is
    // TEXT, with and without raw.
    k.columns = {col("name", ColumnKind::Text), col("amount", ColumnKind::Number),
                 col("day", ColumnKind::Date), col("at", ColumnKind::Time),
                 col("odd", ColumnKind::None)};
    // StoresEveryKindWithItsDeclaredType picks rows 0, 1, 2, 3 and 6 by index, so new rows belong
    // at the end.
    k.rows = {
        {txt("Ann Lee"), num(2.5), num(1), num(0.5), kNull},
        {txt(""), num(-0.0), num(45000), num(0.75), kNull},
        {txt("M\xC3\xBCnchen"), num(kNaN), num(1.5), num(1.5), kNull},  // neither a day nor a time
        {kNull, num(kInf), num(-kInf), kNull, kNull},
        {txt("line one\nline two"), num(-kInf), kNull, num(0), kNull},
        {txt("tiny"), num(5e-324), num(-1e9), num(0.99999999), kNull},
        {txt("big"), num(1.7976931348623157e308), num(2958464), num(1e-7), kNull},
    };
    return k;
}

// Names and values that would end a literal, an identifier or a statement
// if they were not quoted right.
Kept hostile() {
    Kept k;
    // Beyond the odd characters, the list has an empty name, a pair that differs in case alone and
    // an exact repeat. They become column_5, name_2 and semi;colon_2, since SQLite compares column
    // names without regard to case.
    k.columns = {col("we\"ird", ColumnKind::Text),    col("semi;colon", ColumnKind::Text),
                 col("dash--dash", ColumnKind::Text), col("it's", ColumnKind::Number),
                 col("", ColumnKind::Text),           col("Name", ColumnKind::Text),
                 col("name", ColumnKind::Text),       col("semi;colon", ColumnKind::Text)};
    k.rows = {
        {txt("'); DROP TABLE canary; --"), txt("a;b;c"), txt("-- not a comment"), num(1),
         txt("\"quoted\""), txt("'"), txt("''"), txt("/* no */ end")},
        {txt("back\\slash\\'"), txt(";"), txt("--"), num(2), txt("x'); SELECT 1; --"),
         txt("line\n.quit\n"), txt("\\q"), txt("$$dollar$$")},
    };
    return k;
}

// SQL text from a sink into a string.
std::string sqlText(const Kept& k, smdcat::SqlOptions options, bool raw = false,
                    const std::string& source = "t.smd") {
    // open_memstream sets data and size for good when the stream is flushed or closed, so both are
    // read after fclose. The memory then belongs to this function, which frees it once it is
    // copied.
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    {
        // The inner block ends the sink and then the buffer before the stream is closed, so
        // whatever the buffer still holds gets into the text.
        smdcat::OutputBuffer out(f);
        auto sink = smdcat::makeSqlSink(out, options, raw);
        feed(*sink, k, source);
    }
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

// The statements in SQL text, as SQLite splits them.
std::vector<std::string> statements(sqlite3* db, const std::string& sql) {
    std::vector<std::string> out;
    const char* p = sql.c_str();
    while (*p != '\0') {
        sqlite3_stmt* s = nullptr;
        const char* tail = nullptr;
        // SQLite's own parser finds where a statement ends and leaves tail there, so a semicolon
        // inside a literal or a quoted name does not split it. Text that does not parse throws.
        if (sqlite3_prepare_v2(db, p, -1, &s, &tail) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(db)) +
                                     " at: " + std::string(p).substr(0, 80));
        }
        // No statement comes back when just blanks or comments are left, such as the newline after
        // the last semicolon. That piece is skipped and the loop ends at the terminator.
        if (s != nullptr) {
            // The piece runs from the end of the statement before, so it may start with a newline.
            // firstWord allows for that.
            out.emplace_back(p, static_cast<size_t>(tail - p));
            // Run it, so that the next statement is prepared against its effect.
            while (sqlite3_step(s) == SQLITE_ROW) {
            }
            sqlite3_finalize(s);
        }
        // Each round starts where the parser stopped, and running the statement first matters: an
        // INSERT could not be prepared before its CREATE TABLE had run.
        p = tail;
    }
    return out;
}

// Skips leading blanks and stops at a space, semicolon or parenthesis: "BEGIN;" gives BEGIN and
// "\nDROP TABLE" gives DROP. The statement must hold something besides blanks and newlines.
std::string firstWord(const std::string& statement) {
    const size_t start = statement.find_first_not_of(" \n");
    return statement.substr(start, statement.find_first_of(" ;(", start) - start);
}

// ---------------------------------------------------------------------------
// The SQLite sink, fed directly

TEST(SqliteSink, StoresEveryKindWithItsDeclaredType) {
    TempDir dir;
    const Kept k = everyKind();
    for (const bool raw : {false, true}) {
        const std::string path = dir / (raw ? "raw.db" : "plain.db");
        {
            // The inner block closes the sink and its database first, so the check below reads
            // what is in the file through a connection of its own.
            auto db = smdcat::SqliteDatabase::open(path, nullptr);
            smdcat::SqliteSink sink(*db, "t", false, raw);
            feed(sink, k);
            ASSERT_TRUE(sink.ok()) << sink.error();
            ASSERT_TRUE(sink.commit()) << sink.error();
            // The sink's count must match the rows fed, the row with nothing but unusual values
            // included.
            EXPECT_EQ(sink.rows(), k.rows.size());
        }
        Db check(path);
        const std::vector<std::string> plainTypes{"name TEXT", "amount REAL", "day TEXT", "at TEXT",
                                                  "odd TEXT"};
        // Under raw just the number, day and time columns turn into BLOB. Text keeps its type, and
        // so does the column of kind None.
        const std::vector<std::string> rawTypes{"name TEXT", "amount BLOB", "day BLOB", "at BLOB",
                                                "odd TEXT"};
        EXPECT_EQ(check.columns("t"), raw ? rawTypes : plainTypes);
        EXPECT_EQ(check.rows("t"), expectedRows(k, raw)) << (raw ? "raw" : "plain");
    }
    // The expectations spelled out for the plain import.
    Db check(dir / "plain.db");
    // expectedRows uses smdcat's own formatters, so an error shared by both sides would go unseen
    // above. These literal rows catch it.
    const Rows rows = check.rows("t");
    EXPECT_EQ(rows[0], (std::vector<std::string>{"text:Ann Lee", "real:2.5", "text:1900-01-01",
                                                 "text:12:00:00", "null"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"text:M\xC3\xBCnchen", "null", "text:1.5",
                                                 "text:1.5", "null"}));
    EXPECT_EQ(rows[1][1], "real:0");  // -0: SQLite keeps no sign of zero
    // Infinities survive: a number column stores them as a real, while a day column stores the
    // text "-inf", since no day matches.
    EXPECT_EQ(rows[3], (std::vector<std::string>{"null", "real:inf", "text:-inf", "null", "null"}));
    EXPECT_EQ(rows[6][2], "text:9999-12-31");
}

TEST(SqliteSink, NothingIsKeptUntilCommitAndRollbackRestoresEveryByte) {
    TempDir dir;
    const std::string path = dir / "keep.db";
    {
        Db db(path);
        db.exec("CREATE TABLE t (old TEXT); INSERT INTO t VALUES ('before');");
    }
    // The first connection is closed by now, so these are the complete bytes of the file to
    // compare with at the end.
    const std::string before = readFile(path);
    auto db = smdcat::SqliteDatabase::open(path, nullptr);
    {
        // --replace drops the old table inside the transaction: undone with it.
        smdcat::SqliteSink sink(*db, "t", true, false);
        feed(sink, everyKind());
        ASSERT_TRUE(sink.ok()) << sink.error();
        // The rows were accepted and end was called, but without commit the old table must come
        // back with its row.
        sink.rollback();
    }
    {
        smdcat::SqliteSink sink(*db, "other", false, false);
        feed(sink, everyKind());
        // Destroyed without commit.
    }
    // Covers both ways out at once, the explicit rollback and the destructor. Comparing bytes is
    // stricter than comparing tables, as it would also show a page that was written and then
    // abandoned.
    EXPECT_EQ(readFile(path), before);
    Db check(path);
    EXPECT_EQ(check.tables(), std::vector<std::string>{"t"});
    EXPECT_EQ(check.rows("t"), Rows{{"text:before"}});
}

TEST(SqliteSink, AnExistingNameIsRefusedUnlessATableIsReplaced) {
    TempDir dir;
    const std::string path = dir / "names.db";
    {
        Db db(path);
        // The capital in Cars is deliberate: the cases ask for "cars", and SQLite treats the two
        // as one name.
        db.exec("CREATE TABLE Cars (x); INSERT INTO Cars VALUES (1); CREATE VIEW v AS SELECT 1;");
    }
    auto db = smdcat::SqliteDatabase::open(path, nullptr);
    struct Case {
        std::string table;
        bool replace;
        std::string error;  // empty: imported
    };
    // The cases share one database and run in order, so the last one also shows that two refusals
    // leave the connection usable. Replacing covers tables and not views: "V" is refused although
    // replace is set.
    const Case cases[] = {
        {"cars", false, "table \"Cars\" already exists in " + path + " (--replace replaces it)"},
        {"V", true, path + " already has a view named \"v\""},
        {"cars", true, ""},
    };
    for (const Case& c : cases) {
        smdcat::SqliteSink sink(*db, c.table, c.replace, false);
        feed(sink, everyKind());
        EXPECT_EQ(sink.error(), c.error) << c.table;
        EXPECT_EQ(sink.ok(), c.error.empty());
        // A refused table counts no rows, although feed sent them all.
        EXPECT_EQ(sink.rows(), c.error.empty() ? everyKind().rows.size() : 0u);
        if (c.error.empty()) {
            EXPECT_TRUE(sink.commit());
        } else {
            // Calling commit after a refusal must report failure instead of committing an empty
            // transaction as a success.
            EXPECT_FALSE(sink.commit());
        }
    }
    Db check(path);
    // The replaced table takes the new spelling, "cars". The view is not in the list because
    // tables() asks for tables alone.
    EXPECT_EQ(check.tables(), std::vector<std::string>{"cars"});
    EXPECT_EQ(check.rows("cars").size(), everyKind().rows.size());
}

TEST(SqliteSink, QuotesSemicolonsAndDashesStayInsideNamesAndValues) {
    TempDir dir;
    const std::string path = dir / "hostile.db";
    // Put unescaped between double quotes, this name would end the identifier and drop the canary
    // table. The checks want the canary still there and the whole string as a table name.
    const std::string table = "t\"; DROP TABLE canary; --";
    {
        Db db(path);
        db.exec("CREATE TABLE canary (x)");
    }
    const Kept k = hostile();
    {
        auto db = smdcat::SqliteDatabase::open(path, nullptr);
        smdcat::SqliteSink sink(*db, table, false, false);
        feed(sink, k);
        ASSERT_TRUE(sink.commit()) << sink.error();
    }
    Db check(path);
    EXPECT_EQ(check.tables(), (std::vector<std::string>{"canary", table}));
    // The spelled-out list pins the renaming: the unnamed fifth column becomes column_5, and a
    // clashing name gets the first free number from 2 up.
    EXPECT_EQ(check.columns(table),
              (std::vector<std::string>{"we\"ird TEXT", "semi;colon TEXT", "dash--dash TEXT",
                                        "it's REAL", "column_5 TEXT", "Name TEXT", "name_2 TEXT",
                                        "semi;colon_2 TEXT"}));
    EXPECT_EQ(check.rows(table), expectedRows(k));
}

TEST(SqliteSink, ATableWithoutColumnsIsRefused) {
    TempDir dir;
    auto db = smdcat::SqliteDatabase::open(dir / "none.db", nullptr);
    smdcat::SqliteSink sink(*db, "t", false, false);
    // A default Kept has no columns, so begin has nothing to build a table from and the sink
    // refuses.
    feed(sink, Kept{});
    EXPECT_EQ(sink.error(), "the file has no columns, and SQLite cannot make a table without any");
    EXPECT_FALSE(sink.commit());
}

TEST(SqliteDatabase, OpenRefusesWhatIsNotADatabaseAndNeverRemovesAFile) {
    TempDir dir;
    std::string error;
    // 600 bytes go past SQLite's 100-byte file header, so the file is judged by its contents and
    // not by being too short. The read after the open shows that the refusal left it untouched.
    const std::string text = dir.put("notes.txt", std::vector<uint8_t>(600, 'x'));
    EXPECT_EQ(smdcat::SqliteDatabase::open(text, &error), nullptr);
    EXPECT_EQ(error, text + ": cannot use as SQLite database: file is not a database");
    EXPECT_EQ(readFile(text), std::string(600, 'x'));

    EXPECT_EQ(smdcat::SqliteDatabase::open(dir / "no/such/dir.db", &error), nullptr);
    EXPECT_EQ(error, dir / "no/such/dir.db" +
                         ": cannot use as SQLite database: unable to open database file");

    // One that it made and nothing went into stays, empty.
    const std::string fresh = dir / "fresh.db";
    // The database is closed again at once. SQLite writes its first page with the first change, so
    // the new file has no bytes yet.
    smdcat::SqliteDatabase::open(fresh, &error).reset();
    EXPECT_EQ(fs::file_size(fresh), 0u);
    {
        // The empty file left by the first open must count as a usable database here, not as one
        // of the wrong format.
        auto db = smdcat::SqliteDatabase::open(fresh, &error);
        smdcat::SqliteSink sink(*db, "t", false, false);
        feed(sink, everyKind());
        EXPECT_TRUE(sink.commit());
    }
    EXPECT_TRUE(fs::exists(fresh));
}

TEST(SqlNames, ColumnNamesAreUniqueWithoutRegardToCaseAndFitTheLimit) {
    const std::string u = "\xC3\xBC";  // two bytes
    struct Case {
        std::vector<std::string> given;
        size_t maxBytes;
        std::vector<std::string> expected;
    };
    // A clash takes the first free number from 2: the third "a" finds "A_2" in its way and becomes
    // "a_3". Given names win over made-up ones, so with "column_1" present the unnamed first
    // column is "column_1_2". At a limit of 6, "abcdefgh" cut to "abcdef" is taken, so it gives up
    // two more bytes for "_2".
    const Case cases[] = {
        {{"a", "A", "a"}, std::string::npos, {"a", "A_2", "a_3"}},
        {{"", "column_1", ""}, std::string::npos, {"column_1_2", "column_1", "column_3"}},
        {{"x_2", "x", "x"}, std::string::npos, {"x_2", "x", "x_3"}},
        {{"abcdef", "abcdefgh"}, 6, {"abcdef", "abcd_2"}},
        // Cut at a character boundary: both become "ab\u00fc", the second then "ab_2".
        {{"ab" + u + u, "ab" + u + "x"}, 4, {"ab" + u, "ab_2"}},
        {{"ab" + u, "x"}, 3, {"ab", "x"}},
    };
    for (const Case& c : cases) {
        std::vector<Column> columns;
        for (const std::string& n : c.given) columns.push_back(col(n, ColumnKind::Text));
        EXPECT_EQ(smdcat::sqlColumnNames(columns, c.maxBytes), c.expected) << c.given[0];
    }
    // The directory and the last extension go: archive.tar.smd keeps ".tar". A leading dot does
    // not start an extension, standard input has a name of its own, and a path that ends in a
    // slash falls back to "table".
    EXPECT_EQ(smdcat::sqlTableName("data/good1.smd"), "good1");
    EXPECT_EQ(smdcat::sqlTableName("/a.b/archive.tar.smd"), "archive.tar");
    EXPECT_EQ(smdcat::sqlTableName(".hidden"), ".hidden");
    EXPECT_EQ(smdcat::sqlTableName("-"), "stdin");
    EXPECT_EQ(smdcat::sqlTableName("dir/"), "table");
}

// ---------------------------------------------------------------------------
// SQL text, fed directly

TEST(SqlText, EachDialectWritesThisText) {
    Kept k;
    k.columns = {col("id", ColumnKind::Number), col("it's", ColumnKind::Text),
                 col("day", ColumnKind::Date), col("", ColumnKind::None)};
    k.rows = {{num(1), txt("O'Brien"), num(1), kNull},
              {num(kNaN), txt("a\\b"), num(0.5), kNull},
              {num(-0.0), kNull, kNull, kNull},
              {num(-kInf), txt(""), num(2), kNull}};
    smdcat::SqlOptions sqlite;
    // Four rows with a batch of 3 make two INSERTs, the second with one row, so the text shows
    // where a batch ends and the next begins.
    sqlite.batchRows = 3;
    sqlite.replace = true;
    // With no table option the name comes from the source, and its quote is doubled. NaN is
    // written as NULL, which is all SQLite would keep of it, and minus infinity as -9e999, a
    // literal too large for a double that SQLite reads as -Inf.
    EXPECT_EQ(sqlText(k, sqlite, false, "dir/o\"dd.smd"),
              "BEGIN;\n"
              "DROP TABLE IF EXISTS \"o\"\"dd\";\n"
              "CREATE TABLE \"o\"\"dd\" (\n"
              "  \"id\" REAL,\n  \"it's\" TEXT,\n  \"day\" TEXT,\n  \"column_4\" TEXT\n);\n"
              "INSERT INTO \"o\"\"dd\" (\"id\", \"it's\", \"day\", \"column_4\") VALUES\n"
              "(1, 'O''Brien', '1900-01-01', NULL),\n"
              "(NULL, 'a\\b', '0.5', NULL),\n"
              "(-0, NULL, NULL, NULL);\n"
              "INSERT INTO \"o\"\"dd\" (\"id\", \"it's\", \"day\", \"column_4\") VALUES\n"
              "(-9e999, '', '1900-01-02', NULL);\n"
              "COMMIT;\n");

    smdcat::SqlOptions pg;
    pg.dialect = smdcat::SqlDialect::Postgresql;
    // A name given in the options wins over the one from the source, which is t.smd here.
    pg.table = "people";
    // PostgreSQL has no bare literal for NaN or the infinities, so they are quoted and cast, and
    // so is -0, which would lose its sign as a plain number. standard_conforming_strings makes the
    // backslash in 'a\b' an ordinary character. The default batch takes all four rows in one
    // INSERT.
    EXPECT_EQ(
        sqlText(k, pg),
        "SET client_encoding = 'UTF8';\n"
        "SET standard_conforming_strings = on;\n"
        "BEGIN;\n"
        "CREATE TABLE \"people\" (\n"
        "  \"id\" DOUBLE PRECISION,\n  \"it's\" TEXT,\n  \"day\" TEXT,\n  \"column_4\" TEXT\n);\n"
        "INSERT INTO \"people\" (\"id\", \"it's\", \"day\", \"column_4\") VALUES\n"
        "(1, 'O''Brien', '1900-01-01', NULL),\n"
        "('NaN'::double precision, 'a\\b', '0.5', NULL),\n"
        "('-0'::double precision, NULL, NULL, NULL),\n"
        "('-Infinity'::double precision, '', '1900-01-02', NULL);\n"
        "COMMIT;\n");

    // A small table for raw output, where each dialect has its own way to write bytes: X'...' in
    // SQLite, decode(..., 'hex') in PostgreSQL. A null stays a plain NULL in both.
    Kept r;
    r.columns = {col("n", ColumnKind::Number), col("d", ColumnKind::Date)};
    r.rows = {{num(1), kNull}};
    EXPECT_EQ(sqlText(r, {}, true),
              "BEGIN;\nCREATE TABLE \"t\" (\n  \"n\" BLOB,\n  \"d\" BLOB\n);\n"
              "INSERT INTO \"t\" (\"n\", \"d\") VALUES\n(X'000000000000f03f', NULL);\nCOMMIT;\n");
    EXPECT_EQ(sqlText(r, pg, true),
              "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n"
              "BEGIN;\nCREATE TABLE \"people\" (\n  \"n\" BYTEA,\n  \"d\" BYTEA\n);\n"
              "INSERT INTO \"people\" (\"n\", \"d\") VALUES\n"
              "(decode('000000000000f03f', 'hex'), NULL);\nCOMMIT;\n");
}

TEST(SqlText, SqliteDialectLoadsToWhatTheImportStores) {
    Kept k = hostile();
    // Enough rows for three INSERT statements.
    for (int i = 0; i < 1200; ++i) k.rows.push_back(k.rows[static_cast<size_t>(i % 2)]);
    const Kept kinds = everyKind();
    for (const Kept* table : std::initializer_list<const Kept*>{&k, &kinds}) {
        Db loaded(":memory:");
        loaded.exec("CREATE TABLE canary (x)");
        smdcat::SqlOptions options;
        options.replace = true;
        // statements also runs what it splits, so this one call both yields the list and loads the
        // database checked below.
        const std::vector<std::string> sql = statements(loaded.get(), sqlText(*table, options));
        std::vector<std::string> words;
        for (const std::string& s : sql) words.push_back(firstWord(s));
        // Division rounded up, so a last batch that is not full still counts as one INSERT.
        const size_t inserts = (table->rows.size() + options.batchRows - 1) / options.batchRows;
        // DROP is expected because replace is set. It is written as DROP TABLE IF EXISTS, so it
        // does no harm in a database that has no such table.
        std::vector<std::string> expected{"BEGIN", "DROP", "CREATE"};
        expected.insert(expected.end(), inserts, "INSERT");
        expected.push_back("COMMIT");
        EXPECT_EQ(words, expected);
        EXPECT_EQ(loaded.tables(), (std::vector<std::string>{"canary", "t"}));
        EXPECT_EQ(loaded.columns("t"), expectedColumns(*table));
        EXPECT_EQ(loaded.rows("t"), expectedRows(*table));
    }
}

TEST(SqlText, LongRowsMakeShorterStatements) {
    Kept k;
    k.columns = {col("s", ColumnKind::Text)};
    // With 1024 bytes of text each, the size limit is reached before the row limit: 255 rows go
    // into the first INSERT and the other 45 into the second.
    for (int i = 0; i < 300; ++i) k.rows.push_back({txt(std::string(1024, 'a'))});
    Db loaded(":memory:");
    const std::vector<std::string> sql = statements(loaded.get(), sqlText(k, {}));
    // A statement stops taking rows once it holds kBatchBytes: 255 of these.
    EXPECT_EQ(sql.size(), 5u);  // BEGIN, CREATE, two INSERTs, COMMIT
    // The size is looked at after a row is added, so a statement may pass the limit by its last
    // row. The extra 2048 bytes leave room for one such row and the head of the INSERT.
    for (const std::string& s : sql) EXPECT_LT(s.size(), smdcat::SqlOptions::kBatchBytes + 2048);
    EXPECT_EQ(loaded.rows("t").size(), 300u);
}

// ---------------------------------------------------------------------------
// The progress bar

std::string progressOutput(bool enabled, smdcat::Progress::Timing timing,
                           const std::function<void(smdcat::Progress&)>& use) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    {
        // The 2 is the number of files in the run, seen as "0/2 files". The inner block destroys
        // the bar before the stream closes, so the line it clears at the end is part of the
        // result.
        smdcat::Progress p(f, enabled, 2, timing);
        use(p);
    }
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

TEST(Progress, DrawsRecordsAndFilesOnOneLineAndTakesItAwayBetweenFiles) {
    // The second file is started and not ended, so the last clear has to come from the destructor.
    // Its 0 records also test the bar's division: it must show full, not fail.
    const auto run = [](smdcat::Progress& p) {
        p.startFile("a.smd", 4096);
        p.records(1024);
        p.endFile();
        p.startFile("b.smd", 0);
    };
    const std::string out =
        progressOutput(true, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)}, run);
    // Carriage return, then the terminal sequence that erases to the end of the line. It comes
    // before each drawing, so a shorter line leaves nothing of a longer one behind.
    const std::string clear = "\r\x1b[K";
    // 79 columns: name, bar, counts.
    const std::string counts0 = "    0/4096 records  0/2 files",
                      counts1 = " 1024/4096 records  0/2 files",
                      counts2 = " 0/0 records  1/2 files";
    // The 5 is the length of the name, the 3 its space and the two brackets. Both count texts have
    // 29 characters, so the bar has 42 cells, and 1024 of 4096 records fill 42 / 4 = 10 of them.
    const size_t bar0 = 79 - 5 - 3 - counts0.size(), bar1 = 79 - 5 - 3 - counts1.size();
    EXPECT_EQ(out, clear + "a.smd [" + std::string(bar0, '.') + "]" + counts0 +  //
                       clear + "a.smd [" + std::string(bar1 / 4, '#') +
                       std::string(bar1 - bar1 / 4, '.') + "]" + counts1 +  //
                       clear +                                              // endFile
                       clear + "b.smd [" + std::string(79 - 5 - 3 - counts2.size(), '#') + "]" +
                       counts2 + clear);  // destroyed

    // Switched off, the bar writes nothing at all, not even the sequence that clears the line.
    EXPECT_EQ(
        progressOutput(false, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)}, run),
        "");
    // Work that ends before the delay shows nothing.
    EXPECT_EQ(progressOutput(true, {}, run), "");
}

TEST(Progress, RedrawsAtMostOncePerInterval) {
    // The first duration is the delay before the bar appears, the second the least time between
    // drawings. With none and an hour, startFile draws at once and both updates come too early to
    // be drawn.
    const std::string out = progressOutput(
        true, {std::chrono::milliseconds(0), std::chrono::hours(1)}, [](smdcat::Progress& p) {
            p.startFile("a.smd", 3072);
            p.records(1024);
            p.records(2048);
        });
    EXPECT_NE(out.find("    0/3072 records"), std::string::npos);
    EXPECT_EQ(out.find(" 1024/3072 records"), std::string::npos);
}

TEST(Progress, ALongNameKeepsItsEnd) {
    const std::string name = "/very/long/directory/name/that/goes/on/and/on/data.smd";
    const std::string out =
        progressOutput(true, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
                       [&](smdcat::Progress& p) { p.startFile(name, 10); });
    // The first 4 bytes are the clear sequence. The name gets 26 characters, three dots and its
    // last 23, and the space before the bar makes 27.
    EXPECT_EQ(out.substr(4, 27), "..." + name.substr(name.size() - 23) + " ");
}

TEST(Progress, ControlsInTheNameAreShownAsEscapes) {
    const std::string out = progressOutput(
        true, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
        [](smdcat::Progress& p) { p.startFile("a\x1b]0;\x07\xc2\x9b\x9b.smd", 10); });
    const std::string clear = "\r\x1b[K";  // the bar's own
    const std::string shown = "a\\x1b]0;\\x07\\u009b\\x9b.smd [";
    EXPECT_EQ(out.substr(0, clear.size() + shown.size()), clear + shown);
    // After the opening clear, the next escape byte must be the one in the closing clear, one
    // place after its carriage return. An escape let through from the name would be found earlier.
    EXPECT_EQ(out.find('\x1b', clear.size()), out.rfind(clear) + 1);
}

// ---------------------------------------------------------------------------
// smdcat --sqlite and --format sql, end to end

// The shared mixed table and two records of values at the edges: NaN, -inf,
// a day with a fraction, a day and a time out of range, a code page letter.
SmdWriter mixedTable() {
    // The added records come after those of the shared table.
    // ImportsEveryValueAsTheFilterDeliversIt expects the first of them at index 2, so that number
    // depends on how many records the shared table has.
    SmdWriter w = smdtest::mixedTable();
    w.record({W::null(), W::number(kNaN), W::date(45000.5), W::time(0.75), W::text("two\nlines"),
              W::null(), W::number(-kInf)});
    // Day 2958465 is one past 9999-12-31 and time 1 is a full day, so both are stored as their
    // number in text. The byte 0x81 is the u with two dots in cp437.
    w.record({W::text("M\x81nchen"), W::number(1e300), W::date(2958465), W::time(1), W::text(""),
              W::null(), W::null()});
    return w;
}

SmdWriter numbered(int from, int to) {
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 8);
    // Both ends are included, so numbered(10, 1400) makes 1391 records, the number the
    // damaged-file test looks for in the warning.
    for (int i = from; i <= to; ++i) w.record({W::number(i), W::text("r" + std::to_string(i))});
    return w;
}

std::vector<uint8_t> truncatedAfter(const SmdWriter& w, size_t records) {
    std::vector<uint8_t> bytes = w.build();
    // Record positions count from 0, so a cut just before the start of record 1300 leaves records
    // 0 to 1299 whole. The header still declares the full count. There must be more records than
    // the number asked for, or the index runs past the end.
    bytes.resize(w.recordPositions()[records] - 4);
    return bytes;
}

std::string examples(const std::string& name) {
    return env("SMD_SOURCE_DIR") + "/examples/" + name;
}

// Each test gets a fresh directory, so database names cannot clash between tests. Without a path
// to the program the tests are skipped and not failed, since the sinks above can be tested without
// it.
class SmdcatSqlite : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("SMDCAT_PATH").empty())
            GTEST_SKIP() << "SMDCAT_PATH is not set (run through ctest)";
    }
    void expectImported(const std::string& db, const std::string& table, const std::string& file,
                        bool raw = false) {
        // The file is read a second time through deliver, so the database is measured against what
        // the reader hands out, not against what smdcat reported.
        const Kept k = deliver(file);
        Db check(db);
        EXPECT_EQ(check.columns(table), expectedColumns(k, raw)) << file;
        EXPECT_EQ(check.rows(table), expectedRows(k, raw)) << file;
    }
    TempDir dir;
};

TEST_F(SmdcatSqlite, ImportsEveryValueAsTheFilterDeliversIt) {
    const std::string mixed = dir.put("mixed.smd", mixedTable());
    const std::string db = dir / "out.db";
    // Three files in one run go into one database, each in a table named after its file.
    const Outcome r =
        runSmdcat({"--sqlite", db, mixed, examples("customers.smd"), examples("parts_fixed.smd")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Db(db).tables(), (std::vector<std::string>{"customers", "mixed", "parts_fixed"}));
    expectImported(db, "mixed", mixed);
    expectImported(db, "customers", examples("customers.smd"));
    expectImported(db, "parts_fixed", examples("parts_fixed.smd"));
    // The expectations spelled out for one row.
    EXPECT_EQ(Db(db).rows("mixed")[2],
              (std::vector<std::string>{"null", "null", "text:45000.5", "text:18:00:00",
                                        "text:two\nlines", "null", "real:-inf"}));

    const std::string rawDb = dir / "raw.db";
    // A separate database for raw, so that the table name "mixed" is free and --replace is not
    // needed.
    EXPECT_EQ(runSmdcat({"--sqlite", rawDb, "--raw", mixed}).status, 0);
    expectImported(rawDb, "mixed", mixed, true);
}

TEST_F(SmdcatSqlite, TableNameComesFromTheFileOrFromTable) {
    // The name has a quote, a semicolon and a comment start, and just its last extension is
    // removed, so the table is called "it's; --x".
    const std::string file = dir.put("it's; --x.smd", numbered(1, 2));
    const std::string db = dir / "names.db";
    EXPECT_EQ(runSmdcat({"--sqlite", db, file}).status, 0);
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--table", "Other \"one\"", file}).status, 0);
    EXPECT_EQ(Db(db).tables(), (std::vector<std::string>{"Other \"one\"", "it's; --x"}));
    expectImported(db, "Other \"one\"", file);
}

TEST_F(SmdcatSqlite, AnExistingTableIsRefusedUnlessReplaced) {
    const std::string db = dir / "again.db";
    const std::string file = dir.put("t.smd", numbered(1, 3));
    ASSERT_EQ(runSmdcat({"--sqlite", db, file}).status, 0);
    // The same file name now holds rows 7 and 8 instead of 1 to 3, so the checks can tell an old
    // table that was kept from one that was replaced.
    dir.put("t.smd", numbered(7, 8));
    const std::string before = readFile(db);

    // A refusal is a failed import, status 1, and not a usage error. The database must stay the
    // same to the byte.
    const Outcome refused = runSmdcat({"--sqlite", db, file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "smdcat: " + file + ": not imported: table \"t\" already exists in " +
                               db + " (--replace replaces it)\n");
    EXPECT_EQ(readFile(db), before);

    const Outcome replaced = runSmdcat({"--sqlite", db, "--replace", file});
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(replaced.err, "");
    expectImported(db, "t", file);
}

TEST_F(SmdcatSqlite, ADamagedFileIsRolledBackAndTheOthersGoIn) {
    const std::string db = dir / "mixed.db";
    const std::string good1 = dir.put("good1.smd", numbered(1, 3));
    const std::string bad = dir.put("bad.smd", numbered(1, 3));
    ASSERT_EQ(runSmdcat({"--sqlite", db, bad}).status, 0);  // an older, good import of bad.smd
    // Kept for later: with --replace the failed import of bad.smd first drops this table, and the
    // rollback must bring it back.
    const Rows old = Db(db).rows("bad");

    const SmdWriter cut = numbered(10, 1400);  // the import is well under way when the file ends
    dir.put("bad.smd", truncatedAfter(cut, 1300));
    const std::string empty = dir.put("empty.smd", std::vector<uint8_t>{});
    const std::string good2 = dir.put("good2.smd", mixedTable());
    // The damaged and the empty file stand between two good ones, which shows that each file has a
    // transaction of its own and that a failure does not stop those after it.
    const Outcome r = runSmdcat({"--sqlite", db, "--replace", good1, bad, empty, good2});
    EXPECT_EQ(r.status, 1);
    // The file cut short gives two messages, first what is wrong and then what became of the
    // import. 1391 is the count from 10 to 1400.
    EXPECT_EQ(r.err, "smdcat: " + bad +
                         ": warning: the header declares 1391 records, but the file holds 1300\n"
                         "smdcat: " +
                         bad +
                         ": not imported, the database is left as it was\n"
                         "smdcat: " +
                         empty + ": the file is empty\n");
    EXPECT_EQ(Db(db).tables(), (std::vector<std::string>{"bad", "good1", "good2"}));
    EXPECT_EQ(Db(db).rows("bad"), old);
    expectImported(db, "good1", good1);
    expectImported(db, "good2", good2);

    // Nothing at all changes when the only file fails.
    const std::string before = readFile(db);
    // This run has no good file, so not a byte of the database may change, although --replace had
    // dropped the table inside the transaction.
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--replace", bad}).status, 1);
    EXPECT_EQ(readFile(db), before);
    // A new database that nothing went into stays the empty file it was
    // made as: another import may be about to commit to it.
    EXPECT_EQ(runSmdcat({"--sqlite", dir / "never.db", bad, empty}).status, 1);
    EXPECT_EQ(fs::file_size(dir / "never.db"), 0u);
    EXPECT_EQ(Db(dir / "never.db").tables(), std::vector<std::string>{});
}

TEST_F(SmdcatSqlite, AFailedImportKeepsWhatAnotherCommittedToTheNewDatabase) {
    // Import A makes the new database and then waits for its standard input;
    // meanwhile import B commits a table to the same database and exits, and
    // only then does A's input end, empty, so that A fails.
    const std::string db = dir / "race.db";
    const std::string good = dir.put("good.smd", numbered(1, 3));
    // Waits up to 1000 times 0.01 seconds for import A to make the database, then runs import B
    // with its output and status in a log. The limit keeps the test from hanging if A never makes
    // the file.
    const std::string script = R"(
        i=0
        while [ ! -e "$1" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done
        "$0" --sqlite "$1" "$2" >"$3" 2>&1
        echo "status $?" >>"$3"
    )";
    // The script is the left side of the pipe and writes nothing into it, so A's standard input
    // stays open until B is done and then ends with no bytes. The arguments after the command text
    // become $0 to $3: the program, the database, the good file and the log.
    const Outcome a = runProgram("/bin/sh", {"-c", "{ " + script + " } | \"$0\" --sqlite \"$1\" -",
                                             env("SMDCAT_PATH"), db, good, dir / "b.log"});
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.err, "smdcat: (standard input): the file is empty\n");
    EXPECT_EQ(readFile(dir / "b.log"), "status 0\n");
    // This has to come before Db(db), which would make a missing file and hide that it was gone.
    ASSERT_TRUE(fs::exists(db));
    EXPECT_EQ(Db(db).tables(), std::vector<std::string>{"good"});
    expectImported(db, "good", good);
}

TEST_F(SmdcatSqlite, QuotesSemicolonsAndDashesInNamesAndValues) {
    SmdWriter w;
    w.column("we\"ird", format::kTypeText, 30)
        .column("semi;colon --x", format::kTypeText, 30)
        .column("it's", format::kTypeNumber, 8)
        .column("IT'S", format::kTypeText, 30);
    w.record(
        {W::text("'); DROP TABLE canary; --"), W::text("a;b--c"), W::number(1), W::text("x\"y")});
    w.record({W::text("back\\slash\\'"), W::text(";\n--\n"), W::null(), W::text("'';")});
    const std::string file = dir.put("hostile.smd", w);
    const std::string db = dir / "hostile.db";
    // The temporary Db closes at the end of this statement, so smdcat finds the canary table in
    // place and no other connection open.
    Db(db).exec("CREATE TABLE canary (x)");
    EXPECT_EQ(runSmdcat({"--sqlite", db, file}).status, 0);
    EXPECT_EQ(Db(db).tables(), (std::vector<std::string>{"canary", "hostile"}));
    // "it's" and "IT'S" are one name to SQLite, so the second gets _2 and keeps its own spelling.
    EXPECT_EQ(Db(db).columns("hostile"),
              (std::vector<std::string>{"we\"ird TEXT", "semi;colon --x TEXT", "it's REAL",
                                        "IT'S_2 TEXT"}));
    expectImported(db, "hostile", file);

    // The same through SQL text and SQLite's parser.
    const Outcome sql = runSmdcat({"--format", "sql", file});
    EXPECT_EQ(sql.status, 0);
    Db loaded(":memory:");
    // exec hands the whole dump to SQLite's parser, so a value that broke out of its quotes would
    // fail here or drop the canary's counterpart of rows in the comparison below.
    loaded.exec(sql.out);
    EXPECT_EQ(loaded.rows("hostile"), Db(db).rows("hostile"));
}

TEST_F(SmdcatSqlite, SqlTextLoadsToWhatTheImportStores) {
    const std::string mixed = dir.put("mixed.smd", mixedTable());
    const std::string db = dir / "direct.db";
    ASSERT_EQ(runSmdcat({"--sqlite", db, mixed, examples("customers.smd")}).status, 0);
    for (const bool raw : {false, true}) {
        std::vector<std::string> args{"--format", "sql", "--dialect",
                                      "sqlite",   mixed, examples("customers.smd")};
        if (raw) args.push_back("--raw");
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        Db loaded(":memory:");
        loaded.exec(r.out);
        EXPECT_EQ(loaded.tables(), (std::vector<std::string>{"customers", "mixed"}));
        if (raw) {
            // direct.db was filled without --raw, so the raw dump has no import to compare with
            // and is measured against the reader's own cells.
            EXPECT_EQ(loaded.rows("mixed"), expectedRows(deliver(mixed), true));
        } else {
            EXPECT_EQ(loaded.rows("mixed"), Db(db).rows("mixed"));
            EXPECT_EQ(loaded.rows("customers"), Db(db).rows("customers"));
            EXPECT_EQ(loaded.columns("customers"), Db(db).columns("customers"));
        }
    }
    // -o writes NAME.sql; --table names the one table.
    EXPECT_EQ(runSmdcat({"--format", "sql", "-o", dir / "sql", mixed}).status, 0);
    EXPECT_NE(readFile(dir / "sql/mixed.sql").find("CREATE TABLE \"mixed\""), std::string::npos);
    EXPECT_NE(runSmdcat({"--format", "sql", "--table", "x", mixed}).out.find("CREATE TABLE \"x\""),
              std::string::npos);
}

TEST_F(SmdcatSqlite, UsageAndDatabaseErrors) {
    const std::string a = dir.put("a.smd", numbered(1, 1));
    const std::string b = dir.put("b.smd", numbered(1, 1));
    fs::create_directory(dir / "sub");
    // The two tables would be "a" and "A", which SQLite takes as one. The clash must be found from
    // the names, before either file is imported.
    const std::string a2 = dir.put("sub/A.smd", numbered(1, 1));
    const std::string db = dir / "u.db";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // empty: only the status is checked
    };
    // Status 2 marks a command line that makes no sense, status 1 a database that cannot be used.
    // The last case passes an SMD file as the database, by mistake as it were.
    const Case cases[] = {
        {{"--sqlite", db, "--table", "t", a, b},
         2,
         "smdcat: --table names the table of a single FILE\n"},
        {{"--sqlite", db, a, a2},
         2,
         "smdcat: " + a + " and " + a2 + " would both go into table \"A\"\n"},
        {{"--format", "sql", a, a2}, 2, ""},
        {{"--sqlite", db, "--format", "csv", a}, 2, ""},
        {{"--sqlite", db, "--schema", a}, 2, ""},
        {{"--sqlite", db, "-o", dir / "o", a}, 2, ""},
        {{"--dialect", "postgresql", a}, 2, "smdcat: --dialect is for --format sql\n"},
        {{"--format", "sql", "--dialect", "nosuch", a}, 2, ""},
        {{"--replace", a}, 2, "smdcat: --replace and --table are for --sqlite and --format sql\n"},
        {{"--sqlite", "", a}, 2, ""},
        {{"--sqlite", a, b},
         1,
         "smdcat: " + a + ": cannot use as SQLite database: file is not a database\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = runSmdcat(c.args);
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        EXPECT_EQ(r.status, c.status) << label;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << label;
        }
        // Cases without a spelled-out message still have to say something on standard error.
        if (c.status == 2) {
            EXPECT_NE(r.err, "");
        }
    }
    // Each case that names this database is a usage error, so it must be rejected before the
    // database is opened, which would have made the file.
    EXPECT_FALSE(fs::exists(db));
    // The file given as a database in the last case must be untouched. Building the same table
    // again yields the bytes to compare with.
    EXPECT_EQ(readFile(a), [] {
        const auto bytes = numbered(1, 1).build();
        return std::string(bytes.begin(), bytes.end());
    }());
}

TEST_F(SmdcatSqlite, NoProgressWhenStandardErrorIsNotATerminal) {
    const std::string file = dir.put("many.smd", numbered(1, 5000));
    const Outcome r = runSmdcat({"--sqlite", dir / "p.db", file});
    EXPECT_EQ(r.status, 0);
    // A bar that was drawn and then erased would still leave its control sequences in the captured
    // text, so an empty string shows that none was drawn.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Db(dir / "p.db").rows("many").size(), 5000u);
}

}  // namespace
