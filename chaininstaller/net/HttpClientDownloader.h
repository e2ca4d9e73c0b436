#pragma once
// The installer's HTTP(S) downloader: one session and connection per URL, GET only, on the caller's
// thread. It shares the host's WinINet layer (verified TLS, redirect rules, bounded bodies).
#include "chaininstaller/net/HttpSource.h"

#include <boost/iostreams/stream.hpp>

#include <memory>
#include <string>

namespace kestro {
namespace net {

class HttpClientDownloader {
public:
    class HttpClientDownloaderImpl;

    // The largest chain index or chain file accepted.
    static constexpr DWORD kChainBodyLimit = 4u * 1024 * 1024;
};

class HttpClientDownloader::HttpClientDownloaderImpl {
public:
    // Splits the URL (std::runtime_error "Irregular URL" or "Only http or https supported") and opens
    // the session and the connection; `connected` is false when either could not be opened.
    HttpClientDownloaderImpl(const std::wstring& url, DWORD timeout, bool redirect);
    ~HttpClientDownloaderImpl();
    HttpClientDownloaderImpl(const HttpClientDownloaderImpl&) = delete;
    HttpClientDownloaderImpl& operator=(const HttpClientDownloaderImpl&) = delete;

    bool connected() const { return connected_; }

    // The open stream when `extraPath` is the one it was opened with; otherwise a new GET of the base
    // path joined with `extraPath`. Throws HostNotFoundException (also later, from the stream's reads).
    std::istream* openStream(const std::wstring& extraPath);

private:
    bool connected_ = true;
    std::wstring host;
    INTERNET_PORT port = 80;
    std::wstring basePath;
    bool secure = false;
    DWORD timeout;
    bool redirect;
    std::wstring lastExtraPath;
    std::unique_ptr<HttpSource> source;
    std::unique_ptr<boost::iostreams::stream<HttpSource>> stream;
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
};

using Downloader = std::shared_ptr<HttpClientDownloader::HttpClientDownloaderImpl>;

// A downloader for `url` with the installer's time-out (60000 ms) and redirects allowed.
Downloader makeDownloader(const std::wstring& url);

} // namespace net
} // namespace kestro
