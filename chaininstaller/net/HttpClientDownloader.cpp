/*
 * Turns a URL into one WinINet session and connection, then serves GET bodies of paths under the
 * URL's base path as istreams. openStream builds an HttpSource, which sends the request at once,
 * and wraps it in a boost stream that the impl owns. A repeat call with the same extra path
 * returns the stream already open, so a reader that stopped midway carries on from where it was.
 */
#include "chaininstaller/net/HttpClientDownloader.h"

#include "commands/net/UrlSplit.h"

namespace kestro {
namespace net {

HttpClientDownloader::HttpClientDownloaderImpl::HttpClientDownloaderImpl(const std::wstring& url, DWORD timeout,
                                                                         bool redirect)
    : timeout(timeout), redirect(redirect)
{
    const OrvalisLibrary::net::UrlParts parts = OrvalisLibrary::net::splitUrl(url);
    host = parts.host;
    port = parts.port;
    basePath = parts.basePath;
    secure = parts.secure;
    session = InternetOpenW(L"OrvalisApplication", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (session)
        connection = InternetConnectW(session, host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    // True only when both handles opened; if the session fails, InternetConnectW is never called
    // and connection stays null.
    connected_ = session && connection;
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
    OrvalisLibrary::net::HttpRequest request;
    request.connection = connection;
    request.secure = secure;
    request.redirect = redirect;
    request.verb = L"GET";
    request.host = host;
    request.port = port;
    request.path = OrvalisLibrary::net::joinUrlPath(basePath, extraPath);
    request.timeout = timeout;
    request.bodyLimit = kChainBodyLimit;

    // The old stream is dropped before the source it reads from, and both go before the new
    // request is sent by the HttpSource constructor.
    stream.reset();
    source.reset();
    source = std::make_unique<HttpSource>(request);
    stream = std::make_unique<boost::iostreams::stream<HttpSource>>(*source);
    stream->exceptions(std::ios::badbit);  // a failed read reaches the reader as HostNotFoundException
    lastExtraPath = extraPath;
    return stream.get();
}

Downloader makeDownloader(const std::wstring& url)
{
    // The 60000 ms becomes the connect, receive and send time-out alike, since sendRequest sets
    // all three from it.
    return std::make_shared<HttpClientDownloader::HttpClientDownloaderImpl>(url, 60000, true);
}

} // namespace net
} // namespace kestro
