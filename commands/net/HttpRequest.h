#pragma once
// What one request of the downloader carries, and what its response tells.
#include "platform/WinInet.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace OrvalisLibrary {
namespace net {

struct HttpRequest {
    HINTERNET connection = nullptr;
    bool secure = false;
    bool redirect = true;
    std::wstring verb;                           // "POST" or "GET"
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;                           // base path joined with the extra path
    std::vector<unsigned char> body;
    std::vector<std::wstring> acceptTypes;
    std::map<std::wstring, std::wstring> headers;
    DWORD timeout = 0;                           // milliseconds
    DWORD bodyLimit = 0;                         // bytes; 0: none
};

struct HttpResponseInfo {
    std::uint32_t contentLength = 0;             // 0 when the response has none
    std::int32_t statusCode = 0;
    std::wstring lastModified;
    std::wstring location;
    std::wstring cacheControl;
};

} // namespace net
} // namespace OrvalisLibrary
