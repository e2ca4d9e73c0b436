#include "commands/net/HostNotFoundException.h"

#include "host/base/TextConversion.h"

namespace OrvalisLibrary {
namespace net {

HostNotFoundException::HostNotFoundException(const std::wstring& text)
    : message(wideStringConverter.to_bytes(text) + ": Http Error")
{
}

const char* HostNotFoundException::what() const noexcept
{
    return message.c_str();
}

} // namespace net
} // namespace OrvalisLibrary
