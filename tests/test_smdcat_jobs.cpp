// SPDX-License-Identifier: MIT
// smdcat over many files: -j N gives every output of -j 1 byte for byte
// (standard output, -o files, an SQLite database, and the messages), the
// manifest says what became of each file, --skip-existing resumes a run, and
// SIGINT or SIGTERM ends a run with whole outputs only. scripts/tsan runs
// these under ThreadSanitizer too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/tables.h"
#include "smdcat/run/spool.h"
#include "sql_test_support.h"

extern char** environ;

namespace {

using smdtest::BackgroundSmdcat;

using namespace sqltest;
using nlohmann::json;

// Every file in a directory, hidden ones too, with its bytes.
std::map<std::string, std::string> listing(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        files[e.path().filename().string()] = readFile(e.path());
    }
    return files;
}

// Keeps the first two thirds of the bytes. The header still declares the full count, so a table of
// 3000 records is left declaring more than it holds.
std::vector<uint8_t> cutShort(std::vector<uint8_t> bytes) {
    bytes.resize(bytes.size() * 2 / 3);
    return bytes;
}

// Files of every shape and size, a damaged one, one that is not a table and
// one that is missing, in an order that puts small files behind large ones.
std::vector<std::string> manyFiles(const TempDir& dir) {
    using namespace smdbench;
    // Tests below rely on this order. f0 to f7 fill the first eight places, all whole tables, and
    // cut.smd comes ninth; missing.smd, a path without a file, stands after f11 and notes.smd
    // after f15, with f13 between them. That makes 24 + 3 = 27 paths.
    std::vector<std::string> files;
    for (int i = 0; i < 24; ++i) {
        // f0, f5, f10, f15 and f20 start from 6000 records and the others from 47 to 861: for f4
        // it is 10 + 37 * 4 = 158. Text tables take a quarter of that plus one. A small file
        // behind a large one may finish first with several workers, which puts the order of the
        // outputs to the test.
        const uint32_t records = i % 5 == 0 ? 6000 : 10 + 37 * static_cast<uint32_t>(i);
        const std::string name = "f" + std::to_string(i) + ".smd";
        switch (i % 3) {
            case 0:
                files.push_back(dir.put(name, numbersTable(records)));
                break;
            case 1:
                files.push_back(dir.put(name, textsTable(records / 4 + 1)));
                break;
            default:
                files.push_back(dir.put(name, mixedTable(records)));
                break;
        }
        if (i == 7) files.push_back(dir.put("cut.smd", cutShort(numbersTable(3000))));
        if (i == 11) files.push_back(dir / "missing.smd");
        if (i == 15) {
            writeFile(dir / "notes.smd", "not a table\n");
            files.push_back(dir / "notes.smd");
        }
    }
    return files;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// gtest makes a new fixture for each test, so the tests start from their own directory and files.
// dir must be declared before files, whose initializer writes into it, because members are set up
// in the order of their declaration.
class SmdcatJobs : public ::testing::Test {
  protected:
    TempDir dir;
    std::vector<std::string> files = manyFiles(dir);
};

TEST_F(SmdcatJobs, StandardOutputOfManyWorkersIsThatOfOne) {
    const std::vector<std::vector<std::string>> modes = {
        {"--format", "csv"},
        {"--format", "tsv", "--null", "-"},
        {"--format", "json"},
        {"--format", "ndjson", "--no-header"},
        {"--format", "table"},
        {"--format", "sql"},
        {"--format", "sql", "--dialect", "postgresql"},
        {"--info"},
        {"--schema", "--format", "csv"},
        {"--format", "csv", "--offset", "5", "--limit", "20"},
    };
    for (const auto& mode : modes) {
        const Outcome one = runSmdcat(with(with(mode, {"-j", "1"}), files));
        const Outcome many = runSmdcat(with(with(mode, {"-j", "8"}), files));
        SCOPED_TRACE(mode[0] + " " + (mode.size() > 1 ? mode[1] : ""));
        // The set holds a missing file and one that is no table, so both runs end with 1.
        // Comparing err as well shows that the messages of eight workers come out in the order of
        // one.
        EXPECT_EQ(one.status, 1);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.err, one.err);
        EXPECT_TRUE(many.out == one.out) << many.out.size() << " bytes against " << one.out.size();
    }
}

