#pragma once
// The downloader's URL split: [scheme "://"] host [":" port] rest, read left to right in one pass. The host
// ends at the first ":" or "/", unless it starts with "[": then it runs to the "]" that closes it (an IPv6
// literal, brackets included), when that comes before any "/".
#include <cstdint>
#include <string>

namespace OrvalisLibrary {
namespace net {

struct UrlParts {
    std::wstring host;
    std::uint16_t port = 80;
    std::wstring basePath;   // everything after host and port, query included
    bool secure = false;
};

// The scheme ends at the first "://"; without one the URL is plain http. Throws std::runtime_error
// "Only http or https supported" for another scheme, and "Irregular URL" for a control character
// (below 0x20, or 0x7F) or a line break in the URL, or a port above 65535.
UrlParts splitUrl(const std::wstring& url);

// base and extra with one "/" between them when both are non-empty and base does not end with "/".
std::wstring joinUrlPath(const std::wstring& base, const std::wstring& extra);

} // namespace net
} // namespace OrvalisLibrary
