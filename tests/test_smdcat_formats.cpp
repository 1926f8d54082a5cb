// SPDX-License-Identifier: MIT
// smdcat's output formats end to end: the built tool run on fixtures from
// our writer, its whole output compared for every format, the table format's
// escapes on a terminal, and the example tables (their generator, the demo,
// and CSV as the library's rows written by smdcat's value formatting).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "reader/smd_format.h"
#include "smdcat/formats/formats.h"
#include "smdcat/formats/sink.h"
#include "smdcat/formats/values.h"
#include "smdtable.h"
#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/tables.h"
#include "support/text_checks.h"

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

// ---------------------------------------------------------------------------
// Output formats

struct FormatCase {
    // The options without the input: each test copies them and adds the file name last. There must
    // be at least two, because args[1] labels a failure.
    std::vector<std::string> args;
    // The whole of standard output, compared byte for byte, so a change in padding or in a line
    // end fails as a changed value does.
    std::string expected;
};

// Runs one table through every format, then again with --no-header and --null for some of them.
// Every expected output is written out in full, and standard error must stay empty.
TEST(SmdcatFormats, EachFormatWritesTheWholeTable) {
    TempDir dir;
    SmdWriter w = smdtest::mixedTable();
    // A row of edge values: 45000 days after 1899-12-31 is 2023-03-16, 0.75 of a day is 18:00:00,
    // and the text holds a line break. Nulls stand at both ends, so the expected output shows how
    // an empty first and last field are written.
    w.record({Cell::null(), Cell::null(), Cell::date(45000), Cell::time(0.75),
              Cell::text("two\nlines"), Cell::null(), Cell::null()});
    const std::string file = dir.put("mixed.smd", w);
    // The same cells differ by format. A line break stays raw inside CSV quotes and becomes \n in
    // TSV, JSON and the table. A backslash is doubled in TSV and JSON but not in the table, so the
    // table's text cannot be turned back into the value. Table lines end at their last cell that
    // shows something, which is why the row ending in nulls is shorter unless --null fills it.
    const FormatCase cases[] = {
        {{"--format", "csv"},
         "name,qty,when,at,memo,odd,price\n"
         "Ann Lee,3,1900-01-01,12:00:00,plain,,2.5\n"
         "\"B, \"\"quoted\"\"\",-0.5,,,tab\there\\back,,1e-7\n"
         ",,2023-03-16,18:00:00,\"two\nlines\",,\n"},
        {{"--format", "csv", "--no-header", "--null", "NULL"},
         "Ann Lee,3,1900-01-01,12:00:00,plain,NULL,2.5\n"
         "\"B, \"\"quoted\"\"\",-0.5,NULL,NULL,tab\there\\back,NULL,1e-7\n"
         "NULL,NULL,2023-03-16,18:00:00,\"two\nlines\",NULL,NULL\n"},
        {{"--format", "tsv"},
         "name\tqty\twhen\tat\tmemo\todd\tprice\n"
         "Ann Lee\t3\t1900-01-01\t12:00:00\tplain\t\t2.5\n"
         "B, \"quoted\"\t-0.5\t\t\ttab\\there\\\\back\t\t1e-7\n"
         "\t\t2023-03-16\t18:00:00\ttwo\\nlines\t\t\n"},
        {{"--format", "json"},
         "[\n"
         "{\"name\":\"Ann Lee\",\"qty\":3,\"when\":\"1900-01-01\",\"at\":\"12:00:00\","
         "\"memo\":\"plain\",\"odd\":null,\"price\":2.5},\n"
         "{\"name\":\"B, \\\"quoted\\\"\",\"qty\":-0.5,\"when\":null,\"at\":null,"
         "\"memo\":\"tab\\there\\\\back\",\"odd\":null,\"price\":1e-7},\n"
         "{\"name\":null,\"qty\":null,\"when\":\"2023-03-16\",\"at\":\"18:00:00\","
         "\"memo\":\"two\\nlines\",\"odd\":null,\"price\":null}\n"
         "]\n"},
        {{"--format", "ndjson"},
         "{\"name\":\"Ann Lee\",\"qty\":3,\"when\":\"1900-01-01\",\"at\":\"12:00:00\","
         "\"memo\":\"plain\",\"odd\":null,\"price\":2.5}\n"
         "{\"name\":\"B, \\\"quoted\\\"\",\"qty\":-0.5,\"when\":null,\"at\":null,"
         "\"memo\":\"tab\\there\\\\back\",\"odd\":null,\"price\":1e-7}\n"
         "{\"name\":null,\"qty\":null,\"when\":\"2023-03-16\",\"at\":\"18:00:00\","
         "\"memo\":\"two\\nlines\",\"odd\":null,\"price\":null}\n"},
        {{"--format", "ndjson", "--no-header"},
         "[\"Ann Lee\",3,\"1900-01-01\",\"12:00:00\",\"plain\",null,2.5]\n"
         "[\"B, \\\"quoted\\\"\",-0.5,null,null,\"tab\\there\\\\back\",null,1e-7]\n"
         "[null,null,\"2023-03-16\",\"18:00:00\",\"two\\nlines\",null,null]\n"},
        // clang-format off
        {{"--format", "table"},
         "name               qty  when        at        memo                            odd     price\n"
         "------------  --------  ----------  --------  ------------------------------  ---  --------\n"
         "Ann Lee              3  1900-01-01  12:00:00  plain                                     2.5\n"
         "B, \"quoted\"       -0.5                        tab\\there\\back                           1e-7\n"
         "                        2023-03-16  18:00:00  two\\nlines\n"},
        {{"--format", "table", "--no-header", "--null", "-"},
         "Ann Lee              3  1900-01-01  12:00:00  plain                           -       2.5\n"
         "B, \"quoted\"       -0.5  -           -         tab\\there\\back                  -      1e-7\n"
         "-                    -  2023-03-16  18:00:00  two\\nlines                      -         -\n"},
        // clang-format on
    };
    for (const FormatCase& c : cases) {
        std::vector<std::string> args = c.args;
        // The options come first and the file last, on a copy, since the cases are const.
        args.push_back(file);
        const Outcome r = runSmdcat(args);
        // The label is only the format's name, which several cases share; the printed output tells
        // which of them failed.
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[1];
        EXPECT_EQ(r.out, c.expected) << c.args[1];
    }
}