TEST_F(SmdcatJobs, OutputFilesAndDatabaseOfManyWorkersAreThoseOfOne) {
    for (const char* format : {"csv", "tsv", "json", "ndjson", "table", "sql"}) {
        // The first output is moved away to o1, so the second run gets the same -o argument and
        // finds no directory of that name, as the first did.
        const Outcome one =
            runSmdcat(with({"-j", "1", "--format", format, "-o", dir / "o"}, files));
        fs::rename(dir / "o", dir / "o1");
        const Outcome many =
            runSmdcat(with({"-j", "8", "--format", format, "-o", dir / "o"}, files));
        SCOPED_TRACE(format);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.err, one.err);
        // missing.smd and notes.smd give no output, while the cut table does: 27 - 2 = 25 files.
        // Hidden names are listed too, so a temporary file left behind would break the count.
        EXPECT_EQ(listing(dir / "o").size(), files.size() - 2);  // no output for two of them
        EXPECT_TRUE(listing(dir / "o") == listing(dir / "o1"));
        fs::remove_all(dir / "o");
        fs::remove_all(dir / "o1");
    }
    const Outcome one = runSmdcat(with({"-j", "1", "--sqlite", dir / "one.db"}, files));
    const Outcome many = runSmdcat(with({"-j", "8", "--sqlite", dir / "many.db"}, files));
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.err, one.err);
    // Equal bytes ask for more than equal rows, since the layout of a database file also depends
    // on the order of the writes. The 6000 rows of f5 rule out two databases that are alike but
    // lack the data.
    EXPECT_TRUE(readFile(dir / "many.db") == readFile(dir / "one.db"));
    EXPECT_EQ(Db(dir / "many.db").rows("f5").size(), 6000u);
}

// --table over several files: the pass that types all of them before any is
// written reads them N at a time, and gives the table of one.
TEST_F(SmdcatJobs, OneTableOfManyFilesIsThatOfOneWorker) {
    std::vector<std::string> numbers;
    for (int i = 0; i < 12; ++i) {
        numbers.push_back(dir.put("n" + std::to_string(i) + ".smd",
                                  smdbench::numbersTable(10 + 500 * static_cast<uint32_t>(i))));
    }
    for (const std::vector<std::string>& way :
         std::vector<std::vector<std::string>>{{"--format", "sql"}, {"--sqlite"}}) {
        std::vector<Outcome> runs;
        for (const char* jobs : {"1", "8"}) {
            std::vector<std::string> args = way;
            if (way[0] == "--sqlite") args.push_back(dir / (std::string("j") + jobs + ".db"));
            runs.push_back(runSmdcat(with(with(args, {"-j", jobs, "--table", "t"}), numbers)));
        }
        SCOPED_TRACE(way[0]);
        EXPECT_EQ(runs[0].status, 0) << runs[0].err;
        EXPECT_EQ(runs[1].status, 0) << runs[1].err;
        EXPECT_TRUE(runs[1].out == runs[0].out);
    }
    // (The ledger's rows hold the time of each load.)
    EXPECT_EQ(Db(dir / "j8.db").columns("t"), Db(dir / "j1.db").columns("t"));
    EXPECT_TRUE(Db(dir / "j8.db").rows("t") == Db(dir / "j1.db").rows("t"));
}

// A spool past its memory bound keeps the rest in its temporary file; what
// it held goes out whole and in order, before what comes after its release.
TEST(Spool, KeepsEveryByteInOrderPastItsMemoryBound) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    std::string expected, drained;
    {
        // Three spools share one stream, with a bound of 100 bytes each. The loop puts 10 * 2 + 90
        // * 3 + 400 * 4 = 1890 bytes into the first, far past the bound; the other two stay below
        // it.
        smdcat::Spool spilled(out, 100), small(out, 100), dropped(out, 100);
        for (int i = 0; i < 500; ++i) {
            const std::string piece = std::to_string(i) + ",";
            expected += piece;
            ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), spilled.file()), piece.size());
        }
        std::fputs("tail", small.file());
        std::fputs("kept apart", dropped.file());
        // The order of the releases decides the order in out: spilled, then what is written to it
        // afterwards, then small. drain hands the bytes of dropped to a callback instead, so they
        // must not turn up in out.
        EXPECT_TRUE(spilled.release());
        std::fputs("|after", spilled.file());
        EXPECT_TRUE(small.release());
        EXPECT_TRUE(dropped.drain([&](std::string_view b) {
            drained += b;
            return true;
        }));
        EXPECT_FALSE(spilled.failed());
    }
    // The scope above has ended the spools before the stream they were given is closed. data and
    // size are settled by fclose, and the block is the test's to free.
    std::fclose(out);
    EXPECT_EQ(std::string(data, size), expected + "|aftertail");
    EXPECT_EQ(drained, "kept apart");
    std::free(data);
}

// What numbered(1, n) is as CSV.
std::string numberedCsv(int n) {
    std::string s = "n,s\n";
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + ",r" + std::to_string(i) + "\n";
    return s;
}

json manifestOf(const std::string& path) { return json::parse(readFile(path)); }

