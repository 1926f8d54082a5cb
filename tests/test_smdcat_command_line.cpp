// SPDX-License-Identifier: MIT
// smdcat's command line: limit and offset, --schema and --info, -o and its
// refusals, the format chosen for a terminal, usage errors, the filter
// option, and file names shown safely in titles and messages.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "reader/smd_format.h"
#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/tables.h"
#include "support/text_checks.h"

// Runs the smdcat program as a child process on small tables built in a temporary directory, then
// checks its exit status, standard output, standard error and the files it leaves behind. Three
// statuses recur: 0 for a clean run, 1 when an input or an output file had a problem though other
// work may have been done, and 2 when the request itself is refused. Tests share no files, since
// each makes its own TempDir, but inside a test later runs often build on what earlier ones left
// in the output directory. Most runs go through runSmdcat; the terminal test spawns the program
// itself and hands it environ, so the child sees the same environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace format = smd::format;
using smdtest::Cell;
using smdtest::env;
using smdtest::holdsControls;
using smdtest::numberedTable;
using smdtest::Outcome;
using smdtest::readFile;
using smdtest::runProgram;
using smdtest::runSmdcat;
using smdtest::SmdWriter;
using smdtest::TempDir;

// The offset is applied before the limit: of the rows 1 to 10, offset 2 skips 1 and 2, and limit 2
// then takes 3 and 4. An offset at or past the end, or a limit of 0, is no error and still prints
// the header line.
TEST(SmdcatOptions, LimitAndOffsetChooseTheRows) {
    TempDir dir;
    const std::string file = dir.put("ten.smd", numberedTable(10));
    // The failure message below prints args[0] and args[1], so a case added here needs at least
    // two arguments.
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"--limit", "3"}, "n\n1\n2\n3\n"},
        {{"--offset", "8"}, "n\n9\n10\n"},
        {{"--offset", "2", "--limit", "2"}, "n\n3\n4\n"},
        {{"--limit", "0"}, "n\n"},
        {{"--offset", "10"}, "n\n"},
        {{"--offset", "50", "--limit", "5"}, "n\n"},
        {{"--limit", "100"}, "n\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The format and file go after the options under test, on a copy, because the case itself
        // is const.
        args.insert(args.end(), {"--format", "csv", file});
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.expected) << c.args[0] << " " << c.args[1];
    }
}

TEST(SmdcatOptions, LimitStopsReadingSoATruncatedTailIsNotReported) {
    TempDir dir;
    // The header says 20 records while only ten are written, so the damage shows only to a run
    // that reads as far as the end of the data.
    const std::string file = dir.put("ten.smd", numberedTable(10).recordCount(20));
    const Outcome limited = runSmdcat({"--format", "csv", "--limit", "4", file});
    EXPECT_EQ(limited.status, 0);
    EXPECT_EQ(limited.err, "");
    // Skipping nine rows and setting no limit takes the reader past record 10, where the shortage
    // is noticed. The row already read is still printed, and the status alone turns to 1.
    const Outcome all = runSmdcat({"--format", "csv", "--offset", "9", file});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out, "n\n10\n");
}

