// The WinINet handles and calls over CurlTransfer.
#include "platform/WinInet.h"

#include "host/base/TextConversion.h"
#include "platform/CurlTransfer.h"
#include "platform/StandInState.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using kplatform::inet::CurlTransfer;
using kplatform::inet::TransferRequest;
using kplatform::inet::TransferSettings;

struct Options {
    DWORD connectTimeout = 60000;
    DWORD receiveTimeout = 60000;
    DWORD sendTimeout = 60000;
    DWORD maxBodySize = 0;
};

enum class Kind { Session, Connection, Request };

struct InternetHandle {
    explicit InternetHandle(Kind kind) : kind(kind) {}
    virtual ~InternetHandle() = default;
    Kind kind;
    std::string agent;
    Options options;
};

struct ConnectionHandle : InternetHandle {
    ConnectionHandle() : InternetHandle(Kind::Connection) {}
    std::string host;
    INTERNET_PORT port = 0;
};

struct RequestHandle : InternetHandle {
    RequestHandle() : InternetHandle(Kind::Request) {}
    kplatform::inet::UrlTarget target;
    std::string verb;
    std::string accept;
    bool followRedirects = true;
    std::unique_ptr<CurlTransfer> transfer;
};

// Every live handle, so that a stale or foreign pointer is refused instead of used.
struct HandleTable {
    std::mutex mutex;
    std::set<InternetHandle*> live;
};

HandleTable& handles()
{
    static HandleTable table;
    return table;
}

HINTERNET registerHandle(std::unique_ptr<InternetHandle> handle)
{
    std::lock_guard<std::mutex> lock(handles().mutex);
    InternetHandle* raw = handle.release();  // owned by the table until InternetCloseHandle
    handles().live.insert(raw);
    return raw;
}

// The live handle, of `kind` unless `anyKind`; null with the last error set otherwise.
InternetHandle* lookUp(HINTERNET handle, Kind kind, bool anyKind = false)
{
    std::lock_guard<std::mutex> lock(handles().mutex);
    auto* h = static_cast<InternetHandle*>(handle);
    if (!handle || handles().live.count(h) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!anyKind && h->kind != kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return h;
}

BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// The bytes of a wide argument, one per character (the callers widen byte by byte); false for a character
// above 255, which no byte became.
bool narrow(LPCWSTR text, std::string& bytes, DWORD length = DWORD(-1))
{
    bytes.clear();
    if (!text)
        return true;
    try {
        bytes = OrvalisLibrary::narrowBytes(length == DWORD(-1) ? std::wstring(text) : std::wstring(text, length));
    } catch (const std::range_error&) {
        return false;
    }
    return true;
}

// A host name without a user part, path, query, port or blanks, or an IPv6 address in brackets (hex digits,
// ":" and "." inside; libcurl checks its form).
bool plainHost(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
    if (host.empty())
        return false;
    for (unsigned char c : host) {
        if (c <= ' ' || c == 0x7f || std::strchr("@/?#:[]\\%", c))
            return false;
    }
    return true;
}

// "Name: value" lines separated by CR LF; a lone CR or LF inside a line is refused.
bool splitHeaders(const std::string& text, std::vector<std::string>& lines)
{
    std::string::size_type start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find_first_of("\r\n") != std::string::npos)
            return false;
        if (!line.empty())
            lines.push_back(line);
        start = end + 2;
    }
    return true;
}

// The text of a query, or null with the last error set.
const std::string* queryText(CurlTransfer& transfer, DWORD level, std::string& scratch)
{
    switch (level) {
    case HTTP_QUERY_STATUS_CODE:
        scratch = std::to_string(transfer.status());
        return &scratch;
    case HTTP_QUERY_STATUS_TEXT:
        return &transfer.statusText();
    case HTTP_QUERY_CONTENT_LENGTH:
        return transfer.header("content-length");
    case HTTP_QUERY_LAST_MODIFIED:
        return transfer.header("last-modified");
    case HTTP_QUERY_LOCATION:
        return transfer.header("location");
    case HTTP_QUERY_CACHE_CONTROL:
        return transfer.header("cache-control");
    default:
        return nullptr;
    }
}