// A null and every text that could read back as one (or as the end of the
// data) stay apart in CSV and TSV, with and without --null.
TEST(SmdcatFormats, CsvAndTsvKeepNullsApartFromTexts) {
    TempDir dir;
    const std::string file = dir.put("lookalikes.smd", smdtest::nullLookalikeTable());
    // Row one is a null beside 1, and row two is an empty text beside a null. CSV keeps them apart
    // with quotes: a bare field equal to the null text is a null, a quoted one is a value. TSV has
    // no quotes and relies on escapes: the text \N becomes \\N, while a null under --null \N stays
    // \N. Where the escaped text would itself equal the null text, its first byte is written in
    // octal: N is 116, so NULL becomes \116ULL, and a backslash is 134.
    const FormatCase cases[] = {
        {{"--format", "csv"},
         "t,n\n"
         ",1\n"
         "\"\",\n"
         "NULL,2\n"
         "\\N,\n"
         "\"\"\"\"\"\",\n"
         "\"\\.\",\n"
         "\"a\r\nb\tc\",\n"
         "\"say \"\"hi\"\"\",\n"
         "end\\,\n"},
        {{"--format", "csv", "--no-header", "--null", "NULL"},
         "NULL,1\n"
         "\"\",NULL\n"
         "\"NULL\",2\n"
         "\\N,NULL\n"
         "\"\"\"\"\"\",NULL\n"
         "\"\\.\",NULL\n"
         "\"a\r\nb\tc\",NULL\n"
         "\"say \"\"hi\"\"\",NULL\n"
         "end\\,NULL\n"},
        // A number that shows as the null text is quoted like a text.
        {{"--format", "csv", "--no-header", "--null", "1"},
         "1,\"1\"\n\"\",1\nNULL,2\n\\N,1\n\"\"\"\"\"\",1\n\"\\.\",1\n\"a\r\nb\tc\",1\n"
         "\"say \"\"hi\"\"\",1\nend\\,1\n"},
        // Without --null an empty text and a null are both empty: the text
        // format has no other way to write an empty text.
        {{"--format", "tsv"},
         "t\tn\n"
         "\t1\n"
         "\t\n"
         "NULL\t2\n"
         "\\\\N\t\n"
         "\"\"\t\n"
         "\\\\.\t\n"
         "a\\r\\nb\\tc\t\n"
         "say \"hi\"\t\n"
         "end\\\\\t\n"},
        {{"--format", "tsv", "--no-header", "--null", "\\N"},
         "\\N\t1\n"
         "\t\\N\n"
         "NULL\t2\n"
         "\\\\N\t\\N\n"
         "\"\"\t\\N\n"
         "\\\\.\t\\N\n"
         "a\\r\\nb\\tc\t\\N\n"
         "say \"hi\"\t\\N\n"
         "end\\\\\t\\N\n"},
        // A text that would escape to the null text has its first byte
        // written in octal.
        {{"--format", "tsv", "--no-header", "--null", "NULL"},
         "NULL\t1\n\tNULL\n\\116ULL\t2\n\\\\N\tNULL\n\"\"\tNULL\n\\\\.\tNULL\n"
         "a\\r\\nb\\tc\tNULL\nsay \"hi\"\tNULL\nend\\\\\tNULL\n"},
        {{"--format", "tsv", "--no-header", "--null", "\\\\N"},
         "\\\\N\t1\n\t\\\\N\nNULL\t2\n\\134N\t\\\\N\n\"\"\t\\\\N\n\\\\.\t\\\\N\n"
         "a\\r\\nb\\tc\t\\\\N\nsay \"hi\"\t\\\\N\nend\\\\\t\\\\N\n"},
    };
    for (const FormatCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(file);
        const Outcome r = runSmdcat(args);
        // Cases with more than three options end in the null text, which joins the format in the
        // label. It is taken from c.args, because args now ends in the file name.
        const std::string name = c.args[1] + " " + (c.args.size() > 3 ? c.args.back() : "");
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.out, c.expected) << name;
    }
    // A null text holding a separator, a quote or a line end would split or
    // join the fields: refused.
    const std::vector<std::string> refused[] = {
        {"--format", "csv", "--null", ","},
        {"--format", "csv", "--null", "\""},
        {"--format", "csv", "--null", "a\nb"},
        {"--null", "\r"},
        {"--format", "tsv", "--null", "\t"},
        {"--format", "tsv", "--null", "a\nb"},
        // Alone on a line (a null in a table of one column) it ends a COPY.
        {"--format", "csv", "--null", "\\."},
        {"--format", "tsv", "--null", "\\."},
    };
    // Taken by value, because the file name is added to each list.
    for (std::vector<std::string> args : refused) {
        args.push_back(file);
        const Outcome r = runSmdcat(args);
        // Status 2 is a refusal of the command line. With the file added last, the entry before it
        // is the null text under test.
        EXPECT_EQ(r.status, 2) << args[args.size() - 2];
        // Nothing may be written before the refusal, not even a header.
        EXPECT_EQ(r.out, "");
    }
}