TEST(SmdcatOptions, SchemaListsEveryColumn) {
    TempDir dir;
    SmdWriter w;
    // The columns are chosen so that width and display_width differ in some rows: the capped text
    // goes from 90 to 73, the date from 8 to 10 and the time from 5 to 8. Type 7 stands for a code
    // with no kind of its own and is listed as "none" instead of failing the run. Both number
    // types are listed as "number".
    w.column("name", format::kTypeText, 200)
        .column("memo", format::kTypeTextCapped, 90)
        .column("qty", format::kTypeNumber, 6)
        .column("born", format::kTypeDate, 8)
        .column("at", format::kTypeTime, 5)
        .column("odd", 7, 4)
        .column("twenty_two_characters!", format::kTypeNumberAlt, 8);
    const std::string file = dir.put("schema.smd", w);
    // The listing goes through the same formats as rows do. In the table form below, the name
    // column is 22 wide because the longest name has 22 characters, and the numeric columns are
    // aligned right.
    const Outcome r = runSmdcat({"--schema", "--format", "csv", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "position,name,kind,width,display_width\n"
              "1,name,text,200,200\n"
              "2,memo,text,90,73\n"
              "3,qty,number,6,6\n"
              "4,born,date,8,10\n"
              "5,at,time,5,8\n"
              "6,odd,none,4,4\n"
              "7,twenty_two_characters!,number,8,8\n");
    // clang-format off
    EXPECT_EQ(runSmdcat({"--schema", "--format", "table", file}).out,
              "position  name                    kind    width  display_width\n"
              "--------  ----------------------  ------  -----  -------------\n"
              "       1  name                    text      200            200\n"
              "       2  memo                    text       90             73\n"
              "       3  qty                     number      6              6\n"
              "       4  born                    date        8             10\n"
              "       5  at                      time        5              8\n"
              "       6  odd                     none        4              4\n"
              "       7  twenty_two_characters!  number      8              8\n");
    // clang-format on
}

TEST(SmdcatOptions, InfoShowsHeaderFactsAndTheFilter) {
    TempDir dir;
    SmdWriter w = numberedTable(3);
    // Declaring 5 records over the 3 written makes records_declared and records_present differ, so
    // swapping the two columns would be caught.
    w.fixedWidth().recordCount(5);
    const std::string file = dir.put("info.smd", w);
    // The size is taken from the disk, so the expected line stays right if the writer's output
    // grows or shrinks.
    const auto size = fs::file_size(file);
    const Outcome r = runSmdcat({"--info", file});
    EXPECT_EQ(r.status, 1);  // two records are missing
    EXPECT_EQ(r.out,
              "file,format,records_declared,records_present,fields,layout,data_start,file_size,"
              "code_page,code_page_source,filter_build,filter_file_id\n" +
                  file + ",Smart DataBase,5,3,1,fixed width,2132," + std::to_string(size) +
                  ",cp437,given,Oct 12 1995 17:03:19,1200\n");
    // The warning goes to standard error, which leaves the listing on standard output usable by a
    // program even when the status is 1.
    EXPECT_EQ(r.err, "smdcat: " + file +
                         ": warning: the header declares 5 records, but the file holds 3\n");
}

TEST(SmdcatOptions, OutputDirGetsOneFilePerInput) {
    TempDir dir;
    const std::string a = dir.put("alpha.smd", numberedTable(2));
    const std::string b = dir.put("beta.db", numberedTable(1));
    // This directory is not created here: the first run has to make it.
    const fs::path out = dir.path() / "out";
    // An output takes the input's name with its last extension replaced by that of the format, so
    // beta.db becomes beta.json. With -o nothing goes to standard output.
    const Outcome r = runSmdcat({"-o", out.string(), "--format", "json", a, b});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(out / "alpha.json"), "[\n{\"n\":1},\n{\"n\":2}\n]\n");
    EXPECT_EQ(readFile(out / "beta.json"), "[\n{\"n\":1}\n]\n");

    // csv by default; a bad input makes no file and does not stop the others.
    const Outcome partly =
        runSmdcat({"--output-dir", out.string(), a, (dir.path() / "missing.smd").string()});
    EXPECT_EQ(partly.status, 1);
    EXPECT_EQ(readFile(out / "alpha.csv"), "n\n1\n2\n");
    EXPECT_FALSE(fs::exists(out / "missing.csv"));

    // Two inputs of the same name in different directories lead to one output path. The run is
    // refused as a whole with status 2, since otherwise the second result would replace the first.
    // The alpha.csv left by the run before is not the reason: the message names the two inputs.
    fs::create_directory(dir.path() / "sub");
    const std::string twin = dir.put("sub/alpha.smd", numberedTable(1));
    const Outcome clash = runSmdcat({"-o", out.string(), a, twin});
    EXPECT_EQ(clash.status, 2);
    EXPECT_EQ(clash.err, "smdcat: " + a + " and " + twin + " would both be written to " +
                             out.string() + "/alpha.csv\n");
}

// The names in a directory, sorted.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    // Directory order is unspecified, hence the sort that follows. Names beginning with a dot are
    // listed too, which lets callers notice a temporary file left behind.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// An output must be recognised as an input by the file it leads to, not by its spelling: the cases