TEST_F(SmdcatJobs, TheManifestSaysWhatBecameOfEachFile) {
    const std::string good = dir.put("good.smd", numbered(1, 3));
    const std::string cut = dir.put("cut.smd", cutShort(smdbench::numbersTable(3000)));
    const std::string missing = dir / "missing.smd";
    const std::string notes = dir / "notes.smd";
    const Outcome r = runSmdcat(
        {"-j", "3", "-o", dir / "o/", "--manifest", dir / "m.json", good, cut, missing, notes});
    EXPECT_EQ(r.status, 1);
    const json m = manifestOf(dir / "m.json");
    EXPECT_EQ(m["exit_status"], 1);
    EXPECT_TRUE(m["interrupted_by"].is_null());
    ASSERT_EQ(m["files"].size(), 4u);
    const json& g = m["files"][0];
    EXPECT_EQ(g["file"], good);
    EXPECT_EQ(g["status"], "converted");
    EXPECT_EQ(g["records_declared"], 3);
    EXPECT_EQ(g["records_present"], 3);
    EXPECT_EQ(g["records_written"], 3);
    EXPECT_EQ(g["warnings"], json::array());
    EXPECT_EQ(g["destination"], dir / "o/good.csv");
    EXPECT_EQ(g["encoding"], "cp437");
    EXPECT_EQ(g["encoding_detected"], false);
    EXPECT_EQ(g["bytes"], fs::file_size(good));
    EXPECT_GE(g["seconds"].get<double>(), 0.0);
    const json& c = m["files"][1];
    EXPECT_EQ(c["status"], "damaged");
    EXPECT_EQ(c["records_declared"], 3000);
    EXPECT_LT(c["records_present"].get<int>(), 3000);
    EXPECT_EQ(c["records_written"], c["records_present"]);
    ASSERT_EQ(c["warnings"].size(), 1u);
    EXPECT_NE(r.err.find(c["warnings"][0].get<std::string>()), std::string::npos);
    // What was never read is null, not 0; a refused file still has its size.
    const json& gone = m["files"][2];
    EXPECT_EQ(gone["status"], "failed");
    EXPECT_TRUE(gone["records_declared"].is_null());
    EXPECT_TRUE(gone["bytes"].is_null());
    const json& n = m["files"][3];
    EXPECT_EQ(n["status"], "refused");
    EXPECT_FALSE(n["reason"].get<std::string>().empty());
    EXPECT_TRUE(n["records_declared"].is_null());
    EXPECT_EQ(n["bytes"], fs::file_size(notes));

    // A limit leaves the records present unknown; the database is the destination of an import.
    EXPECT_EQ(
        runSmdcat({"--sqlite", dir / "d.db", "--limit", "2", "--manifest", dir / "m.json", good})
            .status,
        0);
    const json l = manifestOf(dir / "m.json")["files"][0];
    EXPECT_TRUE(l["records_present"].is_null());
    EXPECT_EQ(l["records_written"], 2);
    EXPECT_EQ(l["destination"], "good");

    // A table that standard output did not take was not converted.
    for (const char* jobs : {"1", "2"}) {
        const std::string command = env("SMDCAT_PATH") + " -j " + jobs + " --manifest " +
                                    dir / "m.json" + " " + good + " " + good +
                                    " >/dev/full 2>/dev/null";
        EXPECT_NE(std::system(command.c_str()), 0);
        const json full = manifestOf(dir / "m.json")["files"][0];
        EXPECT_EQ(full["status"], "failed") << jobs;
        EXPECT_EQ(full["records_written"], 0) << jobs;
    }
}

// Written means kept: an import of a damaged file is rolled back and wrote
// nothing; a table that exists refuses the file, with a reason.
TEST_F(SmdcatJobs, TheManifestOfAnImportCountsOnlyWhatWasCommitted) {
    const std::string good = dir.put("good.smd", numbered(1, 3));
    const std::string cut = dir.put("cut.smd", truncatedAfter(numbered(1, 200), 100));
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const std::string db = dir / (std::string("j") + jobs + ".db");
        EXPECT_EQ(
            runSmdcat({"-j", jobs, "--sqlite", db, "--manifest", dir / "m.json", good, cut}).status,
            1);
        const json m = manifestOf(dir / "m.json");
        EXPECT_EQ(m["files"][0]["records_written"], 3);
        EXPECT_EQ(m["files"][1]["status"], "damaged");
        EXPECT_EQ(m["files"][1]["records_present"], 100);
        EXPECT_EQ(m["files"][1]["records_written"], 0);

        EXPECT_EQ(
            runSmdcat({"-j", jobs, "--sqlite", db, "--manifest", dir / "m.json", good, cut}).status,
            1);
        const json again = manifestOf(dir / "m.json")["files"][0];
        EXPECT_EQ(again["status"], "refused");
        EXPECT_EQ(again["records_written"], 0);
        EXPECT_NE(again.value("reason", "").find("already exists"), std::string::npos) << again;
    }
}

