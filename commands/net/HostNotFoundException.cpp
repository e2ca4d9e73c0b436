#include "commands/net/HostNotFoundException.h"

#include "host/base/TextConversion.h"

#include <stdexcept>

namespace OrvalisLibrary {
namespace net {

namespace {

// The texts hold the URL as the downloader got it, one character per byte: back to those bytes. A text
// with a character above 255 came from no byte and is UTF-8 encoded.
std::string narrowed(const std::wstring& text)
{
    try {
        return narrowBytes(text);
    } catch (const std::range_error&) {
        return wideStringConverter.to_bytes(text);
    }
}

} // namespace

HostNotFoundException::HostNotFoundException(const std::wstring& text) : message(narrowed(text) + ": Http Error") {}

const char* HostNotFoundException::what() const noexcept
{
    return message.c_str();
}

} // namespace net
} // namespace OrvalisLibrary
