// SPDX-License-Identifier: MIT
// smdcat on a terminal: the table fits the terminal's width, counted in
// display cells, and a table goes through the pager. smdcat runs on a
// pseudo-terminal of a chosen size here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "reader/smd_format.h"
#include "smdcat/terminal/terminal.h"
#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/terminal_run.h"

namespace {

namespace format = smd::format;
using smdtest::Cell;
using smdtest::Outcome;
using smdtest::SmdWriter;
using smdtest::TempDir;

using smdtest::Environment;
using smdtest::onTerminal;

std::vector<std::string> linesOf(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t widestLine(const std::string& s) {
    size_t widest = 0;
    for (const std::string& line : linesOf(s)) {
        widest = std::max(widest, smdcat::terminal::displayWidth(line));
    }
    return widest;
}

// Two long text columns and a number between them.
SmdWriter peopleTable() {
    SmdWriter w;
    w.column("name", format::kTypeText, 30)
        .column("balance", format::kTypeNumber, 10)
        .column("city", format::kTypeText, 30);
    w.record(
        {Cell::text("Ada Lovelace, Countess of Love"), Cell::number(1250.5), Cell::text("London")});
    w.record({Cell::text("Grace Hopper"), Cell::number(123456789012), Cell::text("Arlington")});
    return w;
}

TEST(SmdcatTerminalView, ColumnsWiderThanTheirShareAreCut) {
    TempDir dir;
    const std::string file = dir.put("people.smd", peopleTable());
    // 40 columns: the number keeps its 10 cells, the texts share the rest;
    // a number wider than its cell is not cut to a part of itself.
    const Outcome r = onTerminal(40, {"--no-pager", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "name              balance  city\n"
              "-------------  ----------  -------------\n"
              "Ada Lovelace…      1250.5  London\n"
              "Grace Hopper            …  Arlington\n");
    // COLUMNS, when valid, is taken over the window's size.
    const Outcome narrow = onTerminal(80, {"--no-pager", file}, {{"COLUMNS", "30"}});
    EXPECT_LE(widestLine(narrow.out), 30u) << narrow.out;
    EXPECT_EQ(onTerminal(40, {"--no-pager", file}, {{"COLUMNS", "30x"}}).out, r.out);
}

TEST(SmdcatTerminalView, TheExampleFitsEightyColumns) {
    const std::string file = smdtest::env("SMD_SOURCE_DIR") + "/examples/customers.smd";
    EXPECT_GT(widestLine(onTerminal(80, {"--no-pager", "--wide", file}).out), 80u);
    const Outcome r = onTerminal(80, {"--no-pager", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_LE(widestLine(r.out), 80u) << r.out;
}

TEST(SmdcatTerminalView, WideAndFilesKeepTheColumnsWhole) {
    TempDir dir;
    const std::string file = dir.put("people.smd", peopleTable());
    const Outcome toFile = smdtest::runSmdcat({"--format", "table", file});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_GT(widestLine(toFile.out), 40u);
    EXPECT_NE(toFile.out.find("Ada Lovelace, Countess of Love"), std::string::npos) << toFile.out;
    EXPECT_NE(toFile.out.find("123456789012"), std::string::npos) << toFile.out;
    EXPECT_EQ(onTerminal(40, {"--no-pager", "--wide", file}).out, toFile.out);
}

TEST(SmdcatTerminalView, ColumnsThatDoNotFitAtAllAreLeftOut) {
    TempDir dir;
    SmdWriter w;
    std::vector<Cell> cells;
    for (int i = 0; i < 20; ++i) {
        w.column("column" + std::to_string(i), format::kTypeText, 12);
        cells.push_back(Cell::text("value " + std::to_string(i)));
    }
    w.record(cells);
    const Outcome r = onTerminal(40, {"--no-pager", dir.put("many.smd", w)});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Six columns of the twenty fit, cut to four or five cells.
    EXPECT_EQ(lines[0], "colu…  colu…  colu…  col…  col…  col…  …");
    EXPECT_EQ(lines[2], "valu…  valu…  valu…  val…  val…  val…  …");
    for (const std::string& line : lines) {
        EXPECT_LE(smdcat::terminal::displayWidth(line), 40u) << line;
        EXPECT_TRUE(line.ends_with("  …")) << line;
    }
    // A terminal too narrow for a cell and the mark shows the first column alone.
    for (const char* columns : {"1", "3", "4"}) {
        const Outcome tiny =
            onTerminal(40, {"--no-pager", dir / "many.smd"}, {{"COLUMNS", columns}});
        EXPECT_LE(widestLine(tiny.out), std::stoul(columns)) << columns << "\n" << tiny.out;
    }
}

TEST(SmdcatTerminalView, WidthsCountDisplayCells) {
    TempDir dir;
    SmdWriter w;
    w.column("text", format::kTypeText, 21).column("n", format::kTypeNumber, 3);
    const std::string cut = "日本語テキスト";              // 14 cells
    const std::string overhang = "ab日本語";               // 8 cells: a wide character over cell 6
    const std::string combined = "e\u0301e\u0301e\u0301";  // 3 cells, 6 code points
    const std::string fits = "日本語";                     // 6 cells
    for (const std::string& text : {cut, overhang, combined, fits}) {
        w.record({Cell::text(text), Cell::number(1)});
    }
    const std::string file = dir.put("cells.smd", w);
    // 11 columns: the number keeps 3 cells, the text gets 6.
    EXPECT_EQ(onTerminal(11, {"--no-pager", "--encoding", "UTF-8", file}).out,
              "text      n\n"
              "------  ---\n"
              "日本…     1\n"
              "ab日…     1\n"
              "e\u0301e\u0301e\u0301       1\n"
              "日本語    1\n");
    // Whole, the column is 21 cells wide.
    const std::vector<std::string> wide =
        linesOf(onTerminal(11, {"--no-pager", "--wide", "--encoding", "UTF-8", file}).out);
    ASSERT_EQ(wide.size(), 6u);
    EXPECT_EQ(wide[2], cut + std::string(11, ' ') + "1");
    EXPECT_EQ(wide[4], combined + std::string(22, ' ') + "1");
}

// A pager that records what it read, and LESS, into a file.
std::string recordingPager(const TempDir& dir) {
    const std::string script = dir / "pager.sh";
    smdtest::writeFile(script, "#!/bin/sh\ncat > \"$0.got\"\necho \"LESS=$LESS\" >> \"$0.got\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

TEST(SmdcatTerminalView, TheTableGoesThroughThePagerAndMessagesDoNot) {
    TempDir dir;
    SmdWriter w = peopleTable();
    w.recordCount(3);  // one record more than the file holds: a warning, status 1
    const std::string file = dir.put("short.smd", w);
    const std::string pager = recordingPager(dir);
    const std::string got = pager + ".got";
    const std::string table = onTerminal(40, {"--no-pager", file}).out;

    Outcome r = onTerminal(40, {file}, {{"PAGER", pager}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("warning"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Grace"), std::string::npos) << r.out;
    const std::string warning = r.out;
    ASSERT_NE(table.find(warning), std::string::npos);
    std::string paged = table;
    paged.erase(paged.find(warning), warning.size());
    EXPECT_EQ(smdtest::readFile(got), paged + "LESS=FRSX\n");

    // A LESS of the user's own is kept; a command line goes through the shell.
    r = onTerminal(40, {file}, {{"PAGER", pager + " --flag"}, {"LESS", "-R"}});
    EXPECT_EQ(r.out, warning);
    EXPECT_TRUE(smdtest::readFile(got).ends_with("LESS=-R\n"));

    std::filesystem::remove(got);
    for (const Environment& direct :
         {Environment{{"PAGER", pager}}, Environment{{"PAGER", ""}}, Environment{{"PAGER", "cat"}},
          Environment{{"PAGER", dir / "missing"}}}) {
        const std::vector<std::string> args = direct[0].second == pager
                                                  ? std::vector<std::string>{"--no-pager", file}
                                                  : std::vector<std::string>{file};
        r = onTerminal(40, args, direct);
        EXPECT_EQ(r.status, 1) << direct[0].second;
        EXPECT_EQ(r.out, table) << direct[0].second;
    }
    // Not a terminal: no pager.
    setenv("PAGER", pager.c_str(), 1);
    r = smdtest::runSmdcat({"--format", "table", file});
    unsetenv("PAGER");
    EXPECT_NE(r.out.find("Grace"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(got));
    // Into a database only messages reach the terminal: no pager either.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--postgres", "host=127.0.0.1 port=1", file},
          std::vector<std::string>{"--sqlite", dir / "d.db", file}}) {
        r = onTerminal(40, args, {{"PAGER", pager}});
        // 1: the server is not there; 2: a build without PostgreSQL refuses --postgres.
        EXPECT_NE(r.status, 0) << args[0];
        EXPECT_FALSE(std::filesystem::exists(got)) << args[0];
    }
}

TEST(SmdcatTerminalView, APagerQuitEarlyEndsTheOutputQuietly) {
    TempDir dir;
    SmdWriter w;
    w.column("text", format::kTypeText, 60);
    for (int i = 0; i < 20000; ++i)
        w.record({Cell::text("a line of a long table " + std::to_string(i))});
    const Outcome r = onTerminal(80, {dir.put("long.smd", w)}, {{"PAGER", "true"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

}  // namespace