// The CSV writer looks at a text a word at a time: a byte that needs quotes
// is found at every offset of every length around the word sizes, and a
// plain text of each length is copied whole.
TEST(SmdcatFormats, CsvTextsOfEveryShortLengthAreQuotedExactlyWhenNeeded) {
    // Returns what writeCsvText makes of one text, by way of a stream in memory. The null text is
    // NULL, which no text of this test equals, so quotes can only come from the bytes themselves.
    const auto written = [](std::string_view s) {
        char* data = nullptr;
        size_t size = 0;
        std::FILE* f = open_memstream(&data, &size);
        {
            // The inner block ends the OutputBuffer before the stream is closed, so that nothing
            // it still has to write to f comes after fclose.
            smdcat::OutputBuffer out(f);
            smdcat::detail::writeCsvText(out, s, "NULL");
        }
        // open_memstream sets data and size only on a flush or a close, so the string is built
        // after this line.
        std::fclose(f);
        std::string r(data, size);
        // The stream's memory belongs to the caller once it is closed. The string has its own copy
        // by now.
        std::free(data);
        return r;
    };
    // Lengths run from 1 to 25, one past three words of eight bytes, so a special byte falls in
    // whole words as well as in the bytes left over. Length 0 is left out: an empty text is
    // written as two quotes, not copied.
    for (size_t n = 1; n <= 25; ++n) {
        std::string plain;
        // At 25 bytes the last letter is y, so the plain text holds only lower-case letters and
        // needs no quotes.
        for (size_t i = 0; i < n; ++i) plain += static_cast<char>('a' + i);
        EXPECT_EQ(written(plain), plain);
        for (size_t at = 0; at < n; ++at) {
            for (const char special : {',', '"', '\r', '\n'}) {
                std::string s = plain;
                // The byte is replaced, not inserted, so the text keeps the length n under test.
                s[at] = special;
                // Only a quote is doubled; the other three bytes stand as they are inside the
                // quotes. For n = 3 and at = 1, a comma gives "a,c" and a quote gives "a""c", each
                // with its outer quotes.
                const std::string doubled = special == '"' ? "\"\"" : std::string(1, special);
                const std::string quoted =
                    "\"" + s.substr(0, at) + doubled + s.substr(at + 1) + "\"";
                // The byte is shown as a number, since a raw carriage return or line feed would
                // garble the message.
                EXPECT_EQ(written(s), quoted) << n << " " << at << " " << int{special};
            }
        }
    }
}