// reach the same file through a trailing slash, a hard link, a symbolic link and standard input.
TEST(SmdcatOptions, OutputDirNeverWritesOverAnInput) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    const std::string a = dir.put("a.smd", numberedTable(1));
    const std::string b = dir.put("b.smd", numberedTable(2));
    const std::string data = dir.put("out/data.csv", numberedTable(3));  // a table named .csv
    // Converting a.smd would write out/a.csv, which is the same file as b.smd under another name,
    // so the run would destroy b while reading a.
    fs::create_hard_link(b, out / "a.csv");
    fs::create_directory(dir.path() / "sym");
    fs::create_symlink(a, dir.path() / "sym/a.csv");
    // Standard input is given as "-" and its output is called stdin, so with --format json the
    // target is out/stdin.json, the very file being read. The arguments hold no path that would
    // reveal this.
    const std::string stdinFile = dir.put("out/stdin.json", numberedTable(4));
    struct Case {
        std::vector<std::string> args;
        std::string stdinPath, overwritten, input;
    };
    const Case cases[] = {
        {{"-o", out.string(), data}, "/dev/null", out / "data.csv", data},  // smdcat -o . data.csv
        {{"-o", out.string() + "/", data}, "/dev/null", out / "data.csv", data},
        {{"-o", out.string(), b, a}, "/dev/null", out / "a.csv", b},  // a hard link of b
        {{"-o", dir / "sym", a}, "/dev/null", dir / "sym/a.csv", a},  // a symbolic link to a
        {{"-o", out.string(), "--format", "json", "-"},
         stdinFile,
         out / "stdin.json",
         "(standard input)"},
    };
    for (const Case& c : cases) {
        // Taken anew for each case and compared after the run: a refusal has to come before any
        // output is made. With the inputs b and a, for example, out/b.csv alone would be harmless,
        // yet it must not appear either.
        const std::vector<std::string> before = listing(out);
        const Outcome r = runSmdcat(c.args, c.stdinPath);
        EXPECT_EQ(r.status, 2) << c.overwritten;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "smdcat: " + c.overwritten + " would overwrite the input " + c.input +
                             " (choose another output directory)\n");
        EXPECT_EQ(listing(out), before) << c.overwritten;
    }
    // Building the same table again gives the bytes the inputs had at the start, so the
    // comparisons below show that none of the four was changed by any case.
    const auto bytesOf = [](const SmdWriter& w) {
        const std::vector<uint8_t> bytes = w.build();
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(readFile(a), bytesOf(numberedTable(1)));
    EXPECT_EQ(readFile(b), bytesOf(numberedTable(2)));
    EXPECT_EQ(readFile(data), bytesOf(numberedTable(3)));
    EXPECT_EQ(readFile(stdinFile), bytesOf(numberedTable(4)));
}

// Unlike the links in the test above, this one leads to a file that is no input, so the run goes
// ahead. The link itself has to give way to a regular file, while the file it points to keeps its
// content.
TEST(SmdcatOptions, OutputDirReplacesAPlantedSymlinkInsteadOfWritingThroughIt) {
    TempDir dir;
    const std::string a = dir.put("a.smd", numberedTable(2));
    const std::string victim = dir.put("victim.txt", std::vector<uint8_t>{'k', 'e', 'e', 'p'});
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    fs::create_symlink(victim, out / "a.csv");
    const Outcome r = runSmdcat({"-o", out.string(), a});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(out / "a.csv"));
    EXPECT_EQ(readFile(out / "a.csv"), "n\n1\n2\n");
    // Just the finished output remains, with no temporary file beside it.
    EXPECT_EQ(listing(out), std::vector<std::string>{"a.csv"});
}

// An output name near the longest a directory takes still gets its file:
// the hidden temporary name must not be the one that is too long.
TEST(SmdcatOptions, OutputDirTakesNamesUpToTheLongest) {
    // With ".csv" these give names of 251, 252 and 255 bytes. 255 is the usual limit for one name
    // on Linux, so at the last length a temporary name made by adding anything to the output name
    // would fail.
    for (size_t length : {247u, 248u, 251u}) {
        TempDir dir;
        const std::string a = dir.put(std::string(length, 'a') + ".smd", numberedTable(1));
        const fs::path out = dir.path() / "out";
        const Outcome r = runSmdcat({"-o", out.string(), a});
        EXPECT_EQ(r.status, 0) << length << ": " << r.err;
        EXPECT_EQ(listing(out), std::vector<std::string>{std::string(length, 'a') + ".csv"});
    }
}

