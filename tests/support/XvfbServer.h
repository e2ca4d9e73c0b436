#pragma once
// An Xvfb server of its own for one test. Xvfb picks the first free display number itself
// (-displayfd), so tests started side by side never share or steal a display.
#include <string>

#include <sys/types.h>

namespace orvalis_test {

class XvfbServer {
public:
    explicit XvfbServer(const std::string& screen = "1024x768x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N" once the server accepts connections; empty when it did not start.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace orvalis_test
