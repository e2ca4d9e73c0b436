#pragma once
// Conversion between the "ANSI" code page and UTF-8, and between wide and 8-bit text.
//
// The ANSI code page of this platform is UTF-8; other code pages (for example "windows-1252") can be
// named explicitly (any name glibc's iconv knows). Characters that cannot be converted are skipped; a
// code page iconv does not know throws std::runtime_error "Invalid or unsupported charset:<name>".
#include <string>

namespace OrvalisLibrary {

// The code page used when none is named: "UTF-8".
extern const char* const kPlatformCodePage;

std::string ansiToUtf8(const std::string& text, const std::string& codePage = kPlatformCodePage);
std::string utf8ToAnsi(const std::string& text, const std::string& codePage = kPlatformCodePage);

// Wide (UTF-32 wchar_t) to and from 8-bit UTF-8 text. Text that cannot be converted (an invalid
// UTF-8 sequence, a wide character outside Unicode) throws std::range_error. Keeps no state.
class WideStringConverter {
public:
    std::string to_bytes(const std::wstring& wide) const;
    std::wstring from_bytes(const std::string& bytes) const;
};

// The process-wide converter.
extern const WideStringConverter wideStringConverter;

// Each byte as the wide character of the same value (0 to 255), and back: narrowBytes undoes widenBytes
// exactly. A wide character above 255 throws std::range_error.
std::wstring widenBytes(const std::string& bytes);
std::string narrowBytes(const std::wstring& wide);

} // namespace OrvalisLibrary