TEST(SmdcatOptions, OutputDirNeverLeavesHalfAFile) {
    // A file size limit of 32 KiB (in the shell's 512-byte blocks) stops the
    // writing of a 200 KB table. smdcat ignores SIGXFSZ itself, so the write
    // fails, the earlier output stays, and the next file is still done.
    TempDir dir;
    // As CSV this comes to 168,896 bytes: 138,894 digits, 30,000 line ends and the two bytes of
    // the header line. That is well past the limit of 32,768, while small.csv needs 6 bytes.
    const std::string big = dir.put("big.smd", numberedTable(30000));
    const std::string small = dir.put("small.smd", numberedTable(2));
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    smdtest::writeFile(out / "big.csv", "the output of an earlier run\n");
    // The word after the script becomes $0, here the path of smdcat, and the next three are the
    // directory and the two inputs. Because of exec, smdcat takes the shell's place with the limit
    // in force, and its status is the one reported.
    const std::string limited = R"(ulimit -f 64; exec "$0" -o "$1" "$2" "$3")";
    const Outcome error =
        runProgram("/bin/sh", {"-c", limited, env("SMDCAT_PATH"), out, big, small});
    EXPECT_EQ(error.status, 1);
    EXPECT_EQ(error.err, "smdcat: " + (out / "big.csv").string() + ": File too large\n");
    EXPECT_EQ(readFile(out / "big.csv"), "the output of an earlier run\n");
    EXPECT_EQ(readFile(out / "small.csv"), "n\n1\n2\n");
    // The failed write must also clear away its partial temporary file, which this listing would
    // show.
    EXPECT_EQ(listing(out), (std::vector<std::string>{"big.csv", "small.csv"}));

    // Without the limit the earlier output is replaced whole.
    std::string csv = "n\n";
    for (int i = 1; i <= 30000; ++i) csv += std::to_string(i) + "\n";
    EXPECT_EQ(runSmdcat({"-o", out, big}).status, 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both texts of some 169 KB.
    EXPECT_TRUE(readFile(out / "big.csv") == csv);
}

TEST(SmdcatOptions, TableOnATerminalCsvOtherwise) {
    TempDir dir;
    const std::string file = dir.put("two.smd", numberedTable(2));
    EXPECT_EQ(runSmdcat({file}).out, "n\n1\n2\n");

    int master = -1, slave = -1;
    struct termios raw {};
    // Raw settings turn off output processing. Otherwise the terminal would turn each "\n" into
    // "\r\n" and the text compared at the end would not match.
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output becomes the terminal in the child; standard input and standard error
    // are inherited from the test.
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_addclose(&actions, master);
    const std::string program = env("SMDCAT_PATH");
    // Keeps a pager from coming between the program and the terminal. It is an array because argv
    // takes pointers to non-const characters.
    char noPager[] = "--no-pager";
    char* argv[] = {const_cast<char*>(program.c_str()), noPager, const_cast<char*>(file.c_str()),
                    nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own copy of the slave before reading. While any copy is open
    // the master sees no end, and the loop below would wait forever after the child has gone.
    close(slave);
    std::string out;
    char buf[256];
    // Once the last slave is closed, Linux reports an error on the master instead of an end of
    // file, so the loop stops on either. Reading comes before waitpid, because a child blocked on
    // a full terminal buffer would never exit.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(master);
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    EXPECT_EQ(out, "       n\n--------\n       1\n       2\n");
}

TEST(SmdcatOptions, UsageErrorsExitWithTwo) {
    TempDir dir;
    const std::string file = dir.put("one.smd", numberedTable(1));
    // Here just the shape of the answer is checked: status 2, empty standard output, the program's
    // name in front and the hint to --help. The job counts 0 and 1025 lie one step outside the
    // range 1 to 1024.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--format", "xml", file},
        {"--limit", "-1", file},
        {"--limit", "many", file},
        {"--no-such-option", file},
        {"-j", "0", file},
        {"-j", "1025", file},
        {"--jobs", "many", file},
    };
    for (const auto& args : cases) {
        const Outcome r = runSmdcat(args);
        // One case has no arguments at all, so args[0] may not exist.
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("smdcat: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nTry 'smdcat --help' for more information.\n"), std::string::npos);
    }
    // The short option is reported under its long name, --jobs, when its value is wrong.
    EXPECT_EQ(runSmdcat({"-j", "abc", file})
                  .err.rfind("smdcat: --jobs: 'abc' is not a whole number from 1 to 1024\n", 0),
              0u);
    // Mistakes in our words, with the option or value that was probably meant.
    const std::pair<std::vector<std::string>, std::string> worded[] = {
        {{"--fromat", "csv", file}, "unknown option --fromat; did you mean --format?"},
        {{"--no-such-option", file}, "unknown option --no-such-option"},
        {{"--out", "x", file}, "unknown option --out; did you mean --output-dir?"},
        {{"--format", "csv", "--format", "json", file}, "--format is given twice: give it once"},
        {{file, "--limit"}, "--limit needs a value (N)"},
        {{"--format=cvs", file},
         "--format: 'cvs' is not a format: table, csv, tsv, json, ndjson or sql; did you mean "
         "csv?"},
        {{}, "no FILE given: smdcat [options] FILE... (- reads standard input)"},
        // "--name=" is the name with an empty value, not a name that takes the next word.
        {{"--sqlite", dir / "d.db", "--table=", file}, "--table needs a name"},
        {{"--schema", "--info", file},
         "--schema and --info are two different listings: give one of them"},
        {{"--info", "-o", dir.path().string(), file},
         "--schema and --info write to standard output, not to -o, --sqlite or --postgres"},
        {{"--sqlite", dir / "d.db", "--format", "csv", file},
         "--sqlite and --postgres take no --format: the rows go into the database (--format sql "
         "writes SQL text to standard output instead)"},
        // An option where a value is wanted is a value forgotten, not a
        // name: "-o --format csv" would make a directory named --format.
        {{"--null", "--limit", "1", file},
         "--null is followed by --limit, not by its value (TEXT); if --limit is the value, write "
         "--null=--limit"},
        {{"--source-column", "-j2", "--sqlite", dir / "d.db", file},
         "--source-column is followed by -j2, not by its value (NAME); if -j2 is the value, write "
         "--source-column=-j2"},
        {{"-j", "--limit", "1", file}, "-j is followed by --limit, not by its value (N)"},
        {{"-o=" + dir.path().string(), file},
         "-o takes the rest of its word as its value, '=" + dir.path().string() + "': write -o " +
             dir.path().string() + " or --output-dir=" + dir.path().string()},
        // An empty name would quietly be no manifest, or a default.
        {{"--manifest=", file}, "--manifest needs a file"},
        {{"--encoding", "", file}, "--encoding needs a code page (cp437, cp850, ...) or auto"},
        {{"--filter=", file}, "--filter needs a library file"},
        {{file, ""}, "an empty FILE names no file: give a file's name, or - for standard input"},
    };
    for (const auto& [args, sentence] : worded) {
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 2) << sentence;
        // Only the first line is compared, since the hint to --help follows it.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "smdcat: " + sentence);
    }
    // A dash begins a value where no option is meant, or after --name=.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--null", "-", file},
                                                 {"--null", "---", file},
                                                 {"--null=--limit", file},
                                                 {"--format", "csv", "--", file}}) {
        EXPECT_EQ(runSmdcat(args).status, 0) << args[1];
    }
    // An empty directory is no directory: nothing goes to standard output instead.
    const Outcome noDir = runSmdcat({"-o", "", file});
    EXPECT_EQ(noDir.status, 2);
    EXPECT_EQ(noDir.out, "");
    EXPECT_EQ(noDir.err, "smdcat: --output-dir needs a directory\n");
    // A name with an output's extension is a file to most people: refused
    // unless it is a directory already, or written as one.
    const std::string outCsv = dir / "out.csv";
    const Outcome fileName = runSmdcat({"-o", outCsv, file});
    EXPECT_EQ(fileName.status, 2);
    EXPECT_EQ(fileName.err, "smdcat: -o " + outCsv +
                                " names a directory to write one file per input into; to write "
                                "one file, send standard output to it instead: > " +
                                outCsv + "\n");
    // The refusal must come before the directory is made; a leftover out.csv directory would also
    // make the later runs pass for the wrong reason.
    EXPECT_FALSE(fs::exists(outCsv));
    // The extension is recognised in any mixture of upper and lower case.
    EXPECT_EQ(runSmdcat({"-o", dir / "Out.JSON", file}).status, 2);
    // The order of these runs matters. The trailing slash makes out.csv a directory here, and only
    // because it now exists is the same name accepted without the slash further down.
    EXPECT_EQ(runSmdcat({"-o", outCsv + "/", file}).status, 0);
    EXPECT_TRUE(fs::is_regular_file(outCsv + "/one.csv"));
    EXPECT_EQ(runSmdcat({"-o", outCsv, file}).status, 0);
    // A dot in the name is not enough for a refusal: ".2" is no output format's extension.
    EXPECT_EQ(runSmdcat({"-o", dir / "v1.2", file}).status, 0);
    const Outcome help = runSmdcat({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Examples:"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    // Grouped by task, without lists of the options that exclude each other.
    for (const char* group :
         {"\nShowing:\n", "\nExporting to files:\n", "\nInto a database:\n", "\nMany files:\n"}) {
        EXPECT_NE(help.out.find(group), std::string::npos) << group;
    }
    EXPECT_EQ(help.out.find("Excludes"), std::string::npos);
    EXPECT_EQ(help.out.find("REQUIRED"), std::string::npos);
    const Outcome version = runSmdcat({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("smdcat ", 0), 0u);
}

TEST(SmdcatOptions, FilterIsLoadedFromThePathGivenOrRefusedClearly) {
    TempDir dir;
    const std::string file = dir.put("one.smd", numberedTable(1));
    const Outcome given = runSmdcat({"--filter", env("SMD_FILTER_PATH"), "--format", "csv", file});
    EXPECT_EQ(given.status, 0);
    EXPECT_EQ(given.out, "n\n1\n");

    const std::string missing = (dir.path() / "libnothing.so").string();
    const Outcome none = runSmdcat({"--filter", missing, file});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    // Only the beginning is compared, because the reason that follows comes from the system's
    // loader and its wording varies.
    EXPECT_EQ(none.err.rfind("smdcat: cannot load the filter: " + missing, 0), 0u) << none.err;

    // A real shared library that is no filter: the C math library.
    Dl_info where{};
    // Asks the loader which file holds cos, so no library path has to be written here. The cast
    // picks the double version, as std::cos is overloaded and has no single address. dladdr
    // returns 0 on failure, in which case dli_fname could not be used.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &where),
              0);
    const Outcome notFilter = runSmdcat({"--filter", where.dli_fname, file});
    EXPECT_EQ(notFilter.status, 2);
    EXPECT_EQ(notFilter.err, "smdcat: " + std::string(where.dli_fname) +
                                 ": no entry point VwGetRtns (not a filter library)\n");
}

// ---------------------------------------------------------------------------
// Names from the command line reach no terminal as controls

TEST(SmdcatTerminal, ControlsInFileNamesAreShownAsEscapes) {
    TempDir dir;
    // An OSC that retitles the terminal, a clear screen, a C1 CSI as a
    // character and as a lone byte, a line end.
    const std::string evil = "t\x1b]0;owned\x07\x1b[2J\xc2\x9b\x9b\n.smd";
    const std::string shown = dir / "t\\x1b]0;owned\\x07\\x1b[2J\\u009b\\x9b\\n.smd";
    // The record count is one too high so that there is a warning, and with it a message that has
    // to carry the file's name.
    const std::string file = dir.put(evil, numberedTable(2).recordCount(3));  // one is missing
    const std::string other = dir.put("other.smd", numberedTable(1));
    const std::string warning =
        "smdcat: " + shown + ": warning: the header declares 3 records, but the file holds 2\n";

    // A second file is given because the "==> name <==" titles are wanted, which are another place
    // where the name is printed.
    const Outcome table = runSmdcat({"--format", "table", file, other});
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.out, "==> " + shown + " <==\n       n\n--------\n       1\n       2\n\n==> " +
                             other + " <==\n       n\n--------\n       1\n");
    EXPECT_EQ(table.err, warning);

    const Outcome info = runSmdcat({"--info", "--format", "csv", "--no-header", file});
    // With --no-header the first field of the output is the file name, so the text up to the first
    // comma is the name as shown.
    EXPECT_EQ(info.out.substr(0, info.out.find(',') + 1), shown + ",");
    EXPECT_FALSE(holdsControls(info.out)) << info.out;
    EXPECT_EQ(info.err, warning);

    const Outcome missing = runSmdcat({file + ".gone"});
    EXPECT_EQ(missing.err, "smdcat: " + shown + ".gone: No such file or directory\n");
    // Names quoted inside messages too: a table named after the file.
    const Outcome twice = runSmdcat({"--sqlite", dir / "t.db", file, file});
    EXPECT_EQ(twice.status, 2);
    EXPECT_FALSE(holdsControls(twice.err)) << twice.err;
    // The same pair as files leads to one output path, and so to another message that names the
    // inputs.
    const Outcome csv = runSmdcat({"--format", "csv", "-o", dir / "out", file, file});
    EXPECT_FALSE(holdsControls(csv.err)) << csv.err;
}

}  // namespace