// The manifest is written when the run ends, after everything else: a name
// that is an input, an output or the database is refused before the run, a
// link of ours is written through to a manifest, and a fifo (as a device)
// named as it is is written into, not replaced by a plain file.
TEST_F(SmdcatJobs, TheManifestReplacesNothingButItself) {
    const std::string good = dir.put("good.smd", numbered(1, 3));
    const std::string original = readFile(good);
    const std::string out = dir / "o";
    struct Case {
        std::vector<std::string> args;
        std::string manifest;
        std::string what;
    } cases[] = {
        {{good}, good, "the input"},
        {{"-o", out, good}, dir / "o/../o/good.csv", "the output of"},
        // Where what was read of a damaged file would go.
        {{"-o", out, good}, dir / "o/good.csv.partial", "the output of"},
        {{"--sqlite", dir / "d.db", good}, dir / "./d.db", "the database"},
    };
    for (const Case& c : cases) {
        const Outcome r = runSmdcat(with({"--manifest", c.manifest}, c.args));
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find("would overwrite " + c.what), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "o") || fs::exists(dir / "d.db")) << c.what;
    }
    EXPECT_EQ(readFile(good), original);

    fs::create_symlink(dir / "target.json", dir / "link.json");
    ASSERT_EQ(runSmdcat({"--limit", "0", "--manifest", dir / "target.json", good}).status, 0);
    ASSERT_EQ(runSmdcat({"--manifest", dir / "link.json", good}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(manifestOf(dir / "target.json")["exit_status"], 0);

    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(runSmdcat({"--manifest", fifo, good}).status, 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
    std::string text(65536, '\0');
    const ssize_t n = ::read(reader, text.data(), text.size());
    ::close(reader);
    ASSERT_GT(n, 0);
    text.resize(static_cast<size_t>(n));
    EXPECT_EQ(json::parse(text)["files"][0]["status"], "converted");
}

// What a forgotten argument or a mistyped name puts at --manifest is never
// replaced, and a name that cannot take the manifest is found out before
// the work: status 2, nothing converted.
TEST_F(SmdcatJobs, AManifestNameHoldingAnythingButAManifestIsRefusedBeforeTheWork) {
    const std::string customers = dir.put("customers.smd", numbered(1, 3));
    const std::string parts = dir.put("parts.smd", numbered(5, 2));
    const std::string table = readFile(customers);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writeFile(dir / "other.json", "{\"exit_status\": 0}\n");
    writeFile(dir / "empty.json", "");
    fs::create_directories(dir / "a_directory");
    fs::create_symlink(fifo, dir / "to_fifo.json");
    ASSERT_EQ(runSmdcat({"--limit", "0", "--manifest", dir / "old.json", parts}).status, 0);
    fs::permissions(dir / "old.json", fs::perms::owner_read | fs::perms::group_read);
    fs::permissions(customers, fs::perms::owner_read);
    struct Case {
        std::string manifest, said;
    } cases[] = {
        {customers, "is a file that is not a manifest of smdcat; it is not replaced"},
        {dir / "other.json", "is a file that is not a manifest"},
        {dir / "empty.json", "is a file that is not a manifest"},
        {dir / "old.json", "is a manifest that is read-only; it is not replaced"},
        {dir / "a_directory", "is a directory"},
        {dir / "to_fifo.json", "is a link to a device, fifo or socket"},
        {dir / "missing/m.json", "is in a directory that cannot be written: " + dir / "missing" +
                                     ": No such file or directory"},
        {dir / "customers.smd/m.json", "cannot be looked at: Not a directory"},
    };
    for (const Case& c : cases) {
        const Outcome r = runSmdcat({"-o", dir / "o", "--manifest", c.manifest, parts});
        EXPECT_EQ(r.status, 2) << c.manifest;
        EXPECT_NE(r.err.find("smdcat: --manifest " + c.manifest + " " + c.said), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "o")) << c.manifest << ": the work was done";
    }
    EXPECT_EQ(readFile(customers), table);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // Standard output as "-", where the tables do not go.
    const Outcome out = runSmdcat({"-o", dir / "o", "--manifest", "-", parts});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(json::parse(out.out)["files"][0]["status"], "converted");
    EXPECT_EQ(runSmdcat({"--manifest", "-", parts}).status, 2);
}

// A link that another user planted in a shared directory such as /tmp is
// not followed: neither into a file of ours nor into a device.
TEST_F(SmdcatJobs, APlantedLinkAtTheManifestNameIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to plant a link as another user (uid 65534)";
    }
    const std::string good = dir.put("good.smd", numbered(1, 3));
    const std::string shared = dir / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    writeFile(dir / "private.txt", "ours\n");
    ASSERT_EQ(runSmdcat({"--limit", "0", "--manifest", dir / "ours.json", good}).status, 0);
    const std::string before = readFile(dir / "ours.json");
    for (const std::string& target :
         {dir / "private.txt", dir / "ours.json", std::string("/dev/null")}) {
        const std::string link = shared + "/run.json";
        fs::remove(link);
        fs::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        const Outcome r = runSmdcat({"--manifest", link, good});
        EXPECT_EQ(r.status, 2) << target;
        EXPECT_NE(r.err.find("is a symbolic link of another user in a shared directory"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_EQ(readFile(dir / "private.txt"), "ours\n");
    EXPECT_EQ(readFile(dir / "ours.json"), before);

    // Nor a planted link to a directory on the way to the name: the manifest
    // would be made in a directory of the other user's choosing.
    fs::create_directories(dir / "chosen");
    const std::string planted = shared + "/d";
    fs::create_symlink(dir / "chosen", planted);
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
    const Outcome r = runSmdcat({"--manifest", planted + "/run.json", good});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is reached through " + planted +
                         ", a symbolic link of another user in a shared directory"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "chosen"));
}

// A damaged input's output never passes for a whole one: it goes under a
// name that says so, and once the input is whole a resumed run converts it.
// Only a regular file that a finished conversion wrote counts as done.
TEST_F(SmdcatJobs, SkipExistingTakesOnlyAWholeOutputForDone) {
    const SmdWriter whole = numbered(1, 1000);
    const std::string t = dir.put("t.smd", truncatedAfter(whole, 630));
    const Outcome damaged = runSmdcat({"-o", dir / "o", "--manifest", dir / "m.json", t});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("what was read of it is in t.csv.partial"), std::string::npos)
        << damaged.err;
    EXPECT_FALSE(fs::exists(dir / "o/t.csv"));
    EXPECT_EQ(readFile(dir / "o/t.csv.partial"), numberedCsv(630));
    EXPECT_EQ(manifestOf(dir / "m.json")["files"][0]["destination"], dir / "o/t.csv.partial");

    dir.put("t.smd", whole);
    const Outcome resumed = runSmdcat({"-o", dir / "o", "--skip-existing", t});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(readFile(dir / "o/t.csv"), numberedCsv(1000));
    EXPECT_FALSE(fs::exists(dir / "o/t.csv.partial"));  // what was left of the earlier run

    // A read-only file at the .partial name is not smdcat's to remove.
    writeFile(dir / "o/t.csv.partial", "kept\n");
    ASSERT_EQ(::chmod((dir / "o/t.csv.partial").c_str(), 0444), 0);
    EXPECT_EQ(runSmdcat({"-o", dir / "o", t}).status, 0);
    EXPECT_EQ(readFile(dir / "o/t.csv.partial"), "kept\n");
    fs::remove(dir / "o/t.csv.partial");

    // A directory, a dangling link and an empty file at the name are not done.
    const std::string a = dir.put("a.smd", numbered(1, 2));
    const std::string b = dir.put("b.smd", numbered(1, 2));
    const std::string c = dir.put("c.smd", numbered(1, 2));
    fs::create_directories(dir / "o/a.csv");
    fs::create_symlink(dir / "nowhere", dir / "o/b.csv");
    writeFile(dir / "o/c.csv", "");
    const Outcome r =
        runSmdcat({"-o", dir / "o", "--skip-existing", "--manifest", dir / "m.json", a, b, c, t});
    EXPECT_EQ(r.status, 1);  // a.csv is a directory
    const json m = manifestOf(dir / "m.json");
    EXPECT_EQ(m["files"][0]["status"], "failed");
    EXPECT_EQ(m["files"][1]["status"], "converted");
    EXPECT_EQ(m["files"][2]["status"], "converted");
    EXPECT_EQ(m["files"][3]["status"], "skipped");
    EXPECT_EQ(readFile(dir / "o/b.csv"), numberedCsv(2));
    EXPECT_FALSE(fs::is_symlink(dir / "o/b.csv"));
    EXPECT_EQ(readFile(dir / "o/c.csv"), numberedCsv(2));
}

