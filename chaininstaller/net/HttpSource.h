#pragma once
// The input source of the installer downloader's stream: one GET, sent on the caller's thread when the
// source is made.
#include "commands/net/HttpRequest.h"

#include <boost/iostreams/categories.hpp>

#include <ios>
#include <memory>
#include <string>

namespace kestro {
namespace net {

class HttpSource {
public:
    typedef char char_type;
    struct category : boost::iostreams::source_tag, boost::iostreams::closable_tag {};

    // Sends the request. Throws HostNotFoundException when it cannot be opened or sent, and when the
    // status is not 2xx (407 included: there is no login dialog).
    explicit HttpSource(const OrvalisLibrary::net::HttpRequest& request);

    // Up to `size` body bytes; -1 at the end. Throws HostNotFoundException when the transfer failed
    // (a body cut short or over the request's limit).
    std::streamsize read(char* buffer, std::streamsize size);
    void close();

    struct Handle;

private:
    std::shared_ptr<Handle> handle;   // copies (the stream keeps one) share the request
};

} // namespace net
} // namespace kestro
