// SPDX-License-Identifier: MIT
// --on-error rows into the private PostgreSQL server: a table someone
// designed refuses some rows of a COPY; the batches that hold them are split
// down to those rows, which go to --reject (null kept apart from empty text,
// each value as it was sent, the record number and the server's reason),
// and every other row goes in, in its order. Also the splitting alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "destinations/row_batch.h"
#include "pg_test_support.h"

namespace {

using namespace sqltest;

// The splitting against a server that refuses some rows of any send (and
// says which, or not): every refused row found, every other taken once and
// in order, and the sends few.
TEST(RowBatchSplitting, FindsEachRefusedRowInFewSends) {
    struct Case {
        std::vector<size_t> bad;
        bool named;  // the server says which row it refused
        size_t maxSends;
    };
    std::vector<size_t> dense;  // a run of refused rows
    for (size_t i = 300; i < 400; ++i) dense.push_back(i);
    const Case cases[] = {
        {{0}, true, 2},
        {{4999}, true, 2},
        {{2500}, true, 3},
        {{2500}, false, 2 * 13 + 1},
        {{0, 1, 2, 2500, 2501, 4998, 4999}, true, 60},
        {{0, 1, 2, 2500, 2501, 4998, 4999}, false, 7 * 2 * 13 + 1},
        {dense, true, 100 + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bad.size() << (c.named ? " named" : " unnamed"));
        std::vector<size_t> taken, setAside;
        size_t sends = 1;  // the first, refused
        const smdcat::RowsSend send = [&](size_t from,
                                          size_t to) -> std::optional<smdcat::Refusal> {
            ++sends;
            for (size_t row = from; row < to; ++row) {
                if (std::find(c.bad.begin(), c.bad.end(), row) != c.bad.end()) {
                    return smdcat::Refusal{"bad " + std::to_string(row),
                                           c.named ? row - from + 1 : 0};
                }
            }
            for (size_t row = from; row < to; ++row) taken.push_back(row);
            return std::nullopt;
        };
        const smdcat::RowSetAside aside = [&](size_t row, const std::string& reason) {
            EXPECT_EQ(reason, "bad " + std::to_string(row));
            setAside.push_back(row);
            return true;
        };
        const smdcat::Refusal first{"bad " + std::to_string(c.bad[0]), c.named ? c.bad[0] + 1 : 0};
        EXPECT_TRUE(smdcat::sendRefusedRows(5000, first, send, aside, [] { return false; }));
        EXPECT_EQ(setAside, c.bad);
        EXPECT_EQ(taken.size() + setAside.size(), 5000u);
        EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
        EXPECT_TRUE(std::adjacent_find(taken.begin(), taken.end()) == taken.end());
        EXPECT_LE(sends, c.maxSends);
    }
}

class PgRows : public ServerSuite<true> {
  protected:
    Outcome load(const std::string& file, std::vector<std::string> extra) {
        std::vector<std::string> args{"--postgres", server().conninfo()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file);
        return runSmdcat(args);
    }
    TempDir dir;
};

// Thousands of rows over several batches, a few refused (at the edges of a
// batch too) by a CHECK, NOT NULL and UNIQUE, in both COPY formats, with
// and without the ledger.
TEST_F(PgRows, SetsAsideTheRefusedRowsOfEachBatch) {
    if (!ready()) return;
    // 500 bytes a row: three batches.
    const std::string padding(490, 'x');
    const std::vector<int> bad = {1, 2, 777, 2048, 2049, 3001, 4999, 5000};
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 600);
    for (int i = 1; i <= 5000; ++i) {
        std::string s = "r" + std::to_string(i) + padding;
        if (i == 1 || i == 2049) s.clear();  // refused by s <> ''
        const bool null = i == 2 || i == 4999 || i == 5000;
        const int n = i == 3001 ? 10 : i;  // a second 10: refused by UNIQUE
        w.record({W::number(n), null ? W::null() : W::text(s)});
    }
    const std::string file = dir.put("many.smd", w);
    struct Case {
        std::vector<std::string> options;
    };
    for (const Case& c : {Case{{}}, Case{{"--copy-format", "text"}}, Case{{"--no-ledger"}}}) {
        SCOPED_TRACE(c.options.empty() ? "binary" : c.options.back());
        server().query("DROP TABLE IF EXISTS many, smdcat_loads");
        server().query(
            "CREATE TABLE many (n bigint UNIQUE CHECK (n NOT IN (777, 2048)), s text NOT NULL "
            "CHECK (s <> ''))");
        const std::string rejects = dir / "rejects", manifest = dir / "m.json";
        std::filesystem::remove_all(rejects);
        std::vector<std::string> options{"--append", "--on-error", "rows",  "--reject",
                                         rejects,    "--manifest", manifest};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const Outcome r = load(file, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "smdcat: " + file + ": 8 rows refused by the database were set aside\n");
        long long sum = 0;
        for (int i = 1; i <= 5000; ++i) {
            if (std::find(bad.begin(), bad.end(), i) == bad.end()) sum += i;
        }
        EXPECT_EQ(server().query("SELECT count(*), sum(n) FROM many"),
                  std::vector<std::string>{"4992," + std::to_string(sum)});
        // In the file's order.
        EXPECT_EQ(server().query("SELECT bool_and(n > lag) FROM (SELECT n, lag(n) OVER (ORDER BY "
                                 "ctid) FROM many) x WHERE lag IS NOT NULL"),
                  std::vector<std::string>{"t"});
        const std::vector<std::string> log = lines(readFile(rejects + "/many.reject.log"));
        ASSERT_EQ(log.size(), bad.size());
        for (size_t i = 0; i < bad.size(); ++i) {
            EXPECT_EQ(log[i].substr(0, log[i].find(':')), "record " + std::to_string(bad[i]));
        }
        EXPECT_EQ(log[1],
                  "record 2: null value in column \"s\" of relation \"many\" violates not-null "
                  "constraint (Failing row contains (2, null))");
        EXPECT_EQ(log[2].rfind("record 777: new row for relation \"many\" violates check", 0), 0u)
            << log[2];
        EXPECT_EQ(log[5],
                  "record 3001: duplicate key value violates unique constraint \"many_n_key\" "
                  "(Key (n)=(10) already exists)");
        const std::vector<std::string> csv = lines(readFile(rejects + "/many.reject.csv"));
        EXPECT_EQ(csv.size(), bad.size() + 1);
        EXPECT_EQ(csv[0], "n,s");
        EXPECT_EQ(csv[1], "1,\"\"");  // empty text
        EXPECT_EQ(csv[2], "2,");      // null
        EXPECT_EQ(csv[3], "777,r777" + padding);
        const nlohmann::json e = nlohmann::json::parse(readFile(manifest))["files"][0];
        EXPECT_EQ(e["status"], "converted");
        EXPECT_EQ(e["records_written"], 4992);
        EXPECT_EQ(e["rows_rejected"], 8);
    }
    // Without rows the file goes back whole.
    server().query("TRUNCATE many");
    EXPECT_EQ(load(file, {"--append"}).status, 1);
    EXPECT_EQ(server().query("SELECT count(*) FROM many"), std::vector<std::string>{"0"});
}

