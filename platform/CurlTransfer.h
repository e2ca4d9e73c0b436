#pragma once
// One HTTP(S) exchange on libcurl, behind the WinINet calls (platform/WinInet.h): sends a request,
// waits for the final response's headers (following redirects itself), then hands the body out as
// the caller reads it. Failures are WinINet error codes.
#include "platform/CurlUrl.h"
#include "platform/WinBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kplatform {
namespace inet {

struct TransferSettings {
    std::string agent;
    long connectTimeoutMs = 60000;
    long receiveTimeoutMs = 60000;   // no byte for this long: ERROR_INTERNET_TIMEOUT
    std::uint64_t bodyLimit = 0;     // 0: none; more: ERROR_FILE_TOO_LARGE
    bool followRedirects = true;     // http and https only, at most 10, never https to http
};

struct TransferRequest {
    UrlTarget target;
    std::string verb;                 // "GET" or "POST"
    std::vector<std::string> headers; // "Name: value"
    std::string body;
};

class CurlTransfer {
public:
    explicit CurlTransfer(TransferSettings settings);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Sends the request and waits until the final response's headers are in. Answers 0 or the
    // WinINet error code.
    DWORD send(const TransferRequest& request);

    bool responded() const;
    long status() const;
    const std::string& statusText() const;
    // The first header of that name (any case), or null.
    const std::string* header(const std::string& name) const;

    // Copies up to `size` body bytes into `buffer`; `count` 0 at the end of the body. Answers 0 or the
    // WinINet error code of a failed transfer (after the bytes that did arrive).
    DWORD read(unsigned char* buffer, std::size_t size, std::size_t& count);

    // The largest amount of body kept before the transfer is paused until the caller reads.
    static constexpr std::size_t kPauseThreshold = 256 * 1024;
    static constexpr int kMaxRedirects = 10;

    struct State;

private:
    std::unique_ptr<State> state;
};

} // namespace inet
} // namespace kplatform
