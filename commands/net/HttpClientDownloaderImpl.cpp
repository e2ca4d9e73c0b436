#include "commands/net/HttpClientDownloaderImpl.h"

#include "commands/net/UrlSplit.h"

namespace OrvalisLibrary {
namespace net {

HttpClientDownloader::HttpClientDownloaderImpl::HttpClientDownloaderImpl(const std::wstring& url, DWORD timeout,
                                                                         bool redirect, DWORD bodyLimit)
    : timeout(timeout), redirect(redirect), bodyLimit(bodyLimit)
{
    const UrlParts parts = splitUrl(url);
    host = parts.host;
    port = parts.port;
    basePath = parts.basePath;
    secure = parts.secure;
    // A null handle here shows up as the failure of the first request.
    session = InternetOpenW(L"KestroNextProvider", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (session)
        connection = InternetConnectW(session, host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
}

HttpClientDownloader::HttpClientDownloaderImpl::~HttpClientDownloaderImpl()
{
    if (connection)
        InternetCloseHandle(connection);
    if (session)
        InternetCloseHandle(session);
    stream.reset();
    source.reset();
}

std::istream* HttpClientDownloader::HttpClientDownloaderImpl::openStream(const std::wstring& extraPath)
{
    if (stream && extraPath == lastExtraPath)
        return stream.get();
    HttpRequest request;
    request.connection = connection;
    request.secure = secure;
    request.redirect = redirect;
    request.verb = verb == 1 ? L"POST" : L"GET";
    request.host = host;
    request.port = port;
    request.path = joinUrlPath(basePath, extraPath);
    request.body = body;
    request.acceptTypes = acceptTypes;
    request.headers = headers;
    request.timeout = timeout;
    request.bodyLimit = bodyLimit;

    stream.reset();
    source.reset();
    source = std::make_unique<HttpSource>(request);
    stream = std::make_unique<boost::iostreams::stream<HttpSource>>(*source);
    stream->exceptions(std::ios::badbit);  // a failed read reaches the reader as HostNotFoundException
    lastExtraPath = extraPath;
    return stream.get();
}

HttpResponseInfo HttpClientDownloader::HttpClientDownloaderImpl::responseInfo()
{
    openStream(lastExtraPath);
    return source->queryResponseInfo();
}

} // namespace net
} // namespace OrvalisLibrary