// A table that refuses every row: each value in the reject file as it was
// sent, the same from binary and text COPY and as SQLite's reject file has
// it (the hostile table: null beside empty text, control bytes, quotes,
// NaN, the infinities, -0, dates and times, and raw cells).
TEST_F(PgRows, RefusedRowsAreWrittenAsTheyWereSent) {
    if (!ready()) return;
    const std::string file = dir.put("m.smd", migrationTable());
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "values");
        std::vector<std::string> rawOption;
        if (raw) rawOption.push_back("--raw");
        const auto rejectsOf = [&](std::vector<std::string> args, const std::string& name) {
            const std::string rejects = dir / name;
            args.insert(args.end(), {"--append", "--on-error", "rows", "--reject", rejects,
                                     "--no-ledger", file});
            args.insert(args.end(), rawOption.begin(), rawOption.end());
            const Outcome r = runSmdcat(args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(lines(readFile(rejects + "/m.reject.log")).size(), 8u) << name;
            // Without the header: PostgreSQL cuts a long name.
            const std::string csv = readFile(rejects + "/m.reject.csv");
            return csv.substr(std::min(csv.size(), csv.find('\n') + 1));
        };
        server().query("DROP TABLE IF EXISTS m");
        std::vector<std::string> make{"--postgres", server().conninfo(), "--no-ledger", file};
        make.insert(make.end(), rawOption.begin(), rawOption.end());
        ASSERT_EQ(runSmdcat(make).status, 0);
        server().query("TRUNCATE m; ALTER TABLE m ADD CHECK (false) NOT VALID");
        const std::string binary = rejectsOf({"--postgres", server().conninfo()}, "binary");
        const std::string text =
            rejectsOf({"--postgres", server().conninfo(), "--copy-format", "text"}, "text");

        const std::string db = dir / (raw ? "raw.db" : "values.db");
        std::vector<std::string> makeDb{"--sqlite", db, "--no-ledger", file};
        makeDb.insert(makeDb.end(), rawOption.begin(), rawOption.end());
        ASSERT_EQ(runSmdcat(makeDb).status, 0);
        Db(db).exec("DELETE FROM m");
        Db(db).exec("CREATE TRIGGER no BEFORE INSERT ON m BEGIN SELECT RAISE(ABORT, 'no'); END");
        const std::string sqlite = rejectsOf({"--sqlite", db}, "sqlite");
        EXPECT_NE(binary, "");
        EXPECT_EQ(binary, sqlite);
        EXPECT_EQ(text, binary);
        EXPECT_EQ(server().query("SELECT count(*) FROM m"), std::vector<std::string>{"0"});
    }
}

