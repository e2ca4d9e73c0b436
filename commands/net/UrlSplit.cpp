#include "commands/net/UrlSplit.h"

#include <cwctype>
#include <stdexcept>

namespace OrvalisLibrary {
namespace net {
namespace {

// Line breaks (which the pattern's "." never matches) and the other control characters.
bool irregular(wchar_t c)
{
    return c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029;
}

// Compares case-insensitively and requires the whole length to match. "HTTPS" matches "https", but
// "http" fails against "https" because lower[4] is not the terminator.
bool sameLetters(const std::wstring& text, const wchar_t* lower)
{
    std::size_t i = 0;
    for (; i < text.size() && lower[i]; ++i) {
        if (std::towlower(text[i]) != std::wint_t(lower[i]))
            return false;
    }
    return i == text.size() && lower[i] == 0;
}

} // namespace

UrlParts splitUrl(const std::wstring& url)
{
    for (wchar_t c : url) {
        if (irregular(c))
            throw std::runtime_error("Irregular URL");
    }
    UrlParts parts;
    std::size_t at = 0;
    const std::size_t schemeEnd = url.find(L"://");
    if (schemeEnd != std::wstring::npos) {
        const std::wstring scheme = url.substr(0, schemeEnd);
        if (sameLetters(scheme, L"https")) {
            parts.secure = true;
            parts.port = 443;
        } else if (!sameLetters(scheme, L"http")) {
            throw std::runtime_error("Only http or https supported");
        }
        at = schemeEnd + 3;
    }
    // A bracketed IPv6 literal is one host, colons included; any other host ends at ":" or "/".
    std::size_t hostEnd = std::min(url.find_first_of(L":/", at), url.size());
    if (at < url.size() && url[at] == L'[') {
        const std::size_t close = url.find(L']', at);
        // With no "/" at all, find gives npos, so any "]" closes the bracketed host.
        if (close != std::wstring::npos && close < url.find(L'/', at))
            hostEnd = close + 1;
    }
    parts.host = url.substr(at, hostEnd - at);
    at = hostEnd;
    if (at < url.size() && url[at] == L':') {
        std::size_t digits = at + 1;
        unsigned long port = 0;
        while (digits < url.size() && url[digits] >= L'0' && url[digits] <= L'9') {
            port = port * 10 + unsigned(url[digits] - L'0');
            // Checked after each digit, so ":99999" throws as soon as the value passes 65535 and
            // never overflows.
            if (port > 65535)
                throw std::runtime_error("Irregular URL");
            ++digits;
        }
        if (digits > at + 1) {  // ":" without digits stays part of the rest
            parts.port = std::uint16_t(port);
            at = digits;
        }
    }
    parts.basePath = url.substr(at);
    return parts;
}

std::wstring joinUrlPath(const std::wstring& base, const std::wstring& extra)
{
    if (base.empty())
        return extra;
    if (extra.empty())
        return base;
    // For example, "/api" and "v1" give "/api/v1", and "/api/" and "v1" give the same.
    return base.back() == L'/' ? base + extra : base + L"/" + extra;
}

} // namespace net
} // namespace OrvalisLibrary
