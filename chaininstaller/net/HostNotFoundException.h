#pragma once
// The installer's download failure: the request could not be sent, or the server did not answer 2xx.
#include <exception>
#include <string>

namespace kestro {
namespace net {

class HostNotFoundException : public std::exception {
public:
    // The message is `text` in UTF-8 followed by ": Unreachable".
    explicit HostNotFoundException(const std::wstring& text);
    const char* what() const noexcept override;

private:
    std::string message;
};

} // namespace net
} // namespace kestro
