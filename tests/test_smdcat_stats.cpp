// SPDX-License-Identifier: MIT
// --stats: the counts of each column, through the CSV sink so that every
// field can be compared as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "smdcat/formats/column_stats.h"
#include "smdcat/formats/formats.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;

std::string statsCsv(const Kept& k, const std::string& codePage) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    {
        smdcat::OutputBuffer out(f);
        smdcat::FormatOptions options;
        const auto csv = smdcat::makeSink(smdcat::Format::Csv, out, options);
        auto sink = smdcat::makeStatsSink(*csv, codePage);
        feed(*sink, k);
        csv->finish(true);
    }
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

TEST(ColumnStats, CountsEachKindAndLeavesOutWhatDoesNotApply) {
    Kept k;
    k.columns = {col("name", ColumnKind::Text), col("amount", ColumnKind::Number),
                 col("day", ColumnKind::Date), col("at", ColumnKind::Time),
                 col("none", ColumnKind::None)};
    k.columns[0].width = 12;
    k.rows = {
        {txt("Ann"), num(2), num(1), num(0.5), kNull},
        {txt(""), num(2.5), num(-1e9), num(1.5), kNull},
        {txt("M\xC3\xBCnchen"), num(kNaN), num(45000), kNull, kNull},
        {kNull, num(-7), kNull, num(0.25), kNull},
        {txt("x"), num(-0.0), num(2), num(0), kNull},
    };
    // -0 is no whole number (a BIGINT would lose its sign), NaN has no
    // place between min and max, and an invalid date or time neither.
    EXPECT_EQ(statsCsv(k, "cp850 (guess)"),
              "column,kind,values,nulls,empty_texts,min,max,longest_text,declared_width,"
              "whole_numbers,whole_share,invalid_dates_times,code_page\n"
              "name,text,4,1,1,,,7,12,,,,cp850 (guess)\n"
              "amount,number,5,0,,-7,2.5,,0,2,0.4,,\n"
              "day,date,4,1,,1900-01-01,2023-03-16,,0,,,1,\n"
              "at,time,4,1,,00:00:00,12:00:00,,0,,,1,\n"
              "none,none,0,5,,,,,0,,,,\n");
}

}  // namespace

namespace {

// smdcat --stats: a table per file in the chosen format, the guess of
// --encoding auto named, --limit applied, refused where it has no place.
TEST(ColumnStats, SmdcatWritesThemInTheChosenFormat) {
    if (env("SMDCAT_PATH").empty()) GTEST_SKIP() << "SMDCAT_PATH is not set (run through ctest)";
    TempDir dir;
    const std::string file = dir.put("n.smd", numbered(1, 5));
    const Outcome csv = runSmdcat({"--stats", "--format", "csv", file});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "column,kind,values,nulls,empty_texts,min,max,longest_text,declared_width,"
              "whole_numbers,whole_share,invalid_dates_times,code_page\n"
              "n,number,5,0,,1,5,,8,5,1,,\n"
              "s,text,5,0,0,,,2,8,,,,cp437\n");
    const Outcome limited =
        runSmdcat({"--stats", "--format", "ndjson", "--limit", "2", "--encoding", "auto", file});
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_NE(limited.out.find("\"column\":\"n\",\"kind\":\"number\",\"values\":2,"),
              std::string::npos)
        << limited.out;
    EXPECT_NE(limited.out.find("\"code_page\":\"cp437 (guess)\"}"), std::string::npos)
        << limited.out;
    for (const std::vector<std::string>& refused :
         std::vector<std::vector<std::string>>{{"--stats", "--info", file},
                                               {"--stats", "--format", "sql", file},
                                               {"--stats", "--sqlite", dir / "x.db", file}}) {
        EXPECT_EQ(runSmdcat(refused).status, 2) << refused[1];
    }
}

}  // namespace
