#include "host/base/TextConversion.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace OrvalisLibrary {

const char* const kPlatformCodePage = "UTF-8";

const WideStringConverter wideStringConverter{};

namespace {

// Converts with glibc's iconv, skipping each input byte that does not convert (a byte that is not
// part of a valid sequence, or a character the target lacks) and an incomplete sequence at the end.
std::string convert(const std::string& text, const std::string& from, const std::string& to)
{
    iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("Invalid or unsupported charset:" + (from == "UTF-8" ? to : from));
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        char* target = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = ::iconv(cd, &in, &left, &target, &room);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(target - buffer));
        if (done != static_cast<std::size_t>(-1) || (error != E2BIG && error != EILSEQ))
            break;  // all converted, or an incomplete sequence at the end
        if (error == EILSEQ) {
            ++in;
            --left;
        }
    }
    char* target = buffer;
    std::size_t room = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &target, &room);  // the target's closing shift sequence, if any
    out.append(buffer, static_cast<std::size_t>(target - buffer));
    ::iconv_close(cd);
    return out;
}

// The length of the UTF-8 sequence at `p` and its character; 0 when it is not a valid sequence
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decodeUtf8(const unsigned char* p, std::size_t left, char32_t& c)
{
    const unsigned char b = p[0];
    std::size_t n = 0;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    if (left < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string ansiToUtf8(const std::string& text, const std::string& codePage)
{
    return convert(text, codePage, "UTF-8");
}

std::string utf8ToAnsi(const std::string& text, const std::string& codePage)
{
    return convert(text, "UTF-8", codePage);
}

std::string WideStringConverter::to_bytes(const std::wstring& wide) const
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) {
        const auto c = static_cast<char32_t>(w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            throw std::range_error("wstring_convert::to_bytes");
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring WideStringConverter::from_bytes(const std::string& bytes) const
{
    std::wstring out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        char32_t c = 0;
        const std::size_t n = decodeUtf8(p, left, c);
        if (n == 0)
            throw std::range_error("wstring_convert::from_bytes");
        out += static_cast<wchar_t>(c);
        p += n;
        left -= n;
    }
    return out;
}

std::wstring widenBytes(const std::string& bytes)
{
    std::wstring wide;
    wide.reserve(bytes.size());
    for (char c : bytes)
        wide += wchar_t(static_cast<unsigned char>(c));
    return wide;
}

std::string narrowBytes(const std::wstring& wide)
{
    std::string bytes;
    bytes.reserve(wide.size());
    for (wchar_t c : wide) {
        if (c < 0 || c > 0xFF)
            throw std::range_error("wide character above 255");
        bytes += char(static_cast<unsigned char>(c));
    }
    return bytes;
}

} // namespace OrvalisLibrary
