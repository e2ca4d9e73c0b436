#pragma once
// A download that could not be made: the request failed or the server answered an unexpected status.
#include <exception>
#include <string>

namespace OrvalisLibrary {
namespace net {

class HostNotFoundException : public std::exception {
public:
    // The message is `text` back as the bytes it was widened from (UTF-8 when a character is above 255),
    // followed by ": Http Error".
    explicit HostNotFoundException(const std::wstring& text);
    const char* what() const noexcept override;

private:
    std::string message;
};

} // namespace net
} // namespace OrvalisLibrary