// The spools of files read ahead of their turn go to TMPDIR, and when it has
// no room a file waits for its turn instead of failing: with a /tmp of 1 MiB
// (a tmpfs of its own, in a mount namespace of the run's own), -j 4 gives
// what -j 1 gives, to standard output and into SQLite.
TEST(SmdcatSpools, TheyHonourTmpdirAndWaitForTheirTurnWhenFull) {
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs root and mount namespaces, to give the run a small /tmp";
    }
    // Not under /tmp, which the small one hides.
    const fs::path dir = fs::current_path() / ("smd-spools-" + std::to_string(::getpid()));
    fs::create_directories(dir / "spill");
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } remove{dir};
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        const std::string name = (dir / ("m" + std::to_string(i) + ".smd")).string();
        const std::vector<uint8_t> bytes = smdbench::mixedTable(40000 + 1000 * i);
        writeFile(name, std::string(bytes.begin(), bytes.end()));
        names.push_back(name);
    }
    std::string list;
    for (const std::string& n : names) list += " " + n;
    const Outcome one = runSmdcat(with({"-j", "1"}, names));
    ASSERT_EQ(one.status, 0);
    ASSERT_GT(one.out.size(), size_t{8} << 20);
    ASSERT_EQ(runSmdcat(with({"-j", "1", "--sqlite", (dir / "one.db").string()}, names)).status, 0);

    // A small /tmp hides the build and this directory when they lie under it:
    // then only the small TMPDIR is tried.
    const auto underTmp = [](const std::string& path) { return path.starts_with("/tmp/"); };
    const bool tmpCanShrink = !underTmp(env("SMDCAT_PATH")) && !underTmp(dir.string());
    fs::create_directories(dir / "small");
    const std::string smallDir = (dir / "small").string();
    struct Case {
        std::string mount, environment, what;
    } cases[] = {
        {"mount -t tmpfs -o size=1m tmpfs /tmp && exec ",
         "env TMPDIR=" + (dir / "spill").string() + " ", "TMPDIR honoured"},
        {"mount -t tmpfs -o size=1m tmpfs " + smallDir + " && exec ",
         "env TMPDIR=" + smallDir + " ", "no room: each file in its turn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.what == "TMPDIR honoured" && !tmpCanShrink) {
            std::cerr << "the build lies under /tmp: a small /tmp is not tried\n";
            continue;
        }
        const std::string smallTmp = c.mount;
        const Outcome many = runProgram(
            "/usr/bin/unshare",
            {"-m", "sh", "-c", smallTmp + c.environment + env("SMDCAT_PATH") + " -j 4" + list});
        EXPECT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(many.err, "");
        EXPECT_TRUE(many.out == one.out);
        const std::string db = (dir / "many.db").string();
        fs::remove(db);
        const Outcome imported = runProgram(
            "/usr/bin/unshare",
            {"-m", "sh", "-c",
             smallTmp + c.environment + env("SMDCAT_PATH") + " -j 4 --sqlite " + db + list});
        EXPECT_EQ(imported.status, 0) << imported.err;
        for (int i = 0; i < 6; ++i) {
            const std::string table = "m" + std::to_string(i);
            EXPECT_EQ(Db(db).rows(table), Db((dir / "one.db").string()).rows(table)) << table;
        }
    }
}

