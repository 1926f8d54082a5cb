// SPDX-License-Identifier: MIT
// The library's face: exactly the smdtable_* names of its header exported,
// its soname and dependencies, the C layout of its records, a C caller, and
// the filter found beside the library wherever the two are installed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/programs.h"
#include "support/smd_writer.h"
#include "table_test_support.h"

extern "C" {
// These six return the size of each public record as the C side compiles it, for comparison with
// sizeof in this C++ file.
size_t smd_c_sizeof_table_pos(void);
size_t smd_c_sizeof_table_options(void);
size_t smd_c_sizeof_table_date(void);
size_t smd_c_sizeof_table_time(void);
size_t smd_c_sizeof_table_column(void);
size_t smd_c_sizeof_table_info(void);
// Returns the number of rows and leaves the sum of the numeric cells in *sum. When the table
// cannot be opened it returns -1 and *sum holds the library's result code instead.
long smd_c_count_rows(const char* path, double* sum);
}

namespace {

namespace fs = std::filesystem;
using namespace smdtabletest;
using smdtest::env;
using smdtest::TempDir;

// Runs the command through the shell and returns its standard output. A command that cannot be
// started gives an empty string, and the exit status is ignored, so callers must notice missing
// output themselves.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    return out;
}

std::set<std::string> declaredNames() {
    std::ifstream in(env("SMD_SOURCE_DIR") + "/include/smdtable.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    std::set<std::string> names;
    // Between SMDTABLE_API and the name, neither a semicolon nor an opening parenthesis may occur,
    // so a match cannot run on into the next declaration. The name must stand right before the
    // parenthesis, which passes over a return type such as smdtable_column_info. Line breaks are
    // allowed in between.
    const std::regex declaration(R"(SMDTABLE_API[^;(]*\b(smdtable_\w+)\s*\()");
    // The iterator keeps pointers into header and declaration, so both must be named objects that
    // outlive the loop.
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

TEST(TableInterface, ExportsExactlyTheFunctionsOfItsHeader) {
    const std::string lib = env("SMD_TABLE_PATH");
    ASSERT_FALSE(lib.empty());
    std::set<std::string> exported;
    // Each line of nm is an address, a type letter and a name; symbols merely imported are left
    // out. The letter T marks a global symbol in the code section, so exported data would fail the
    // check below.
    std::istringstream lines(commandOutput("nm -D --defined-only '" + lib + "'"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string address, type, name;
        words >> address >> type >> name;
        EXPECT_EQ(type, "T") << name;
        exported.insert(name);
    }
    const std::set<std::string> declared = declaredNames();
    // Guards the comparison: if the pattern stopped matching the header, a nearly empty set would
    // show up here.
    EXPECT_GT(declared.size(), 20u);
    EXPECT_EQ(exported, declared);
}

TEST(TableInterface, SonameAndDependencies) {
    const std::string dynamic = commandOutput("readelf -d '" + env("SMD_TABLE_PATH") + "'");
    EXPECT_NE(dynamic.find("Library soname: [libsmdtable.so.1]"), std::string::npos) << dynamic;
    EXPECT_EQ(fs::path(env("SMD_TABLE_PATH")).filename(), "libsmdtable.so.1.0.0");
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    for (auto it = std::sregex_iterator(dynamic.begin(), dynamic.end(), needed);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        bool allowed = false;
        for (const char* prefix : {"libc.so", "libstdc++.so", "libm.so", "libgcc_s.so", "libdl.so",
                                   "ld-linux", "libasan", "libubsan", "libclang_rt"}) {
            // rfind with position 0 tests for a prefix, so the version after ".so" does not
            // matter. The sanitizer runtimes are in the list for builds that link them.
            allowed = allowed || name.rfind(prefix, 0) == 0;
        }
        EXPECT_TRUE(allowed) << "unexpected dependency " << name;
    }
}

TEST(TableInterface, ACallerInCSeesTheSameLayoutAndRows) {
    EXPECT_EQ(smd_c_sizeof_table_pos(), sizeof(smdtable_pos));
    EXPECT_EQ(smd_c_sizeof_table_options(), sizeof(smdtable_options));
    EXPECT_EQ(smd_c_sizeof_table_date(), sizeof(smdtable_date));
    EXPECT_EQ(smd_c_sizeof_table_time(), sizeof(smdtable_time));
    EXPECT_EQ(smd_c_sizeof_table_column(), sizeof(smdtable_column_info));
    EXPECT_EQ(smd_c_sizeof_table_info(), sizeof(smdtable_file_info));
    double sum = 0;
    EXPECT_EQ(smd_c_count_rows((env("SMD_SOURCE_DIR") + "/examples/parts_fixed.smd").c_str(), &sum),
              4);
    // Seven numbers from four rows, 1747.89 in total. The comparison allows a few units in the
    // last place, since the order of additions affects the rounding.
    EXPECT_DOUBLE_EQ(sum, 500 + 0.12 + 1200 + 0.03 + 24 + 3.75 + 19.99);
    EXPECT_EQ(smd_c_count_rows("/nonexistent.smd", &sum), -1);
    EXPECT_EQ(sum, SMDTABLE_CANTOPEN);
}

// Opens path through a copy of the library loaded from dir; the result and
// the filter it loaded (or its message).
std::pair<int, std::string> openThroughCopy(const fs::path& dir, const std::string& path) {
    void* lib = dlopen((dir / "libsmdtable.so.1").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return {-1, dlerror()};
    // The functions are looked up in this copy's handle, because calling them by name would reach
    // the library the test itself is linked with.
    auto open = reinterpret_cast<decltype(&smdtable_open)>(dlsym(lib, "smdtable_open"));
    auto info = reinterpret_cast<decltype(&smdtable_info)>(dlsym(lib, "smdtable_info"));
    auto errmsg = reinterpret_cast<decltype(&smdtable_errmsg)>(dlsym(lib, "smdtable_errmsg"));
    auto close = reinterpret_cast<decltype(&smdtable_close)>(dlsym(lib, "smdtable_close"));
    smdtable* t = nullptr;
    const int rc = open(path.c_str(), nullptr, &t);
    // The text is copied into a string while the table is open, since the pointer comes from the
    // handle. The table is then closed before dlclose, which may unmap the code of close itself.
    const std::string said = rc == SMDTABLE_OK ? info(t)->filter_path : errmsg(t);
    close(t);
    dlclose(lib);
    return {rc, said};
}

TEST(TableInterface, TheFilterIsTakenFromTheLibrarysOwnDirectory) {
    TempDir dir;
    const std::string table = dir.put("t.smd", smdtest::SmdWriter().column("a", kText, 4));
    const fs::path lib = dir.path() / "prefix" / "lib", lonely = dir.path() / "lonely";
    fs::create_directories(lib);
    fs::create_directories(lonely);
    fs::copy_file(env("SMD_TABLE_PATH"), lib / "libsmdtable.so.1");
    // A link, not a copy: the filter's own exported data must not be loaded twice.
    fs::create_symlink(env("SMD_FILTER_PATH"), lib / "libsmdfilter.so");
    fs::copy_file(env("SMD_TABLE_PATH"), lonely / "libsmdtable.so.1");

    // The reported path is that of the link in the library's directory, not of the file it points
    // to.
    EXPECT_EQ(openThroughCopy(lib, table),
              std::make_pair(int{SMDTABLE_OK}, (lib / "libsmdfilter.so").string()));
    // Here no filter lies beside the library, and the message must name the path where it was
    // expected.
    const auto [rc, message] = openThroughCopy(lonely, table);
    EXPECT_EQ(rc, SMDTABLE_FILTER);
    EXPECT_NE(message.find((lonely / "libsmdfilter.so").string()), std::string::npos) << message;
}

}  // namespace
