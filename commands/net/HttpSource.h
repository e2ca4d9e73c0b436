#pragma once
// The input source of the downloader's buffered stream: one request, sent when the source is made.
#include "commands/net/HttpRequest.h"

#include <boost/iostreams/categories.hpp>

#include <ios>
#include <memory>
#include <string>

namespace OrvalisLibrary {
namespace net {

class HttpSource {
public:
    typedef char char_type;
    struct category : boost::iostreams::source_tag, boost::iostreams::closable_tag {};

    // Sends the request on a worker thread and waits for it. Throws HostNotFoundException when the
    // request cannot be opened or sent (after at most three attempts on a login failure) or when the
    // status is outside 200-307.
    explicit HttpSource(const HttpRequest& request);

    // Up to `size` body bytes; -1 at the end. Throws HostNotFoundException when the transfer failed
    // (a body cut short or over the request's limit).
    std::streamsize read(char* buffer, std::streamsize size);
    // Closes the request handle (also when the last copy goes).
    void close();
    HttpResponseInfo queryResponseInfo() const;

    static constexpr int kLoginAttempts = 3;

    struct Handle;

private:
    std::shared_ptr<Handle> handle;   // copies (the stream keeps one) share the request
};

} // namespace net
} // namespace OrvalisLibrary