// Shared by the 8-bit and wide queries: the number, or the text handed to `copyText`.
template <class CopyText>
BOOL queryInfo(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, CopyText copyText)
{
    auto* h = static_cast<RequestHandle*>(lookUp(request, Kind::Request));
    if (!h)
        return FALSE;
    if (!bufferLength)
        return fail(ERROR_INVALID_PARAMETER);
    if (!h->transfer || !h->transfer->responded())
        return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    std::string scratch;
    const std::string* text = queryText(*h->transfer, infoLevel & ~HTTP_QUERY_FLAG_NUMBER, scratch);
    if (!text)
        return fail(ERROR_HTTP_HEADER_NOT_FOUND);
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
        if (text->empty() || *end != '\0' || value > 0xFFFFFFFFull)
            return fail(ERROR_HTTP_INVALID_HEADER);
        if (*bufferLength < sizeof(DWORD) || !buffer) {
            *bufferLength = sizeof(DWORD);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        const DWORD number = DWORD(value);
        std::memcpy(buffer, &number, sizeof number);
        *bufferLength = sizeof number;
        return TRUE;
    }
    return copyText(*text, buffer, bufferLength);
}

} // namespace

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass, DWORD)
{
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG || proxy || bypass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto session = std::make_unique<InternetHandle>(Kind::Session);
    if (!narrow(agent, session->agent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return registerHandle(std::move(session));
}

HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, LPCWSTR, LPCWSTR,
                           DWORD service, DWORD, DWORD_PTR)
{
    InternetHandle* s = lookUp(session, Kind::Session);
    if (!s)
        return nullptr;
    std::string host;
    if (!narrow(serverName, host)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    if (service != INTERNET_SERVICE_HTTP || host.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto connection = std::make_unique<ConnectionHandle>();
    connection->agent = s->agent;
    connection->options = s->options;
    connection->host = host;
    connection->port = port;
    return registerHandle(std::move(connection));
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength)
{
    InternetHandle* h = lookUp(handle, Kind::Session, true);
    if (!h)
        return FALSE;
    if (!buffer || bufferLength != sizeof(DWORD))
        return fail(ERROR_INVALID_PARAMETER);
    DWORD value = 0;
    std::memcpy(&value, buffer, sizeof value);
    switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: h->options.connectTimeout = value; break;
    case INTERNET_OPTION_RECEIVE_TIMEOUT: h->options.receiveTimeout = value; break;
    case INTERNET_OPTION_SEND_TIMEOUT: h->options.sendTimeout = value; break;
    case INTERNET_OPTION_MAX_BODY_SIZE: h->options.maxBodySize = value; break;
    default: return fail(ERROR_INTERNET_INVALID_OPTION);
    }
    return TRUE;
}

HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR objectName, LPCWSTR, LPCWSTR,
                           LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR)
{
    auto* c = static_cast<ConnectionHandle*>(lookUp(connect, Kind::Connection));
    if (!c)
        return nullptr;
    auto request = std::make_unique<RequestHandle>();
    request->verb = "GET";
    if (verb && !narrow(verb, request->verb))
        request->verb.clear();
    if (request->verb != "GET" && request->verb != "POST") {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!plainHost(c->host)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    std::string path;
    if (!narrow(objectName, path)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    if (path.empty() || (path[0] != '/' && path[0] != '?'))
        path = "/" + path;
    request->target.secure = (flags & INTERNET_FLAG_SECURE) != 0;
    request->target.host = c->host;
    request->target.port = c->port;
    request->target.path = path;
    request->agent = c->agent;
    request->options = c->options;
    request->followRedirects = (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
    for (LPCWSTR* type = acceptTypes; type && *type; ++type) {
        std::string accept;
        if (!narrow(*type, accept)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        request->accept += (request->accept.empty() ? "" : ", ") + accept;
    }
    return registerHandle(std::move(request));
}

BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength)
{
    DWORD injectedCode = 0;
    if (kplatform::standin::detail::injected("HttpSendRequestW", injectedCode))
        return fail(injectedCode);
    auto* h = static_cast<RequestHandle*>(lookUp(request, Kind::Request));
    if (!h)
        return FALSE;
    TransferRequest exchange;
    exchange.target = h->target;
    exchange.verb = h->verb;
    std::string headerText;
    if (!narrow(headers, headerText, headersLength) || !splitHeaders(headerText, exchange.headers))
        return fail(ERROR_INVALID_PARAMETER);
    if (!h->accept.empty() && h->accept.find_first_of("\r\n") == std::string::npos)
        exchange.headers.push_back("Accept: " + h->accept);
    if (optional && optionalLength)
        exchange.body.assign(static_cast<const char*>(optional), optionalLength);

    TransferSettings settings;
    settings.agent = h->agent;
    settings.connectTimeoutMs = long(h->options.connectTimeout);
    settings.receiveTimeoutMs = long(h->options.receiveTimeout);
    settings.bodyLimit = h->options.maxBodySize;
    settings.followRedirects = h->followRedirects;
    h->transfer = std::make_unique<CurlTransfer>(settings);
    if (const DWORD code = h->transfer->send(exchange))
        return fail(code);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD)
{
    return queryInfo(request, infoLevel, buffer, bufferLength,
                     [](const std::string& text, LPVOID out, LPDWORD length) -> BOOL {
                         if (!out || *length < text.size() + 1) {
                             *length = DWORD(text.size() + 1);
                             return fail(ERROR_INSUFFICIENT_BUFFER);
                         }
                         std::memcpy(out, text.c_str(), text.size() + 1);
                         *length = DWORD(text.size());
                         return TRUE;
                     });
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD)
{
    return queryInfo(request, infoLevel, buffer, bufferLength,
                     [](const std::string& text, LPVOID out, LPDWORD length) -> BOOL {
                         std::wstring wide;
                         try {
                             wide = OrvalisLibrary::wideStringConverter.from_bytes(text);
                         } catch (const std::exception&) {
                             return fail(ERROR_HTTP_INVALID_HEADER);
                         }
                         const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
                         if (!out || *length < bytes) {
                             *length = DWORD(bytes);
                             return fail(ERROR_INSUFFICIENT_BUFFER);
                         }
                         std::memcpy(out, wide.c_str(), bytes);
                         *length = DWORD(wide.size() * sizeof(wchar_t));
                         return TRUE;
                     });
}

BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read)
{
    auto* h = static_cast<RequestHandle*>(lookUp(request, Kind::Request));
    if (!h)
        return FALSE;
    if (!read || (!buffer && toRead))
        return fail(ERROR_INVALID_PARAMETER);
    *read = 0;
    if (!h->transfer)
        return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    std::size_t count = 0;
    if (const DWORD code = h->transfer->read(static_cast<unsigned char*>(buffer), toRead, count))
        return fail(code);
    *read = DWORD(count);
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle)
{
    std::unique_ptr<InternetHandle> owned;
    {
        std::lock_guard<std::mutex> lock(handles().mutex);
        auto* h = static_cast<InternetHandle*>(handle);
        if (!handle || handles().live.erase(h) == 0)
            return fail(ERROR_INVALID_HANDLE);
        owned.reset(h);
    }
    return TRUE;
}