// Into designed types the server casts each value (text COPY): a value it
// cannot take is set aside with its column.
TEST_F(PgRows, ValuesTheDesignedTypesRefuseAreSetAside) {
    if (!ready()) return;
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 8);
    w.record({W::number(1), W::text("ab")})
        .record({W::number(2.5), W::text("cd")})
        .record({W::number(3), W::text("toolong")})
        .record({W::number(4), W::text("ef")});
    const std::string file = dir.put("cast.smd", w);
    server().query("DROP TABLE IF EXISTS cast_, smdcat_loads");
    server().query("CREATE TABLE cast_ (s varchar(3), n integer, extra text DEFAULT 'd')");
    const std::string rejects = dir / "cast";
    const Outcome r =
        load(file, {"--table", "cast_", "--append", "--on-error", "rows", "--reject", rejects});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(server().query("SELECT n, s, extra FROM cast_ ORDER BY n"),
              (std::vector<std::string>{"1,ab,d", "4,ef,d"}));
    EXPECT_EQ(readFile(rejects + "/cast.reject.csv"), "n,s\n2.5,cd\n3,toolong\n");
    EXPECT_EQ(readFile(rejects + "/cast.reject.log"),
              "record 2: invalid input syntax for type integer: \"2.5\", column \"n\"\n"
              "record 3: value too long for type character varying(3), column \"s\"\n");
}

