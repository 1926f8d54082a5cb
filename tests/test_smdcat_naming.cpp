// SPDX-License-Identifier: MIT
// The naming contract (naming_contract.txt): each case's input, run through
// --format sql in its three dialects, --sqlite and --postgres (each with
// --manifest), must give the table it names (or, for a case of columns, the
// columns), and the manifest must name the same table as where the file
// went. Python's to_sqlite runs the same cases (python/tests/test_naming.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pg_test_support.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;

struct Case {
    std::string path;    // as the command line gives it; "-" is standard input
    std::string table;   // --table, or empty
    std::string names;   // --names, or empty
    std::string sqlite;  // the table in SQLite (a case of columns: its columns)
    std::string postgresql;
    std::string mysql;
    std::string line;                  // the case as written, for the failure messages
    std::vector<std::string> columns;  // a case of columns: the file's; else empty
};

constexpr std::string_view kColumnsCase = "columns: ";
constexpr std::string_view kColumnSeparator = " ; ";

std::vector<std::string> split(const std::string& s, std::string_view separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = s.find(separator, start)) != std::string::npos;
         start = at + separator.size()) {
        fields.push_back(s.substr(start, at - start));
    }
    fields.push_back(s.substr(start));
    return fields;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : std::string(kColumnSeparator)) + n;
    return s;
}

