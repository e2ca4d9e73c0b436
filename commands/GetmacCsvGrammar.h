#pragma once
// Reads the CSV that getmac prints: rows separated by line ends, columns by ","; a column is a quoted
// text (two quotation marks inside stand for one) or any run of characters other than ",".
#include <string>
#include <vector>

namespace OrvalisLibrary {

using GetmacRow = std::vector<std::string>;

// The rows of `text`; false when the whole text is not in that form.
bool parseGetmacCsv(const std::string& text, std::vector<GetmacRow>& rows);

} // namespace OrvalisLibrary
