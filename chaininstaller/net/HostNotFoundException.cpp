/*
 * Builds the download failure's message once, so what() returns a pointer into a member that lives
 * as long as the exception.
 */
#include "chaininstaller/net/HostNotFoundException.h"

#include "host/base/TextConversion.h"

namespace kestro {
namespace net {

HostNotFoundException::HostNotFoundException(const std::wstring& text)
    : message(OrvalisLibrary::wideStringConverter.to_bytes(text) + ": Unreachable")
{
}

const char* HostNotFoundException::what() const noexcept
{
    return message.c_str();
}

} // namespace net
} // namespace kestro