TEST_F(SmdcatJobs, SkipExistingResumesARun) {
    const std::vector<std::string> some(files.begin(), files.begin() + 6);
    ASSERT_EQ(runSmdcat(with({"-o", dir / "o"}, some)).status, 0);
    const auto before = listing(dir / "o");
    fs::remove(dir / "o/f2.csv");
    writeFile(dir / "o/f3.csv", "kept as it is\n");
    const Outcome again =
        runSmdcat(with({"-o", dir / "o", "--skip-existing", "--manifest", dir / "m.json"}, some));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(readFile(dir / "o/f2.csv"), before.at("f2.csv"));
    EXPECT_EQ(readFile(dir / "o/f3.csv"), "kept as it is\n");
    const json m = manifestOf(dir / "m.json");
    for (size_t i = 0; i < some.size(); ++i) {
        EXPECT_EQ(m["files"][i]["status"], i == 2 ? "converted" : "skipped") << i;
    }

    const std::vector<std::string> more(files.begin(), files.begin() + 8);
    ASSERT_EQ(runSmdcat(with({"--sqlite", dir / "d.db"}, some)).status, 0);
    EXPECT_EQ(runSmdcat(with({"--sqlite", dir / "d.db", "--skip-existing"}, more)).status, 0);
    ASSERT_EQ(runSmdcat(with({"--sqlite", dir / "all.db"}, more)).status, 0);
    for (const char* table : {"f0", "f7"}) {
        EXPECT_TRUE(Db(dir / "d.db").rows(table) == Db(dir / "all.db").rows(table));
    }

    const Outcome refused = runSmdcat(with({"--skip-existing"}, some));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--skip-existing is for -o, --sqlite and --postgres"),
              std::string::npos);
    // One table of several files exists after the first: without the ledger
    // it cannot resume them.
    const Outcome shared = runSmdcat(
        with({"--sqlite", dir / "d.db", "--table", "all", "--skip-existing", "--no-ledger"}, some));
    EXPECT_EQ(shared.status, 2);
    EXPECT_NE(shared.err.find("--skip-existing cannot tell"), std::string::npos) << shared.err;
    EXPECT_EQ(
        runSmdcat({"--sqlite", dir / "d.db", "--table", "f0", "--skip-existing", some[0]}).status,
        0);
}

// A reader that closes the pipe early (head) stops the run as SIGPIPE would,
// with its status, but the manifest is written and says so.
TEST_F(SmdcatJobs, ABrokenPipeStopsTheRunButTheManifestIsWritten) {
    const std::string big = dir.put("big.smd", smdbench::numbersTable(60000));
    const std::string after = dir.put("after.smd", numbered(1, 3));
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        fs::remove(dir / "m.json");
        const std::string command = "bash -c '" + env("SMDCAT_PATH") + " -j " + jobs +
                                    " --manifest " + dir / "m.json" + " " + big + " " + after +
                                    " 2>" + dir / "err" + " | head -c 100 >/dev/null; exit " +
                                    "${PIPESTATUS[0]}'";
        const int st = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 141);
        EXPECT_EQ(readFile(dir / "err"), "");
        ASSERT_TRUE(fs::exists(dir / "m.json"));
        const json m = manifestOf(dir / "m.json");
        EXPECT_EQ(m["exit_status"], 141);
        EXPECT_EQ(m["interrupted_by"], "Broken pipe");
        EXPECT_EQ(m["files"][0]["status"], "failed");
        EXPECT_EQ(m["files"][0]["records_written"], 0);
        EXPECT_NE(m["files"][1]["status"], "converted");
    }
}