// A table with columns and no records must still parse in each format: a header alone in CSV, an
// empty array in JSON, and the names with their rule in the table view.
TEST(SmdcatFormats, EmptyTablesAreStillValidOutput) {
    TempDir dir;
    SmdWriter w;
    w.column("a", format::kTypeText, 4).column("b", format::kTypeNumber, 8);
    const std::string file = dir.put("empty.smd", w);  // ends at the data start: open gives -3
    EXPECT_EQ(runSmdcat({"--format", "csv", file}).out, "a,b\n");
    EXPECT_EQ(runSmdcat({"--format", "json", file}).out, "[]\n");
    // The keys are written with each row, so without rows there is nothing to write, not even a
    // line.
    EXPECT_EQ(runSmdcat({"--format", "ndjson", file}).out, "");
    const Outcome r = runSmdcat({"--format", "table", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The widths 4 and 8 come from the columns, as there are no values. The text column's name
    // stands at the left, the number column's at the right: 4 + 2 + 8 makes 14 characters.
    EXPECT_EQ(r.out, "a            b\n----  --------\n");
}

// Two keys of one name would make a reader of the JSON lose a value. The second x becomes x_2, and
// a column without a name takes its position counted from 1, here column_3.
TEST(SmdcatFormats, JsonKeysAreUniqueAndNamed) {
    TempDir dir;
    SmdWriter w;
    w.column("x", format::kTypeNumber, 8)
        .column("x", format::kTypeNumber, 8)
        .column("", format::kTypeNumber, 8);
    w.record({Cell::number(1), Cell::number(2), Cell::number(3)});
    EXPECT_EQ(runSmdcat({"--format", "ndjson", dir.put("dup.smd", w)}).out,
              "{\"x\":1,\"x_2\":2,\"column_3\":3}\n");
}

// In CSV each file brings its own header and nothing marks where the next begins. The table view
// puts a title above each table and a blank line between two tables, but none before the first.
TEST(SmdcatFormats, SeveralFilesFollowOneAnotherWithTitlesInTables) {
    TempDir dir;
    SmdWriter a, b;
    a.column("a", format::kTypeText, 3).record({Cell::text("x")});
    b.column("b", format::kTypeText, 3).record({Cell::text("y")});
    const std::string fa = dir.put("a.smd", a), fb = dir.put("b.smd", b);
    EXPECT_EQ(runSmdcat({"--format", "csv", fa, fb}).out, "a\nx\nb\ny\n");
    EXPECT_EQ(runSmdcat({"--format", "table", fa, fb}).out,
              "==> " + fa + " <==\na\n---\nx\n\n==> " + fb + " <==\nb\n---\ny\n");
}

TEST(SmdcatFormats, SeveralFilesInJsonAreOneDocumentKeyedByFileName) {
    TempDir dir;
    SmdWriter a, b;
    a.column("a", format::kTypeText, 3).record({Cell::text("x")}).record({Cell::text("y")});
    b.column("b", format::kTypeNumber, 8);
    const std::string fa = dir.put("a.smd", a), fb = dir.put("b.smd", b);
    // A name in the test's own directory where no file is made, so that opening it must fail.
    const std::string missing = (dir.path() / "missing.smd").string();

    // A file that cannot be opened has no key; the document stays whole.
    const Outcome r = runSmdcat({"--format", "json", fa, missing, fb});
    // One file that cannot be opened makes the status 1, although both others were written. Having
    // it in the middle also checks that no stray comma is left in its place.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "{\n\"" + fa + "\":[\n{\"a\":\"x\"},\n{\"a\":\"y\"}\n],\n\"" + fb + "\":[]\n}\n");
    // The two missing names differ, since the same name twice is refused with status 2. No key is
    // left, yet the object is still opened and closed.
    EXPECT_EQ(runSmdcat({"--format", "json", missing, missing + "2"}).out, "{\n}\n");
    // The schema's rows stand under the file names just as records do. With --no-header each is an
    // array, and the file without records still has a row for its column.
    EXPECT_EQ(runSmdcat({"--format", "json", "--schema", "--no-header", fa, fb}).out,
              "{\n\"" + fa + "\":[\n[1,\"a\",\"text\",3,3]\n],\n\"" + fb +
                  "\":[\n[1,\"b\",\"number\",8,8]\n]\n}\n");
    // NDJSON has no outer object and no file names, so the second file, which has no records, adds
    // nothing.
    EXPECT_EQ(runSmdcat({"--format", "ndjson", fa, fb}).out, "{\"a\":\"x\"}\n{\"a\":\"y\"}\n");

    // One name twice would be one key twice: refused before anything is written.
    const Outcome twice = runSmdcat({"--format", "json", fa, fb, fa});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.out, "");
    // The message has to name both ways out: separate files with -o, or a format that has no keys
    // by file name.
    EXPECT_NE(twice.err.find("-o DIR"), std::string::npos) << twice.err;
    EXPECT_NE(twice.err.find("--format ndjson"), std::string::npos) << twice.err;
    // The advice must hold: the same file twice is accepted in NDJSON.
    EXPECT_EQ(runSmdcat({"--format", "ndjson", fa, fa}).status, 0);
}

// --info: one row per file in every format, under the same keys; the rows
// of several files make one table in csv, tsv and the table view.
TEST(SmdcatFormats, InfoIsOneRowPerFileWithTheSameKeysInEveryFormat) {
    TempDir dir;
    const std::string fa = dir.put("a.smd", smdtest::mixedTable());
    const std::string fb = dir.put("b.smd", numberedTable(3));
    const std::string keys =
        "file,format,records_declared,records_present,fields,layout,data_start,file_size,"
        "code_page,code_page_source,filter_build,filter_file_id";
    const Outcome csv = runSmdcat({"--info", "--format", "csv", fa, fb});
    EXPECT_EQ(csv.status, 0);
    const std::vector<std::string> rows = smdtest::lines(csv.out);
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    EXPECT_EQ(rows[0], keys);
    // Only the start of the row is compared: the path and the 22 characters of ",Smart
    // DataBase,2,2,7,", which are the format, two records declared, two present and seven fields.
    // The later columns are not pinned down here.
    EXPECT_EQ(rows[1].substr(0, fa.size() + 22), fa + ",Smart DataBase,2,2,7,");
    EXPECT_EQ(rows[2].substr(0, fb.size() + 22), fb + ",Smart DataBase,3,3,1,");

    std::string tsvKeys = keys;
    // No key holds a comma, so swapping the separators gives exactly the TSV header.
    std::replace(tsvKeys.begin(), tsvKeys.end(), ',', '\t');
    // Three lines are one header and two rows; a header for each file would make four.
    EXPECT_EQ(smdtest::lines(runSmdcat({"--info", "--format", "tsv", fa, fb}).out).size(), 3u);
    EXPECT_EQ(smdtest::lines(runSmdcat({"--info", "--format", "tsv", fa}).out)[0], tsvKeys);
    const std::vector<std::string> table =
        smdtest::lines(runSmdcat({"--info", "--format", "table", fa, fb}).out);
    ASSERT_EQ(table.size(), 4u);  // names, rule, a row each, no titles
    EXPECT_EQ(table[0].substr(0, 4), "file");
    EXPECT_EQ(table[3].substr(0, fb.size()), fb);

    // JSON: counts as numbers, the keys of csv's header in its order.
    const std::string a = runSmdcat({"--info", "--format", "ndjson", fa}).out;
    std::string jsonKeys;
    // Collects the keys in order by looking for a quote followed by a colon. A text value ends in
    // a quote too, but a comma or a brace follows it, so it is passed over. In {"file": the
    // closing quote is at 6, the search back from 5 finds the opening one at 1, and the 4
    // characters from 2 are the key.
    for (size_t at = 0; (at = a.find("\":", at)) != std::string::npos; ++at) {
        const size_t open = a.rfind('"', at - 1);
        jsonKeys += (jsonKeys.empty() ? "" : ",") + a.substr(open + 1, at - open - 1);
    }
    EXPECT_EQ(jsonKeys, keys);
    EXPECT_NE(a.find("\"records_present\":2,"), std::string::npos) << a;
    const std::string b = runSmdcat({"--info", "--format", "ndjson", fb}).out;
    // The NDJSON of two files must be the two single outputs joined, so a and b can serve as the
    // parts of the JSON documents below.
    EXPECT_EQ(runSmdcat({"--info", "--format", "ndjson", fa, fb}).out, a + b);
    // The line in a already ends in a line feed, so the brackets go around it unchanged.
    EXPECT_EQ(runSmdcat({"--info", "--format", "json", fa}).out, "[\n" + a + "]\n");
    EXPECT_EQ(runSmdcat({"--info", "--format", "json", fa, fb}).out,
              "{\n\"" + fa + "\":[\n" + a + "],\n\"" + fb + "\":[\n" + b + "]\n}\n");
}

// ---------------------------------------------------------------------------
// The table format on a terminal

TEST(SmdcatTerminal, TableCellsShowC0DelAndC1ControlsAsEscapes) {
    TempDir dir;
    SmdWriter w;
    // The column's name holds a control as well, because headers reach the terminal just as cells
    // do.
    w.column("te\x9bxt", format::kTypeText, 30);
    w.record({Cell::text("a\x1b[2Jb")});  // ESC: a clear screen
    w.record({Cell::text("del\x7f end")});
    // The literal is split after \x9b because a hex escape takes every hex digit that follows and
    // would swallow the 31.
    w.record(
        {Cell::text("c1\x9b"
                    "31m \x85 \x9d")});          // latin1: CSI, NEL, OSC
    w.record({Cell::text("caf\xe9 \xa0nbsp")});  // not controls
    const std::string file = dir.put("cells.smd", w);
    const Outcome r = runSmdcat({"--format", "table", "--encoding", "latin1", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "te\\u009bxt\n"
              "------------------------------\n"
              "a\\x1b[2Jb\n"
              "del\\x7f end\n"
              "c1\\u009b31m \\u0085 \\u009d\n"
              "caf\u00e9 \u00a0nbsp\n");
    EXPECT_FALSE(holdsControls(r.out));
}

// A long value must not be cut when the output is no terminal, whether it is captured from
// standard output or written under -o.
TEST(SmdcatFormats, TablesIntoAFileShowWholeValues) {
    TempDir dir;
    SmdWriter w;
    w.column("note", format::kTypeText, 60).column("n", format::kTypeNumber, 8);
    const std::string note(55, 'x');
    w.record({Cell::text(note), Cell::number(7)});
    const std::string file = dir.put("long.smd", w);
    const std::string out = dir / "out";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--format", "table", file},
          std::vector<std::string>{"--format", "table", "-o", out, file}}) {
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Three arguments are the run to standard output. The other run names its file after the
        // input, with .txt in place of .smd.
        const std::string text = args.size() == 3 ? r.out : readFile(out + "/long.txt");
        // The 55 characters are padded to the column's 60, then come two blanks between the
        // columns and a 7 at the right of a field of 8: nine blanks before the digit.
        EXPECT_NE(text.find(note + std::string(5, ' ') + "         7\n"), std::string::npos)
            << text;
    }
}