// With the statements around the rows: --before makes the designed table,
// --after runs after the batches, and the key comes after them too.
TEST_F(PgRows, RowsGoWithTheStatementsAroundThem) {
    if (!ready()) return;
    const std::string file = dir.put("around.smd", numbered(1, 7));
    server().query("DROP TABLE IF EXISTS around, smdcat_loads");
    const std::string rejects = dir / "around";
    const Outcome r =
        load(file, {"--append", "--on-error", "rows", "--reject", rejects, "--before",
                    "CREATE TABLE IF NOT EXISTS around (n bigint CHECK (n <> 3), s text)",
                    "--after", "COMMENT ON TABLE around IS 'loaded'"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(server().query("SELECT count(*), sum(n), obj_description('around'::regclass) FROM "
                             "around"),
              std::vector<std::string>{"6,25,loaded"});
    EXPECT_EQ(lines(readFile(rejects + "/around.reject.csv")),
              (std::vector<std::string>{"n,s", "3,r3"}));
    EXPECT_EQ(server().query("SELECT rows FROM smdcat_loads"), std::vector<std::string>{"6"});

    // The key of a table that the first file makes is there for the second,
    // whose row that breaks it is set aside.
    server().query("DROP TABLE around, smdcat_loads");
    const std::string first = dir.put("first.smd", numbered(1, 3));
    const std::string second = dir.put("second.smd", numbered(3, 4));
    const Outcome keyed = load(second, {"--on-error", "rows", "--reject", rejects, "--table",
                                        "around", "--pk", "n", first});
    EXPECT_EQ(keyed.status, 1) << keyed.err;
    EXPECT_EQ(server().query("SELECT n FROM around ORDER BY n"),
              (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(readFile(rejects + "/second.reject.log"),
              "record 1: duplicate key value violates unique constraint \"around_pkey\" (Key "
              "(n)=(3) already exists)\n");
}

// A damaged file keeps the rows it has with rows (and is damaged); a
// failure that is not about the rows (here a trigger's "disk full") fails
// the file whole, with or without rows.
TEST_F(PgRows, DamagedFilesKeepTheirRowsAndOtherFailuresFailTheFile) {
    if (!ready()) return;
    const std::string cut = dir.put("cut.smd", truncatedAfter(numbered(1, 7), 3));
    const std::string manifest = dir / "m.json";
    server().query("DROP TABLE IF EXISTS cut");
    EXPECT_EQ(load(cut, {"--on-error", "rows", "--manifest", manifest}).status, 1);
    EXPECT_EQ(server().query("SELECT n, s FROM cut ORDER BY n"),
              (std::vector<std::string>{"1,r1", "2,r2", "3,r3"}));
    const nlohmann::json e = nlohmann::json::parse(readFile(manifest))["files"][0];
    EXPECT_EQ(e["status"], "damaged");
    EXPECT_EQ(e["records_written"], 3);
    server().query("DROP TABLE IF EXISTS cut, smdcat_loads");
    EXPECT_EQ(load(cut, {}).status, 1);
    EXPECT_EQ(server().query("SELECT count(*) FROM pg_class WHERE relname = 'cut'"),
              std::vector<std::string>{"0"});

    const std::string file = dir.put("full.smd", numbered(1, 5000));
    server().query(
        "DROP TABLE IF EXISTS full_; CREATE TABLE full_ (n bigint, s text); "
        "CREATE FUNCTION full_disk() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
        "IF NEW.n = 4000 THEN RAISE EXCEPTION 'no room' USING ERRCODE = 'disk_full'; END IF; "
        "RETURN NEW; END$$; "
        "CREATE TRIGGER full_disk BEFORE INSERT ON full_ FOR EACH ROW EXECUTE FUNCTION "
        "full_disk()");
    for (const char* onError : {"rows", "file"}) {
        const Outcome r =
            load(file, {"--table", "full_", "--append", "--no-ledger", "--on-error", onError});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("not loaded: the server refused the rows: no room"), std::string::npos)
            << r.err;
        EXPECT_EQ(server().query("SELECT count(*) FROM full_"), std::vector<std::string>{"0"});
    }

    // A deferred constraint that fails at COMMIT fails the file whole, with
    // the server's reason and no word of a ROLLBACK that had nothing to end,
    // and leaves no reject files of rows from a load that did not happen.
    const std::string deferred = dir.put("deferred.smd", numbered(1, 5));
    const std::string rejects = dir / "deferred-rejects";
    for (const std::string onError : {"rows", "file"}) {
        SCOPED_TRACE(onError);
        // With rows a CHECK sets row 2 aside first.
        server().query(std::string("DROP TABLE IF EXISTS deferred; CREATE TABLE deferred (n "
                                   "bigint CHECK (n <> 2 OR ") +
                       (onError == "rows" ? "false" : "true") +
                       "), s text, k int DEFAULT 1 UNIQUE DEFERRABLE INITIALLY DEFERRED)");
        std::vector<std::string> options{"--append", "--no-ledger", "--on-error", onError};
        if (onError == "rows") options.insert(options.end(), {"--reject", rejects});
        const Outcome r = load(deferred, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("not loaded: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("duplicate key value violates unique constraint \"deferred_k_key\""),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
        EXPECT_EQ(server().query("SELECT count(*) FROM deferred"), std::vector<std::string>{"0"});
        EXPECT_FALSE(std::filesystem::exists(rejects + "/deferred.reject.csv"));
    }
}

// A text that holds U+0000 (here from a UTF-7 file), which PostgreSQL cannot
// store: the file fails; with --on-error rows its row is set aside; --nul
// strip or replace mends the text instead, into the server and into SQL
// text for it, and the manifest counts the bytes.
TEST_F(PgRows, ANulInATextFailsItsRowOrIsMended) {
    if (!ready()) return;
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 16);
    w.record({W::number(1), W::text("a+AAA-b+AAA-")}).record({W::number(2), W::text("plain")});
    const std::string file = dir.put("nul.smd", w);
    const Outcome csv = runSmdcat({"--encoding", "UTF-7", "--format", "csv", file});
    ASSERT_EQ(hex(csv.out), hex(std::string("n,s\n1,a\0b\0\n2,plain\n", 19))) << csv.err;

    const std::string manifest = dir / "m.json";
    const auto into = [&](std::vector<std::string> extra) {
        server().query("DROP TABLE IF EXISTS nul, smdcat_loads");
        extra.insert(extra.end(), {"--encoding", "UTF-7", "--manifest", manifest});
        return load(file, extra);
    };
    for (const char* format : {"binary", "text"}) {
        SCOPED_TRACE(format);
        const Outcome plain = into({"--copy-format", format});
        EXPECT_EQ(plain.status, 1);
        EXPECT_NE(plain.err.find("0x00"), std::string::npos) << plain.err;
        EXPECT_EQ(server().query("SELECT count(*) FROM pg_class WHERE relname = 'nul'"),
                  std::vector<std::string>{"0"});
        const Outcome rows = into({"--copy-format", format, "--on-error", "rows"});
        EXPECT_EQ(rows.status, 1);
        EXPECT_EQ(server().query("SELECT n, s FROM nul"), std::vector<std::string>{"2,plain"});
    }

    // SQL text for PostgreSQL, whose client would read a line cut at the
    // byte: the table is refused and rolled back, its script still whole.
    for (const char* inserts : {"", "--inserts"}) {
        SCOPED_TRACE(inserts);
        server().query("DROP TABLE IF EXISTS nul");
        std::vector<std::string> args{"--format",   "sql",   "--dialect", "postgresql",
                                      "--encoding", "UTF-7", file};
        if (*inserts != '\0') args.push_back(inserts);
        const Outcome sql = runSmdcat(args);
        EXPECT_EQ(sql.status, 1);
        EXPECT_EQ(sql.err, "smdcat: " + file +
                               ": row 1, column \"s\": a text holds a NUL byte, which PostgreSQL "
                               "cannot store (--nul strip or replace mends it); the table is "
                               "rolled back\n");
        EXPECT_EQ(sql.out.find('\0'), std::string::npos);
        writeFile(dir / "nul.sql", sql.out);
        EXPECT_EQ(server().psql({"-f", dir / "nul.sql"}).status, 0);
        EXPECT_EQ(server().query("SELECT count(*) FROM pg_class WHERE relname = 'nul'"),
                  std::vector<std::string>{"0"});
    }

    struct Case {
        const char* how;
        std::string text;
        std::string note;
    };
    const std::string replaced =
        "a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD";
    for (const Case& c :
         {Case{"strip", "ab", "taken out"}, Case{"replace", replaced, "written as U+FFFD"}}) {
        SCOPED_TRACE(c.how);
        const Outcome r = into({"--nul", c.how});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err,
                  "smdcat: " + file + ": note: 2 NUL bytes in texts " + c.note + " (--nul)\n");
        EXPECT_EQ(server().query("SELECT n, s FROM nul ORDER BY n"),
                  (std::vector<std::string>{"1," + c.text, "2,plain"}));
        EXPECT_EQ(nlohmann::json::parse(readFile(manifest))["files"][0]["nul_bytes"], 2);

        // The SQL text for PostgreSQL, COPY or INSERT, through psql.
        for (const char* inserts : {"", "--inserts"}) {
            server().query("DROP TABLE IF EXISTS nul");
            std::vector<std::string> args{"--format",   "sql",        "--dialect",
                                          "postgresql", "--encoding", "UTF-7",
                                          "--nul",      c.how,        file};
            if (*inserts != '\0') args.push_back(inserts);
            const Outcome sql = runSmdcat(args);
            EXPECT_EQ(sql.status, 0) << sql.err;
            const std::string script = dir / "nul.sql";
            writeFile(script, sql.out);
            EXPECT_EQ(server().psql({"-f", script}).status, 0);
            EXPECT_EQ(server().query("SELECT n, s FROM nul ORDER BY n"),
                      (std::vector<std::string>{"1," + c.text, "2,plain"}));
        }
    }
    EXPECT_EQ(runSmdcat({"--nul", "strip", "--sqlite", dir / "x.db", file}).err,
              "smdcat: --nul is for --postgres and --format sql --dialect postgresql: PostgreSQL "
              "cannot store a NUL byte in a text, the other outputs keep it\n");
}

}  // namespace