// Outputs that finish together are synced and renamed together: a name
// that cannot be taken fails its own file, said in its place among the
// others, and every other output is whole.
TEST_F(SmdcatJobs, AFileThatCannotTakeItsNameFailsAloneAmongTheOthers) {
    const Outcome one = runSmdcat(with({"-j", "1", "-o", dir / "o1"}, files));
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(dir / "o");
        fs::create_directories(dir / "o/f13.csv/in_the_way");
        const Outcome r =
            runSmdcat(with({"-j", jobs, "-o", dir / "o", "--manifest", dir / "m.json"}, files));
        EXPECT_EQ(r.status, 1);
        const std::string said = "smdcat: " + dir / "o/f13.csv" + ": Is a directory\n";
        const size_t at = r.err.find(said);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(0, at) + r.err.substr(at + said.size()), one.err);
        // In the order of the files: after the missing one, before the one
        // that is not a table.
        EXPECT_NE(r.err.substr(0, at).find("missing.smd"), std::string::npos);
        EXPECT_EQ(r.err.substr(0, at).find("notes.smd"), std::string::npos);
        auto outputs = listing(dir / "o");
        EXPECT_EQ(outputs.erase("f13.csv"), 1u);
        auto expected = listing(dir / "o1");
        expected.erase("f13.csv");
        EXPECT_TRUE(outputs == expected);  // no temporary file is left either
        const json m = manifestOf(dir / "m.json");
        for (const json& f : m["files"]) {
            if (f["destination"] != dir / "o/f13.csv") continue;
            EXPECT_EQ(f["status"], "failed");
            EXPECT_EQ(f["records_written"], 0);
        }
    }
    // A read-only file at the name is not replaced, by root neither.
    fs::remove_all(dir / "o");
    fs::create_directories(dir / "o");
    writeFile(dir / "o/f13.csv", "kept\n");
    fs::permissions(dir / "o/f13.csv", fs::perms::owner_read);
    const Outcome r = runSmdcat(with({"-o", dir / "o"}, files));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("smdcat: " + dir / "o/f13.csv" +
                         ": the file there is read-only; it is not replaced\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(dir / "o/f13.csv"), "kept\n");
    EXPECT_EQ(readFile(dir / "o/f12.csv"), readFile(dir / "o1/f12.csv"));
}

TEST_F(SmdcatJobs, AnInterruptedRunLeavesWholeOutputsAndSaysWhatWasDone) {
    // One large table under many names: a run long enough to interrupt.
    const std::string table = dir.put("big.smd", numbered(1, 65535));
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        names.push_back(dir / ("t" + std::to_string(i) + ".smd"));
        fs::create_symlink(table, names.back());
    }
    const std::string expected = numberedCsv(65535);
    for (const auto& [jobs, sig] : {std::pair{"1", SIGINT}, std::pair{"4", SIGTERM}}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(dir / "o");
        BackgroundSmdcat run(
            dir, with({"-j", jobs, "-o", dir / "o", "--manifest", dir / "m.json"}, names));
        ASSERT_TRUE(run.running());
        // Signalled once a few outputs are whole.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(dir / "o/t3.csv") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        run.signal(sig);
        {
            const Outcome ended = run.wait();
            EXPECT_EQ(ended.status, 128 + sig) << ended.err;
        }
        const auto outputs = listing(dir / "o");
        const json m = manifestOf(dir / "m.json");
        EXPECT_EQ(m["exit_status"], 128 + sig);
        EXPECT_FALSE(m["interrupted_by"].is_null());
        ASSERT_EQ(m["files"].size(), names.size());
        size_t converted = 0, notReached = 0;
        for (const json& f : m["files"]) {
            const std::string out = f["destination"];
            const std::string name = fs::path(out).filename().string();
            if (f["status"] == "converted") {
                ++converted;
                ASSERT_EQ(outputs.count(name), 1u) << name;
                EXPECT_TRUE(outputs.at(name) == expected) << name;
            } else {
                EXPECT_EQ(outputs.count(name), 0u) << name;
                notReached += f["status"] == "skipped";
            }
        }
        EXPECT_GE(converted, 1u);
        EXPECT_GT(notReached, 0u);
        EXPECT_EQ(outputs.size(), converted);  // no temporary file is left
    }
}

// SQL text cut short by a signal ends the cut table's transaction with
// ROLLBACK: a client that runs the text keeps only whole tables.
TEST_F(SmdcatJobs, InterruptedSqlTextRollsBackTheTableItCut) {
    const std::string table = dir.put("big.smd", numbered(1, 65535));
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back(dir / ("t" + std::to_string(i) + ".smd"));
        fs::create_symlink(table, names.back());
    }
    for (const char* dialect : {"sqlite", "postgresql"}) {
        SCOPED_TRACE(dialect);
        // The output of the round before must not count as this one's.
        fs::remove(dir / "bg.out");
        BackgroundSmdcat run(dir,
                             with({"-j", "2", "--format", "sql", "--dialect", dialect}, names));
        ASSERT_TRUE(run.running());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((!fs::exists(dir / "bg.out") || fs::file_size(dir / "bg.out") < 3'000'000) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        run.signal(SIGINT);
        {
            const Outcome ended = run.wait();
            EXPECT_EQ(ended.status, 130) << ended.err;
        }
        std::vector<std::string> lines;
        std::istringstream text(readFile(dir / "bg.out"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        const auto count = [&](const char* line) {
            return std::count(lines.begin(), lines.end(), std::string(line));
        };
        EXPECT_GE(count("BEGIN;"), 1);
        EXPECT_EQ(count("BEGIN;"), count("COMMIT;") + count("ROLLBACK;"));
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back() == "COMMIT;" || lines.back() == "ROLLBACK;") << lines.back();
    }
}

// The tables that a database holds now; waits while a writer has it locked.
std::vector<std::string> tablesOf(const std::string& path) {
    std::vector<std::string> names;
    sqlite3* db = nullptr;
    // Opened read-only, so asking does not create a database. If the query cannot be prepared,
    // list stays null, the loop is passed over and the result is empty. sqlite3_finalize accepts a
    // null, and the handle is closed even after a failed open, as SQLite requires.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* list = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &list,
                           nullptr);
        while (list != nullptr && sqlite3_step(list) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
        }
        sqlite3_finalize(list);
    }
    sqlite3_close_v2(db);
    return names;
}

