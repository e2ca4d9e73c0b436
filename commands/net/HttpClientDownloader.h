#pragma once
// A small HTTP(S) client: opens one URL and hands its response body over as a std::istream.
#include "commands/net/HttpRequest.h"

#include <istream>
#include <memory>
#include <string>

namespace OrvalisLibrary {
namespace net {

class HttpClientDownloader {
public:
    // Splits the URL (std::runtime_error "Irregular URL" or "Only http or https supported") and opens
    // the session and the connection; nothing is sent yet. Time-out 60000 ms, redirects followed, the
    // body limited to 64 MiB (a signature's limit). The URL holds one character per byte (widenBytes);
    // those bytes are what is sent.
    explicit HttpClientDownloader(std::wstring url);

    // Sends the request (once: later calls return the same stream) and returns the body's stream,
    // owned by the downloader. Throws HostNotFoundException when the request fails or the status is
    // outside 200-307; reading a body that is cut short or too large throws it from the stream.
    std::istream* openStream();
    HttpResponseInfo responseInfo();

    class HttpClientDownloaderImpl;
    HttpClientDownloaderImpl& implementation() const { return *impl; }

    static constexpr DWORD kSignatureBodyLimit = 64u * 1024 * 1024;

private:
    std::shared_ptr<HttpClientDownloaderImpl> impl;
};

} // namespace net
} // namespace OrvalisLibrary