// The path's \xHH as that byte.
std::string unescaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "\\x") == 0 && i + 3 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<Case> contract() {
    std::vector<Case> cases;
    for (const std::string& line :
         lines(readFile(env("SMD_SOURCE_DIR") + "/tests/naming_contract.txt"))) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = split(line, " | ");
        if (fields.size() != 6) throw std::runtime_error("not a case: " + line);
        const auto given = [](const std::string& f) { return f == "-" ? "" : f; };
        Case c{unescaped(fields[0]),
               given(fields[1]),
               given(fields[2]),
               fields[3],
               fields[4],
               fields[5],
               line,
               {}};
        if (c.path.starts_with(kColumnsCase)) {
            c.columns = split(c.path.substr(kColumnsCase.size()), kColumnSeparator);
            c.path = "columns.smd";
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// The name in the first CREATE TABLE "..." of SQL text.
std::string createdTable(const std::string& sql, char quote = '"') {
    const std::string head = std::string("CREATE TABLE ") + quote;
    size_t i = sql.find(head);
    if (i == std::string::npos) return "(no CREATE TABLE)";
    std::string name;
    for (i += head.size(); i < sql.size(); ++i) {
        if (sql[i] == quote) {
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                name += quote;
                ++i;
                continue;
            }
            break;
        }
        name += sql[i];
    }
    return name;
}

// The column names of the first CREATE TABLE of SQL text, " ; " between them.
std::string createdColumns(const std::string& sql, char quote = '"') {
    const size_t create = sql.find("CREATE TABLE ");
    if (create == std::string::npos) return "(no CREATE TABLE)";
    std::vector<std::string> names;
    const std::string head = std::string("\n  ") + quote;
    const size_t end = sql.find("\n);", create);
    for (size_t i = sql.find(head, create); i < end; i = sql.find(head, i)) {
        std::string name;
        for (i += head.size(); i < sql.size(); ++i) {
            if (sql[i] == quote && (i + 1 >= sql.size() || sql[i + 1] != quote)) break;
            if (sql[i] == quote) ++i;
            name += sql[i];
        }
        names.push_back(name);
    }
    return joined(names);
}

// The case's input made in dir; returns the file that standard input reads
// for "-".
std::string putInput(const TempDir& dir, const Case& c) {
    SmdWriter w;
    if (c.columns.empty()) {
        w.column("n", format::kTypeNumber, 8).record({W::number(1)});
    } else {
        std::vector<W> row;
        for (const std::string& name : c.columns) {
            w.column(name, format::kTypeNumber, 8);
            row.push_back(W::number(1));
        }
        w.record(row);
    }
    const std::string file = c.path == "-" ? "standard-input.smd" : c.path;
    fs::create_directories((dir.path() / file).parent_path());
    return dir.put(file, w);
}

// The command line of a case: args, --table, --names, the input.
Outcome runCase(const Case& c, std::vector<std::string> args, const std::string& input) {
    if (!c.table.empty()) args.insert(args.end(), {"--table", c.table});
    if (!c.names.empty()) args.insert(args.end(), {"--names", c.names});
    args.push_back(c.path);
    return runSmdcat(args, c.path == "-" ? input : "/dev/null");
}

std::string manifestDestination(const std::string& path) {
    const auto doc = nlohmann::json::parse(readFile(path));
    return doc.at("files").at(0).at("destination").get<std::string>();
}

// The directory of the cases' inputs, the working directory while it lives,
// so that each path is given as the case writes it.
struct CaseDir {
    CaseDir() {
        if (::chdir(dir.path().c_str()) != 0) throw std::runtime_error("cannot enter " + dir / "");
    }
    ~CaseDir() { (void)!::chdir(home.c_str()); }
    CaseDir(const CaseDir&) = delete;
    CaseDir& operator=(const CaseDir&) = delete;

    const std::string home = fs::current_path().string();
    TempDir dir;
};

TEST(Naming, SqlTextAndSqliteGiveTheTableOfTheContract) {
    const CaseDir cases;
    const TempDir& dir = cases.dir;
    for (const Case& c : contract()) {
        SCOPED_TRACE(c.line);
        const std::string input = putInput(dir, c);
        const bool columns = !c.columns.empty();
        const auto created = [columns](const std::string& sql, char quote = '"') {
            return columns ? createdColumns(sql, quote) : createdTable(sql, quote);
        };
        const Outcome sqlite = runCase(c, {"--format", "sql"}, input);
        ASSERT_EQ(sqlite.status, 0) << sqlite.err;
        EXPECT_EQ(created(sqlite.out), c.sqlite);
        const Outcome pg = runCase(c, {"--format", "sql", "--dialect", "postgresql"}, input);
        ASSERT_EQ(pg.status, 0) << pg.err;
        EXPECT_EQ(created(pg.out), c.postgresql);
        const Outcome mysql = runCase(c, {"--format", "sql", "--dialect", "mysql"}, input);
        ASSERT_EQ(mysql.status, 0) << mysql.err;
        EXPECT_EQ(created(mysql.out, '`'), c.mysql);

        const std::string db = dir / "contract.db", manifest = dir / "manifest.json";
        fs::remove(db);
        const Outcome imported = runCase(c, {"--sqlite", db, "--manifest", manifest}, input);
        ASSERT_EQ(imported.status, 0) << imported.err;
        const std::vector<std::string> tables = Db(db).tables();
        if (columns) {
            ASSERT_EQ(tables.size(), 1u);
            std::vector<std::string> names;
            // The table of a case of columns is "columns".
            for (const auto& r :
                 Db(db).query("SELECT name FROM pragma_table_info('" + tables[0] + "')")) {
                names.push_back(r[0].substr(5));
            }
            EXPECT_EQ(joined(names), c.sqlite);
            continue;
        }
        EXPECT_EQ(tables, std::vector<std::string>{c.sqlite});
        EXPECT_EQ(manifestDestination(manifest), c.sqlite);
    }
}

// Files of one --table are the same table when their columns' names come
// out the same in the style: "Cust Name" and "CUST_NAME" are cust_name.
TEST(Naming, FilesOfOneTableAreComparedByTheirStyledNames) {
    const TempDir dir;
    const auto file = [&](const std::string& name, const std::string& column, double n) {
        SmdWriter w;
        w.column(column, format::kTypeNumber, 8).record({W::number(n)});
        return dir.put(name, w);
    };
    const std::string a = file("a.smd", "Cust Name", 1), b = file("b.smd", "CUST_NAME", 2);
    const std::string db = dir / "one.db";
    const Outcome asIs = runSmdcat({"--sqlite", db, "--table", "t", a, b});
    EXPECT_NE(asIs.status, 0);
    const Outcome snake = runSmdcat({"--sqlite", db, "--table", "t", "--names", "snake", a, b});
    ASSERT_EQ(snake.status, 0) << snake.err;
    EXPECT_EQ(Db(db).columns("t"), std::vector<std::string>{"cust_name INTEGER"});
    // --skip-existing finds the table that an older smdcat named as the file
    // has it, as SQLite compares names: "Cust Name" is there, not cust_name.
    const std::string old = dir / "old.db", legacy = file("Cust Name.smd", "n", 3);
    ASSERT_EQ(runSmdcat({"--sqlite", old, legacy}).status, 0);
    EXPECT_EQ(runSmdcat({"--sqlite", old, "--names", "snake", "--skip-existing", legacy}).status,
              0);
    EXPECT_EQ(Db(old).tables(), std::vector<std::string>{"Cust Name"});
    const Outcome sql = runSmdcat({"--format", "sql", "--table", "t", "--names", "snake", a, b});
    EXPECT_EQ(sql.status, 0) << sql.err;
    // --cast names the column as the file has it, whatever the style.
    const Outcome cast = runSmdcat(
        {"--format", "sql", "--ddl", "--names", "snake", "--cast", "cust name=numeric(10,2)", a});
    EXPECT_EQ(cast.out, "CREATE TABLE \"a\" (\n  \"cust_name\" numeric(10,2)\n);\n") << cast.err;
}

// SQLite takes LEGACY and legacy as one table, and so does its ledger: a
// file appended under one spelling is in when the style gives the other.
TEST(Naming, SqliteLedgerFindsAFileWhateverTheCaseOfItsTable) {
    const TempDir dir;
    SmdWriter w;
    w.column("CUSTNO", format::kTypeNumber, 8).record({W::number(7)});
    const std::string file = dir.put("LEGACY.SMD", w), db = dir / "shop.db";
    ASSERT_EQ(runSmdcat({"--sqlite", db, "--append", file}).status, 0);
    const Outcome resumed =
        runSmdcat({"--sqlite", db, "--names", "lower", "--append", "--skip-existing", file});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    const Outcome again = runSmdcat({"--sqlite", db, "--names", "snake", "--append", file});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already loaded"), std::string::npos) << again.err;
    EXPECT_EQ(Db(db).query("SELECT count(*) FROM LEGACY"), Rows{{"int:1"}});
    EXPECT_EQ(Db(db).query("SELECT target FROM smdcat_loads"), Rows{{"text:LEGACY"}});
}

class PgNaming : public ServerSuite<true> {};

TEST_F(PgNaming, PostgresAndItsManifestGiveTheTableOfTheContract) {
    const CaseDir cases;
    const TempDir& dir = cases.dir;
    for (const Case& c : contract()) {
        SCOPED_TRACE(c.line);
        server().query("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
        const std::string input = putInput(dir, c), manifest = dir / "manifest.json";
        const Outcome r =
            runCase(c, {"--postgres", server().conninfo(), "--manifest", manifest}, input);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> tables =
            server().query("SELECT tablename FROM pg_tables WHERE schemaname = 'public'");
        if (!c.columns.empty()) {
            EXPECT_EQ(
                joined(server().query("SELECT column_name FROM information_schema.columns "
                                      "WHERE table_schema = 'public' ORDER BY ordinal_position")),
                c.postgresql);
            continue;
        }
        EXPECT_EQ(tables, std::vector<std::string>{c.postgresql});
        EXPECT_EQ(manifestDestination(manifest), c.postgresql);
    }
}

// A table that an older smdcat made with the file's capitals is not
// appended to under the lower case name, nor is a second table made beside
// it: the file is refused, pointing at --names asis, which appends to it.
TEST_F(PgNaming, AppendingFindsNoLowerCaseTableBesideTheOneNamedAsTheFile) {
    const TempDir dir;
    SmdWriter w;
    w.column("CUSTNO", format::kTypeNumber, 8).column("Cust Name", format::kTypeText, 10);
    w.record({W::number(7), W::text("Ada")});
    const std::string file = dir.put("LEGACY.SMD", w);
    server().query("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    const auto load = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--postgres", server().conninfo(), "--no-ledger"});
        args.push_back(file);
        return runSmdcat(args);
    };
    ASSERT_EQ(load({"--names", "asis"}).status, 0);

    const Outcome lower = load({"--append"});
    EXPECT_EQ(lower.status, 1);
    EXPECT_EQ(lower.err, "smdcat: " + file +
                             ": not loaded: there is no table \"legacy\" to append to, but a "
                             "table \"LEGACY\", named as the file has it: --names asis appends "
                             "to that one\n");
    // Resuming a run: the file went in, under the old name.
    const Outcome resumed = load({"--skip-existing"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    const Outcome asIs = load({"--append", "--names", "asis"});
    EXPECT_EQ(asIs.status, 0) << asIs.err;
    EXPECT_EQ(server().query("SELECT tablename FROM pg_tables WHERE schemaname = 'public'"),
              std::vector<std::string>{"LEGACY"});
    EXPECT_EQ(server().query("SELECT count(*) FROM \"LEGACY\""), std::vector<std::string>{"2"});

    // Without the old table the lower case one is made, named and typed as
    // a person would type them.
    server().query("DROP TABLE \"LEGACY\"");
    ASSERT_EQ(load({"--append", "--names", "snake"}).status, 0);
    EXPECT_EQ(server().query("SELECT custno, cust_name FROM legacy"),
              std::vector<std::string>{"7,Ada"});
}

}  // namespace