TEST_F(SmdcatJobs, AnInterruptedImportKeepsOnlyWholeTables) {
    const std::string table = dir.put("big.smd", numbered(1, 65535));
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back(dir / ("t" + std::to_string(i) + ".smd"));
        fs::create_symlink(table, names.back());
    }
    const std::string db = dir / "d.db";
    BackgroundSmdcat run(dir,
                         with({"-j", "4", "--sqlite", db, "--manifest", dir / "m.json"}, names));
    ASSERT_TRUE(run.running());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!fs::exists(db) || tablesOf(db).size() < 2) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.signal(SIGINT);
    {
        const Outcome ended = run.wait();
        EXPECT_EQ(ended.status, 130) << ended.err;
    }
    const json m = manifestOf(dir / "m.json");
    std::vector<std::string> converted;
    for (const json& f : m["files"]) {
        if (f["status"] == "converted") converted.push_back(f["destination"]);
    }
    std::vector<std::string> tables = tablesOf(db);
    std::sort(tables.begin(), tables.end());
    std::sort(converted.begin(), converted.end());
    EXPECT_GE(converted.size(), 2u);
    EXPECT_LT(converted.size(), names.size());
    EXPECT_EQ(tables, converted);
    for (const std::string& t : tables) EXPECT_EQ(Db(db).rows(t).size(), 65535u) << t;
}

// Standard input from a pipe is copied whole before it is read, and a read
// restarts after a signal: the first signal must still end the run, with a
// producer that has written all of a table, or part of its header, and keeps
// the pipe open.
TEST_F(SmdcatJobs, ASignalEndsTheCopyOfStandardInput) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds a signal back until a blocked read returns";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer holds a signal back until a blocked read returns";
#endif
#endif
    const std::vector<uint8_t> table = numbered(1, 2000).build();
    const std::vector<uint8_t> headerPart(table.begin(), table.begin() + 100);
    struct Case {
        const char* name;
        int signal;
        const std::vector<uint8_t>& written;
        std::vector<std::string> target;
    };
    const std::string db = dir / "d.db";
    const Case cases[] = {
        {"whole table into -o", SIGINT, table, {"-o", dir / "o"}},
        {"part of a header into SQLite", SIGTERM, headerPart, {"--sqlite", db}},
        {"whole table into SQLite", SIGTERM, table, {"--sqlite", db}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "o");
        fs::remove(db);
        fs::remove(dir / "in.fifo");
        ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0600), 0);
        // Open for reading and writing, so that the open does not wait for a reader.
        const int producer = ::open((dir / "in.fifo").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(producer, 0);
        std::vector<std::string> args = c.target;
        args.insert(args.end(), {"--manifest", dir / "m.json", "-"});
        BackgroundSmdcat run(dir, args, "bg", dir / "in.fifo");
        ASSERT_TRUE(run.running());
        ASSERT_EQ(::write(producer, c.written.data(), c.written.size()),
                  static_cast<ssize_t>(c.written.size()));
        // Signalled once smdcat has taken all that was written and waits for more.
        int unread = 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::ioctl(producer, FIONREAD, &unread) == 0 && unread > 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        run.signal(c.signal);
        const Outcome ended = run.wait(10);
        ::close(producer);
        EXPECT_EQ(ended.status, 128 + c.signal) << ended.err;
        EXPECT_EQ(ended.err.find("(standard input)"), std::string::npos) << ended.err;
        ASSERT_TRUE(fs::exists(dir / "m.json"));
        const json m = manifestOf(dir / "m.json");
        EXPECT_EQ(m["exit_status"], 128 + c.signal);
        ASSERT_EQ(m["files"].size(), 1u);
        EXPECT_EQ(m["files"][0]["status"], "failed");
        EXPECT_EQ(m["files"][0]["reason"], "interrupted: nothing of it was kept");
        EXPECT_EQ(m["files"][0]["records_written"], 0);
        if (c.target[0] == "-o") {
            EXPECT_TRUE(listing(dir / "o").empty());
        } else if (fs::exists(db)) {
            EXPECT_TRUE(tablesOf(db).empty());
        }
    }
}

}  // namespace
