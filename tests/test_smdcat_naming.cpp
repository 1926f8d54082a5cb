// SPDX-License-Identifier: MIT
// The naming contract (naming_contract.txt): each case's input, run through
// --format sql in its three dialects, --sqlite and --postgres (each with
// --manifest), must give the table it names, and the manifest must name the
// same table as where the file went. Python's to_sqlite runs the same cases
// (python/tests/test_naming.py).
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
    std::string sqlite;  // the table in SQLite
    std::string postgresql;
    std::string mysql;
    std::string line;  // the case as written, for the failure messages
};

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
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t bar; (bar = line.find(" | ", start)) != std::string::npos; start = bar + 3) {
            fields.push_back(line.substr(start, bar - start));
        }
        fields.push_back(line.substr(start));
        if (fields.size() != 5) throw std::runtime_error("not a case: " + line);
        cases.push_back({unescaped(fields[0]), fields[1] == "-" ? "" : fields[1], fields[2],
                         fields[3], fields[4], line});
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

// The case's input made in dir; returns the file that standard input reads
// for "-".
std::string putInput(const TempDir& dir, const Case& c) {
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).record({W::number(1)});
    const std::string file = c.path == "-" ? "standard-input.smd" : c.path;
    fs::create_directories((dir.path() / file).parent_path());
    return dir.put(file, w);
}

// The command line of a case: args, --table, the input.
Outcome runCase(const Case& c, std::vector<std::string> args, const std::string& input) {
    if (!c.table.empty()) args.insert(args.end(), {"--table", c.table});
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
        const Outcome sqlite = runCase(c, {"--format", "sql"}, input);
        ASSERT_EQ(sqlite.status, 0) << sqlite.err;
        EXPECT_EQ(createdTable(sqlite.out), c.sqlite);
        const Outcome pg = runCase(c, {"--format", "sql", "--dialect", "postgresql"}, input);
        ASSERT_EQ(pg.status, 0) << pg.err;
        EXPECT_EQ(createdTable(pg.out), c.postgresql);
        const Outcome mysql = runCase(c, {"--format", "sql", "--dialect", "mysql"}, input);
        ASSERT_EQ(mysql.status, 0) << mysql.err;
        EXPECT_EQ(createdTable(mysql.out, '`'), c.mysql);

        const std::string db = dir / "contract.db", manifest = dir / "manifest.json";
        fs::remove(db);
        const Outcome imported = runCase(c, {"--sqlite", db, "--manifest", manifest}, input);
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(Db(db).tables(), std::vector<std::string>{c.sqlite});
        EXPECT_EQ(manifestDestination(manifest), c.sqlite);
    }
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
        EXPECT_EQ(server().query("SELECT tablename FROM pg_tables WHERE schemaname = 'public'"),
                  std::vector<std::string>{c.postgresql});
        EXPECT_EQ(manifestDestination(manifest), c.postgresql);
    }
}

}  // namespace
