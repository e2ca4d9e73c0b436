/*
 * Sends one HTTP request through WinINet when an HttpSource is built and then serves as the body
 * source for a Boost.Iostreams stream. The constructor runs the open and send steps (sendRequest)
 * on a worker thread, waits for it, and rethrows any failure on the caller's thread. The request
 * handle sits in a shared Handle, so the stream's copy and the original share it. read, close and
 * queryResponseInfo all act on that one handle. Once it is closed, read reports the end and
 * queryResponseInfo gives default values.
 */
#include "commands/net/HttpSource.h"

#include "commands/net/HostNotFoundException.h"
#include "host/base/TextConversion.h"

#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace OrvalisLibrary {
namespace net {

// Owned through shared_ptr, so the request handle is closed when the last HttpSource copy goes.
// host, port and path are kept only to build error text for failed reads.
struct HttpSource::Handle {
    ~Handle() { close(); }
    void close()
    {
        if (request)
            InternetCloseHandle(request);
        // Nulling the handle makes a second close a no-op, and it tells read and queryResponseInfo
        // that the request is gone.
        request = nullptr;
    }
    HINTERNET request = nullptr;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
};

namespace {

// The system's text for a code; empty when it has none (WinINet codes have none).
std::wstring systemMessage(DWORD code)
{
    LPWSTR text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates `text`, so it is freed with
    // LocalFree whether or not a length came back.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = length && text ? std::wstring(text, length) : std::wstring();
    if (text)
        LocalFree(text);
    return message;
}

// "host:port/path | (code) message": the request could not be opened, sent or read.
HostNotFoundException requestFailure(const std::wstring& host, INTERNET_PORT port, const std::wstring& path,
                                     DWORD code)
{
    return HostNotFoundException(host + L":" + std::to_wstring(port) + path + L" | (" + std::to_wstring(code) +
                                 L") " + systemMessage(code));
}

// "host:(status) port/path": the server answered a status outside 200-307.
HostNotFoundException statusFailure(const HttpRequest& request, DWORD status)
{
    return HostNotFoundException(request.host + L":(" + std::to_wstring(status) + L") " +
                                 std::to_wstring(request.port) + request.path);
}

// Joins the map's headers in key order with CRLF between them and none at the end, e.g. {A:1, B:2}
// gives "A: 1\r\nB: 2".
std::wstring headerText(const HttpRequest& request)
{
    std::wstring text;
    for (const auto& header : request.headers) {
        if (!text.empty())
            text += L"\r\n";
        text += header.first + L": " + header.second;
    }
    return text;
}

void setOption(HINTERNET handle, DWORD option, DWORD value)
{
    InternetSetOptionA(handle, option, &value, sizeof value);
}

// The send steps, on the worker thread.
void sendRequest(HttpSource::Handle& h, const HttpRequest& request)
{
    std::vector<std::wstring> accepted = request.acceptTypes;
    accepted.push_back(L"*/*");
    std::vector<LPCWSTR> acceptList;
    for (const std::wstring& type : accepted)
        acceptList.push_back(type.c_str());
    acceptList.push_back(nullptr);

    // The timeouts and the body limit are set on the shared connection handle before each request
    // is opened.
    setOption(request.connection, INTERNET_OPTION_CONNECT_TIMEOUT, request.timeout);
    setOption(request.connection, INTERNET_OPTION_RECEIVE_TIMEOUT, request.timeout);
    setOption(request.connection, INTERNET_OPTION_SEND_TIMEOUT, request.timeout);
    setOption(request.connection, INTERNET_OPTION_MAX_BODY_SIZE, request.bodyLimit);

    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
    if (request.secure)
        flags |= INTERNET_FLAG_SECURE;
    if (!request.redirect)
        flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
    const std::wstring headers = headerText(request);
    int loginFailures = 0;
    for (;;) {
        // On a retry the handle was closed, so a fresh request is opened; the first pass opens one
        // too.
        if (!h.request) {
            h.request = HttpOpenRequestW(request.connection, request.verb.c_str(), request.path.c_str(), nullptr,
                                         nullptr, acceptList.data(), flags, 0);
            if (!h.request)
                throw requestFailure(request.host, request.port, request.path, GetLastError());
        }
        const void* body = request.body.empty() ? nullptr : request.body.data();
        if (!HttpSendRequestW(h.request, headers.c_str(), DWORD(headers.size()), const_cast<void*>(body),
                              DWORD(request.body.size()))) {
            const DWORD code = GetLastError();
            // With kLoginAttempts at 3, the first two login failures close the handle and retry,
            // and the third one throws, so there are at most three sends.
            if (code == ERROR_INTERNET_LOGIN_FAILURE && ++loginFailures < HttpSource::kLoginAttempts) {
                h.close();
                continue;
            }
            throw requestFailure(request.host, request.port, request.path, code);
        }
        DWORD status = 0;
        DWORD length = sizeof status;
        HttpQueryInfoA(h.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr);
        char statusText[256];
        DWORD textLength = sizeof statusText;
        HttpQueryInfoA(h.request, HTTP_QUERY_STATUS_TEXT, statusText, &textLength, nullptr);
        // 200 through 307 count as success, e.g. 304 returns normally while 404 throws
        // statusFailure.
        if (status >= 200 && status <= 307)
            return;
        throw statusFailure(request, status);  // 407 included: no login dialog here
    }
}

std::wstring queryText(HINTERNET request, DWORD level)
{
    // A header that fails to query (absent or longer than the buffer) gives an empty string, and
    // so does one whose bytes do not convert.
    char buffer[8184];
    DWORD length = sizeof buffer;
    if (!HttpQueryInfoA(request, level, buffer, &length, nullptr))
        return std::wstring();
    try {
        return wideStringConverter.from_bytes(std::string(buffer, length));
    } catch (const std::exception&) {
        return std::wstring();
    }
}

} // namespace

HttpSource::HttpSource(const HttpRequest& request) : handle(std::make_shared<Handle>())
{
    handle->host = request.host;
    handle->port = request.port;
    handle->path = request.path;
    std::exception_ptr failure;
    // The lambda captures by reference, which is sound only because join runs before `request` or
    // `failure` leave scope.
    std::thread worker([&] {
        try {
            sendRequest(*handle, request);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

std::streamsize HttpSource::read(char* buffer, std::streamsize size)
{
    if (!handle->request)
        return -1;
    DWORD count = 0;
    // The request is capped at 1 << 30 bytes so that it fits a DWORD. A read of zero bytes means
    // the body has ended and is reported as -1.
    const DWORD wanted = DWORD(std::min<std::streamsize>(size, 1 << 30));
    if (!InternetReadFile(handle->request, buffer, wanted, &count))
        throw requestFailure(handle->host, handle->port, handle->path, GetLastError());
    return count == 0 ? -1 : std::streamsize(count);
}

void HttpSource::close()
{
    handle->close();
}

HttpResponseInfo HttpSource::queryResponseInfo() const
{
    HttpResponseInfo info;
    if (!handle->request)
        return info;
    DWORD number = 0;
    DWORD length = sizeof number;
    if (HttpQueryInfoA(handle->request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &length, nullptr))
        info.contentLength = number;
    info.lastModified = queryText(handle->request, HTTP_QUERY_LAST_MODIFIED);
    info.location = queryText(handle->request, HTTP_QUERY_LOCATION);
    // HttpQueryInfoA overwrote `length` in the first query, so it is reset before the status-code
    // query.
    length = sizeof number;
    if (HttpQueryInfoA(handle->request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number, &length, nullptr))
        info.statusCode = std::int32_t(number);
    info.cacheControl = queryText(handle->request, HTTP_QUERY_CACHE_CONTROL);
    return info;
}

} // namespace net
} // namespace OrvalisLibrary
