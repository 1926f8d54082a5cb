// SPDX-License-Identifier: MIT
// The code page of a table's text, guessed from a sample of its bytes: what
// encoding "auto" opens with. Valid UTF-8 that holds a multi-byte sequence is
// taken as UTF-8; any other sample is scored in each of a few single-byte code
// pages, and the one whose reading looks most like words wins. The answer is a
// guess: text whose bytes read as words in two code pages cannot tell them
// apart, and the first in kGuessedCodePages wins a tie.
#pragma once

#include <string>
#include <string_view>

namespace smdt {

// The candidates, in the order that breaks ties: the DOS code pages first
// (cp437 is the library's default), then Windows', then the Cyrillic ones.
// ISO-8859-1 is not among them: cp1252 reads every letter of it alike.
inline constexpr const char* kGuessedCodePages[] = {"cp437", "cp850", "cp1252", "cp866", "cp1251"};

// "UTF-8", or the candidate that reads the sample best ("cp437" for a sample
// of plain ASCII). Values in the sample are best separated by line feeds, so
// that the end of one and the start of the next do not read as one word.
std::string guessEncoding(std::string_view sample);

}  // namespace smdt
