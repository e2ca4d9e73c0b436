#pragma once
// The downloader's state: one session and one connection, and at most one open request (the stream).
#include "commands/net/HttpClientDownloader.h"
#include "commands/net/HttpSource.h"

#include <boost/iostreams/stream.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvalisLibrary {
namespace net {

class HttpClientDownloader::HttpClientDownloaderImpl {
public:
    HttpClientDownloaderImpl(const std::wstring& url, DWORD timeout, bool redirect, DWORD bodyLimit);
    ~HttpClientDownloaderImpl();
    HttpClientDownloaderImpl(const HttpClientDownloaderImpl&) = delete;
    HttpClientDownloaderImpl& operator=(const HttpClientDownloaderImpl&) = delete;

    // The open stream when `extraPath` is the one it was opened with; otherwise a new request for the
    // base path joined with `extraPath`.
    std::istream* openStream(const std::wstring& extraPath);
    HttpResponseInfo responseInfo();

    void setVerb(int verb) { this->verb = verb; }   // 1: POST, other: GET

private:
    std::wstring host;
    INTERNET_PORT port = 80;
    std::wstring basePath;
    bool secure = false;
    int verb = 0;
    std::vector<unsigned char> body;
    std::vector<std::wstring> acceptTypes;
    std::map<std::wstring, std::wstring> headers;
    DWORD timeout;
    bool redirect;
    DWORD bodyLimit;
    std::wstring lastExtraPath;
    std::unique_ptr<HttpSource> source;   // shares its request with the stream's copy
    std::unique_ptr<boost::iostreams::stream<HttpSource>> stream;
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
};

} // namespace net
} // namespace OrvalisLibrary
