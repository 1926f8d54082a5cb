// SPDX-License-Identifier: MIT
// Encoding "auto": the code page guessed from the table's text, and text
// read in a single-byte code page that is UTF-8 in fact.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/recording_host.h"
#include "support/smd_writer.h"
#include "table_test_support.h"

namespace {

using namespace smdtabletest;
using smdtest::Cell;
using smdtest::HostOp;
using smdtest::MemoryFile;
using smdtest::SmdWriter;
using smdtest::TempDir;

// UTF-8 text in another encoding; every character must have a form there.
std::string encoded(const std::string& utf8, const char* encoding) {
    iconv_t cd = iconv_open(encoding, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
    std::string out(4 * utf8.size() + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* o = out.data();
    size_t inLeft = utf8.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<size_t>(-1))
        << encoding << ": " << utf8;
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// A table of one text column named after the first text, one record for each
// of the others, all in the encoding.
std::vector<uint8_t> textTable(const std::vector<std::string>& utf8, const char* encoding) {
    SmdWriter w;
    w.column(encoded(utf8.front(), encoding), kText, 60);
    for (size_t i = 1; i < utf8.size(); ++i) w.record({Cell::text(encoded(utf8[i], encoding))});
    return w.build();
}

// The column name and every cell as read.
std::vector<std::string> readAll(smdtable* t) {
    std::vector<std::string> out{smdtable_column(t, 0)->name};
    while (smdtable_next(t) == SMDTABLE_ROW) out.emplace_back(smdtable_cell_text(t, 0, nullptr));
    return out;
}

const std::vector<std::string> kWestern = {
    "Straße", "Jürgen Müller", "Crème brûlée", "Château Noël", "Señor Muñoz", "GRÖSSE", "Zürich",
};
const std::vector<std::string> kNordic = {"Gade", "Søren Ørsted", "København", "Ærø", "Ålborg"};
const std::vector<std::string> kWindows = {"Preis", "12 € netto", "l’été", "„Grüße“", "Œuvre"};
const std::vector<std::string> kRussian = {
    "Фамилия", "Иванов Иван Иванович", "Москва", "улица Ленина", "ЗАКАЗ", "Санкт-Петербург",
};
// Tables drawn with the DOS graphics beside a few accented names: lines of
// box drawing are as much a DOS file's text as its letters are.
const std::vector<std::string> kDosDrawing = {
    "Notiz",          "╔══╦═╗│║└─┘┼", "Jürgen Müller", "Zürich",
    "Françoise Café", "┌────────┐",   "└────────┘",
};
const std::vector<std::string> kDosFrame = {"Frame", "╔════════════╗", "║ Menu       ║",
                                            "╚════════════╝"};
const std::vector<std::string> kMixed = {"名前", "Müller", "Иванов", "東京", "naïve"};

TEST(TableCodePageGuess, AutoTakesUtf8AsUtf8AndGuessesAPlausibleCodePageThatReadsExactly) {
    struct Case {
        const char* encoding;  // what the table is written in
        std::vector<std::string> text;
        std::set<std::string> plausible;  // what auto may choose: each reads the text exactly
    };
    const Case cases[] = {
        {"UTF-8", kMixed, {"UTF-8"}},
        {"UTF-8", kWestern, {"UTF-8"}},
        {"CP437", kWestern, {"cp437", "cp850"}},
        {"CP850", kWestern, {"cp437", "cp850"}},
        {"CP437", kDosDrawing, {"cp437"}},
        {"CP437", kDosFrame, {"cp437", "cp850"}},
        {"CP850", kNordic, {"cp850"}},
        {"CP1252", kWestern, {"cp1252"}},
        {"CP1252", kWindows, {"cp1252"}},
        {"ISO-8859-1", kNordic, {"cp1252"}},
        {"CP866", kRussian, {"cp866"}},
        {"CP1251", kRussian, {"cp1251"}},
        {"ASCII", {"Name", "Smith", "Jones"}, {"cp437"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding + (" " + c.text[1]));
        TempDir dir;
        const smdtable_options o = optionsWith("auto");
        int rc = -1;
        TablePtr t = openTable(dir.put("t.smd", textTable(c.text, c.encoding)), &o, &rc);
        ASSERT_EQ(rc, SMDTABLE_OK) << smdtable_errmsg(t.get());
        EXPECT_TRUE(c.plausible.count(smdtable_encoding(t.get())) == 1)
            << smdtable_encoding(t.get());
        EXPECT_EQ(smdtable_encoding_detected(t.get()), 1);
        // The guess read the records; the reading still starts at the first.
        EXPECT_EQ(readAll(t.get()), c.text);
    }
}

TEST(TableCodePageGuess, TheGuessLooksAtTheBeginningOnlyAndTheReadingStillGetsEveryRow) {
    // More than 1 MiB of plain ASCII, then one UTF-8 text: the sample ends
    // before it, so the guess is the default; reading it shows it as UTF-8 in
    // disguise.
    SmdWriter w;
    w.column("t", kText, 1000);
    const int asciiRows = 1100;
    for (int i = 0; i < asciiRows; ++i) w.record({Cell::text(std::string(1000, 'a' + i % 26))});
    w.record({Cell::text("Müller")});
    TempDir dir;
    const smdtable_options o = optionsWith("AUTO");
    TablePtr t = openTable(dir.put("t.smd", w), &o);
    ASSERT_STREQ(smdtable_encoding(t.get()), "cp437");
    EXPECT_EQ(smdtable_text_looks_utf8(t.get()), 0);
    int64_t rows = 0;
    std::string last;
    while (smdtable_next(t.get()) == SMDTABLE_ROW) {
        EXPECT_EQ(smdtable_row_index(t.get()), rows);
        last = smdtable_cell_text(t.get(), 0, nullptr);
        ++rows;
    }
    EXPECT_EQ(rows, asciiRows + 1);
    EXPECT_EQ(last, "M├╝ller");
    EXPECT_EQ(smdtable_warning_count(t.get()), 0);
    EXPECT_EQ(smdtable_text_looks_utf8(t.get()), 1);
}

TEST(TableCodePageGuess, TextReadInACodePageSaysWhenItIsUtf8InFact) {
    struct Case {
        const char* written;  // the table's encoding
        std::vector<std::string> text;
        const char* readAs;  // the options' encoding
        int looksUtf8;
    };
    const Case cases[] = {
        {"UTF-8", kMixed, nullptr, 1},
        {"UTF-8", kRussian, "cp1251", 1},
        {"UTF-8", kWestern, "latin1", 1},
        {"CP437", kWestern, nullptr, 0},
        {"ASCII", {"Name", "Smith"}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written + (" " + c.text[1]));
        TempDir dir;
        const smdtable_options o = optionsWith(c.readAs);
        TablePtr t = openTable(dir.put("t.smd", textTable(c.text, c.written)), &o);
        EXPECT_STREQ(smdtable_encoding(t.get()), c.readAs != nullptr ? c.readAs : "cp437");
        EXPECT_EQ(smdtable_encoding_detected(t.get()), 0);
        readAll(t.get());
        EXPECT_EQ(smdtable_text_looks_utf8(t.get()), c.looksUtf8);
    }
    // UTF-8 in a column name alone is enough, before any row is read.
    TempDir dir;
    TablePtr t = openTable(dir.put("t.smd", textTable({"Größe"}, "UTF-8")));
    EXPECT_EQ(smdtable_text_looks_utf8(t.get()), 1);
}

TEST(TableCodePageGuess, AutoPassesTheOptionsCheckAndFailedOrMissingHandlesAnswerQuietly) {
    smdtable_options o = optionsWith("auto");
    smdtable* checked = nullptr;
    EXPECT_EQ(smdtable_check_options(&o, &checked), SMDTABLE_OK);
    EXPECT_EQ(smdtable_encoding(checked), nullptr);
    smdtable_close(checked);

    TempDir dir;
    TablePtr failed = openTable(dir / "missing.smd", &o);
    EXPECT_EQ(smdtable_encoding(failed.get()), nullptr);
    EXPECT_EQ(smdtable_encoding_detected(failed.get()), 0);
    EXPECT_EQ(smdtable_text_looks_utf8(failed.get()), 0);
    EXPECT_EQ(smdtable_encoding(nullptr), nullptr);
    EXPECT_EQ(smdtable_encoding_detected(nullptr), 0);
    EXPECT_EQ(smdtable_text_looks_utf8(nullptr), 0);

    // A table without records, or without text columns, is guessed from its names.
    SmdWriter empty;
    empty.column(encoded("Фамилия", "CP1251"), kText, 20);
    empty.column(encoded("Город", "CP1251"), kNumber, 8);
    TablePtr t = openTable(dir.put("empty.smd", empty), &o);
    EXPECT_STREQ(smdtable_encoding(t.get()), "cp1251");
    EXPECT_STREQ(smdtable_column(t.get(), 1)->name, "Город");
    EXPECT_EQ(smdtable_next(t.get()), SMDTABLE_DONE);
}

TEST(TableCodePageGuess, AReadThatFailsWhileTheOpenSamplesFailsTheOpen) {
    SmdWriter w;
    w.column("t", kText, 60);
    for (int i = 0; i < 300; ++i) w.record({Cell::text(encoded("Иванов Иван Иванович", "CP866"))});
    const std::vector<uint8_t> bytes = w.build();
    // The reads of an open that looks at no record.
    MemoryFile plain(bytes);
    TablePtr opened = openFile(plain.handle());
    const size_t openReads = plain.count(HostOp::Read);

    const smdtable_options o = optionsWith("auto");
    MemoryFile file(bytes);
    file.failNth(HostOp::Read, openReads + 2);
    int rc = 0;
    TablePtr t = openFile(file.handle(), &o, &rc);
    EXPECT_EQ(rc, SMDTABLE_IOERR);
    EXPECT_STREQ(smdtable_errmsg(t.get()), "cannot read the file: the file's Read failed");
    // Without the fault, the caller's file reads from the first record on.
    MemoryFile whole(bytes);
    TablePtr good = openFile(whole.handle(), &o, &rc);
    ASSERT_EQ(rc, SMDTABLE_OK);
    EXPECT_STREQ(smdtable_encoding(good.get()), "cp866");
    EXPECT_EQ(readAll(good.get()).size(), 301u);
}

}  // namespace
