#pragma once
// The URL of a transfer as libcurl gets it: the scheme, host and port set as parts on a libcurl URL handle,
// never inside a text libcurl would split again, so that it connects to exactly the host and port given,
// whatever the path holds.
#include "platform/CurlLibrary.h"
#include "platform/WinBase.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kplatform {
namespace inet {

struct UrlTarget {
    bool secure = false;      // https
    std::string host;         // a host name, an IPv4 address or a bracketed IPv6 address
    std::uint16_t port = 0;
    std::string path;         // from "/": the path, then "?" and the query; from "#" on it is not sent
};

struct CurlUrlDeleter {
    void operator()(CURLU* url) const;
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The handle for `target`, or null with the WinINet code in `code`: ERROR_INTERNET_INVALID_URL for a host
// libcurl refuses or a blank or control character in the path, ERROR_INTERNET_CANNOT_CONNECT for port 0
// (where no server listens, and which the handle cannot hold). In the path and the query, bytes above 0x7F
// are percent-encoded in upper case (a UTF-8 letter as its escaped bytes) and the escapes already there are
// kept as written; the path's "." and ".." segments are resolved and the fragment is dropped, as libcurl
// does with a URL text.
CurlUrl makeCurlUrl(const UrlTarget& target, DWORD& code);

} // namespace inet
} // namespace kplatform