// ---------------------------------------------------------------------------
// The examples

TEST(SmdcatExamples, TheGeneratorStillMakesTheCommittedFiles) {
    // Keeps the committed examples in step with their generator: it runs into a directory of its
    // own, and its files must equal those in the source tree byte for byte.
    TempDir dir;
    const Outcome gen = runProgram(SMD_MAKE_EXAMPLES_PATH, {dir.path().string()});
    ASSERT_EQ(gen.status, 0) << gen.err;
    const fs::path committed = fs::path(env("SMD_SOURCE_DIR")) / "examples";
    for (const char* name : {"customers.smd", "parts_fixed.smd"}) {
        const std::string made = readFile(dir.path() / name);
        // Two empty strings would compare equal, so the file just made must hold something for the
        // next check to mean anything.
        EXPECT_FALSE(made.empty()) << name;
        // Compared inside EXPECT_TRUE, as EXPECT_EQ would print the bytes of both binary files
        // when they differ.
        EXPECT_TRUE(made == readFile(committed / name))
            << name << " differs from the generator's output: run smd_make_examples examples";
    }
}

TEST(SmdcatExamples, TheDemoShowsTheCustomerTable) {
    const std::string file =
        (fs::path(env("SMD_SOURCE_DIR")) / "examples" / "customers.smd").string();
    // No --encoding is given, yet the accented names must come out as UTF-8. The padding counts
    // characters, not bytes: Jürgen Müller is 13 characters in 15 bytes and gets 13 blanks, which
    // puts the next column at 24 + 2.
    const Outcome r = runSmdcat({"--format", "table", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // clang-format off
    EXPECT_EQ(r.out,
              "      id  name                      city                   balance  joined      call_at   note\n"
              "--------  ------------------------  ----------------  ------------  ----------  --------  ----------------------------------------\n"
              "       1  Ada Lovelace              London                  1250.5  1998-03-14  09:30:00  prefers mail\n"
              "       2  Jürgen Müller             München                 -42.25  2001-11-02  14:05:30\n"
              "       3  Françoise Café                                         0  1987-06-30            says \"hi\", often\n"
              "       4  Grace Hopper              Arlington                                   23:59:59\n"
              "       5  Straßenbahn AG            Zürich                   1e+21  2024-02-29  00:00:00  balance    in exponent form\n"
              "       6  Tiny Amounts Ltd          Oslo                  0.000001  1900-01-01  12:00:00  line one\\nline two\n"
              "       7\n");
    // clang-format on
}

// smdcat's CSV is the library's rows written by smdcat's own value formatting:
// the tool adds nothing to what the library reads and leaves nothing out.
std::string csvOf(const std::string& path, bool raw) {
    smdtable* t = nullptr;
    EXPECT_EQ(smdtable_open(path.c_str(), nullptr, &t), SMDTABLE_OK) << smdtable_errmsg(t);
    // Quotes a text under the rules the tests above expect of smdcat: when it is empty, when it is
    // \. alone, or when it holds a comma, a quote or a line end. The rules are written again here,
    // so a change to smdcat's quoting has to be made in both places.
    auto field = [](std::string_view s) {
        if (!s.empty() && s != "\\." && s.find_first_of(",\"\r\n") == std::string_view::npos)
            return std::string(s);
        std::string q = "\"";
        for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string out;
    const int n = smdtable_column_count(t);
    // Column names go through the same quoting as text cells.
    for (int i = 0; i < n; ++i) out += (i > 0 ? "," : "") + field(smdtable_column(t, i)->name);
    out += "\n";
    while (smdtable_next(t) == SMDTABLE_ROW) {
        for (int i = 0; i < n; ++i) {
            // The comma comes before the cell is looked at, so a null still takes up its field.
            // Nothing is added for it, while an empty text adds two quotes.
            if (i > 0) out += ",";
            if (smdtable_cell_type(t, i) == SMDTABLE_CELL_TEXT) {
                out += field(smdtable_cell_text(t, i, nullptr));
            } else if (const unsigned char* bytes = smdtable_cell_raw(t, i)) {
                // The full name is needed: Cell alone is the fixture writer's type in this file.
                smdcat::Cell c;
                std::memcpy(c.raw.data(), bytes, 8);
                char buf[smdcat::values::kMaxValueChars];
                smdcat::values::RawText how;
                // The return value is the number of characters put in buf, which is what append
                // takes. The cast relies on the library's column kinds having the same numbers as
                // smdcat's; if either enumeration changes, values would be formatted as the wrong
                // kind.
                out.append(buf, smdcat::values::formatRawCell(
                                    c, static_cast<smdcat::ColumnKind>(smdtable_column(t, i)->kind),
                                    smdtable_info(t)->date_origin, raw, buf, &how));
            }
        }
        out += "\n";
    }
    smdtable_close(t);
    return out;
}

// Runs both committed examples and two fixtures, so that fixes in one path alone, the library's or
// the tool's, show up as a difference.
TEST(SmdcatExamples, TheCsvIsTheLibrarysRowsAsSmdcatWritesValues) {
    TempDir dir;
    const std::string examples = env("SMD_SOURCE_DIR") + "/examples/";
    for (const std::string& path :
         {examples + "customers.smd", examples + "parts_fixed.smd",
          dir.put("mixed.smd", smdtest::mixedTable()), dir.put("numbers.smd", numberedTable(40))}) {
        const Outcome csv = runSmdcat({"--format", "csv", path});
        // Stops here when the tool itself fails, with its message, rather than going on to compare
        // an incomplete output.
        ASSERT_EQ(csv.status, 0) << csv.err;
        EXPECT_EQ(csvOf(path, false), csv.out) << path;
        // The same comparison with --raw, where csvOf passes the flag on to formatRawCell. Text
        // cells do not depend on it there.
        EXPECT_EQ(csvOf(path, true), runSmdcat({"--format", "csv", "--raw", path}).out) << path;
    }
}

}  // namespace
