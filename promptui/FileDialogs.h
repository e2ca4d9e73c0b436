#pragma once
// The file dialogs behind GetFilePath and GetMutipleFilePaths.
#include <cstddef>
#include <string>

namespace OrvalisDll {

// Paths are at most 259 bytes; a longer one is refused (as a cancel), never cut.
constexpr std::size_t kMaxPath = 260;

// Whether the text is a valid Windows file name: not empty, no blank at either end, none of the
// characters 1 to 31, < > : " / \ |, and no final dot unless it is "." or "..".
bool isWindowsFileName(const std::string& name);

// `path` (at least kMaxPath bytes, in and out): empty: an Open dialog, the chosen file is written and a
// cancel leaves it empty; not empty: a Save dialog in its folder (the documents folder when it names
// none) proposing its name when that is a valid file name; the chosen name is written and a cancel
// zeroes it.
void getFilePath(char* path);

// A multi-selection Open dialog: the folder (with its final "/") into folderOut (at least kMaxPath bytes)
// and the names, each followed by "|", in a block from new[] stored in *namesOut. Nothing is written on a
// cancel, or when the choice cannot be told exactly (names with "|", several folders, long or invalid
// paths).
void getMultipleFilePaths(char* folderOut, char** namesOut);

} // namespace OrvalisDll
