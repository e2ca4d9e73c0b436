/*
 * Wraps one WinINet GET as a Boost.Iostreams source: the constructor sets the time-outs and body
 * limit on the connection, opens and sends the request and rejects any status outside 200 to 299.
 * After that, read pulls body bytes with InternetReadFile until it gets zero. The request handle
 * sits in a shared Handle, so the copies the stream keeps close the same handle, once, when close
 * is called or the last copy goes.
 */
#include "chaininstaller/net/HttpSource.h"

#include "chaininstaller/net/HostNotFoundException.h"

#include <algorithm>
#include <vector>

namespace kestro {
namespace net {

using OrvalisLibrary::net::HttpRequest;

struct HttpSource::Handle {
    ~Handle() { close(); }
    void close()
    {
        if (request)
            InternetCloseHandle(request);
        request = nullptr;
    }
    HINTERNET request = nullptr;
    std::wstring where;   // "host:port/path"
};

namespace {

void setOption(HINTERNET handle, DWORD option, DWORD value)
{
    InternetSetOptionA(handle, option, &value, sizeof value);
}

void sendRequest(HttpSource::Handle& h, const HttpRequest& request)
{
    const wchar_t* acceptList[] = {L"*/*", nullptr};
    setOption(request.connection, INTERNET_OPTION_CONNECT_TIMEOUT, request.timeout);
    setOption(request.connection, INTERNET_OPTION_RECEIVE_TIMEOUT, request.timeout);
    setOption(request.connection, INTERNET_OPTION_SEND_TIMEOUT, request.timeout);
    setOption(request.connection, INTERNET_OPTION_MAX_BODY_SIZE, request.bodyLimit);

    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
    if (request.secure)
        flags |= INTERNET_FLAG_SECURE;
    if (!request.redirect)
        flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
    h.request = HttpOpenRequestW(request.connection, L"GET", request.path.c_str(), nullptr, nullptr, acceptList,
                                 flags, 0);
    // A failed open or send reports only host:port/path; a bad status instead puts the code in
    // parentheses after the host.
    if (!h.request || !HttpSendRequestW(h.request, L"", 0, nullptr, 0))
        throw HostNotFoundException(h.where);
    DWORD status = 0;
    DWORD length = sizeof status;
    // If the query fails, status stays 0 and is rejected as outside 2xx.
    HttpQueryInfoW(h.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr);
    if (status < 200 || status > 299)
        throw HostNotFoundException(request.host + L":(" + std::to_wstring(status) + L") " +
                                    std::to_wstring(request.port) + request.path);
}

} // namespace

HttpSource::HttpSource(const HttpRequest& request) : handle(std::make_shared<Handle>())
{
    handle->where = request.host + L":" + std::to_wstring(request.port) + request.path;
    sendRequest(*handle, request);
}

std::streamsize HttpSource::read(char* buffer, std::streamsize size)
{
    // After close the source reports end of stream instead of reading through a null handle.
    if (!handle->request)
        return -1;
    DWORD count = 0;
    // Capped at 2^30 so the count fits a DWORD; a 5 GiB request asks for 1 GiB.
    const DWORD wanted = DWORD(std::min<std::streamsize>(size, 1 << 30));
    if (!InternetReadFile(handle->request, buffer, wanted, &count))
        throw HostNotFoundException(handle->where);
    return count == 0 ? -1 : std::streamsize(count);
}

void HttpSource::close()
{
    handle->close();
}

} // namespace net
} // namespace kestro
