/*
 * Drives one HTTP exchange at a time on a libcurl easy handle inside its own multi handle and
 * turns libcurl results into WinINet codes. send builds the URL handle, then for each step of a
 * redirect chain calls setUp and pumps until the final headers are in, checking each Location
 * itself. read then hands out the body bytes that onBody buffers in pending, resuming a paused
 * transfer once the caller has drained it. The callbacks and the accessors share State's response
 * fields, which resetResponse clears before each request.
 */
#include "platform/CurlTransfer.h"

#include "platform/CurlLibrary.h"
#include "platform/CurlTrust.h"
#include "platform/WinInet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace kplatform {
namespace inet {
namespace {

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string schemeOf(const std::string& url)
{
    const auto end = url.find("://");
    return end == std::string::npos ? std::string() : lowerCase(url.substr(0, end));
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Maps a libcurl result to the nearest WinINet code, and any result not listed becomes
// ERROR_INTERNET_INTERNAL_ERROR. A failed peer verification is refined from the handle's own
// verification result.
DWORD codeOf(CURLcode result, CURL* easy)
{
    switch (result) {
    case CURLE_OK:
        return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_LOGIN_DENIED:
        return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_PEER_FAILED_VERIFICATION:
        return verificationFailure(easy);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_PARTIAL_FILE:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_FILESIZE_EXCEEDED:
        return ERROR_FILE_TOO_LARGE;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

} // namespace

struct CurlTransfer::State {
    explicit State(TransferSettings s) : settings(std::move(s)) {}
    // Detaches first, because removing the easy handle from the multi handle needs both alive. The
    // url member is freed only after this body, so the easy handle is gone before the URL handle
    // it reads.
    ~State()
    {
        detach();
        if (easy)
            curl().easy_cleanup(easy);
        if (multi)
            curl().multi_cleanup(multi);
        if (headerList)
            curl().slist_free_all(headerList);
    }

    void detach()
    {
        if (attached) {
            curl().multi_remove_handle(multi, easy);
            attached = false;
        }
    }

    // The response of the current exchange, reset before each (redirected) request.
    void resetResponse()
    {
        status = 0;
        statusText.clear();
        headers.clear();
        headersDone = false;
        finished = false;
        result = CURLE_OK;
        failure = ERROR_SUCCESS;
        received = 0;
        pending.clear();
        pendingOffset = 0;
        paused = false;
    }

    std::size_t pendingSize() const { return pending.size() - pendingOffset; }

    // One round of network work: runs libcurl, then waits (bounded) for the socket when nothing moved.
    void pump()
    {
        // Progress means new body bytes, headers completing or the transfer ending. Only when none
        // of these happened does it poll, for up to 200 ms, so the wait loops in send and read do
        // not spin.
        const std::size_t pendingBefore = pendingSize();
        const bool headersBefore = headersDone;
        int running = 0;
        curl().multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl().multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                finished = true;
                result = message->data.result;
            }
        }
        if (!finished && pendingSize() == pendingBefore && headersDone == headersBefore)
            curl().multi_poll(multi, nullptr, 0, 200, nullptr);
    }

    // Called once per header line, CRLF included. A status line starts a new block (a 1xx answer
    // before the real one), so earlier headers are dropped: "HTTP/1.1 200 OK\r\n" gives status 200
    // and text "OK", while "HTTP/2 200" leaves the text empty. Names are stored lowered and values
    // trimmed, which header() relies on.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto& s = *static_cast<State*>(self);
        const std::string line(data, size * count);
        if (line.compare(0, 5, "HTTP/") == 0) {
            s.headers.clear();
            s.status = 0;
            s.statusText.clear();
            const auto codeAt = line.find(' ');
            if (codeAt != std::string::npos) {
                s.status = std::strtol(line.c_str() + codeAt + 1, nullptr, 10);
                const auto textAt = line.find(' ', codeAt + 1);
                if (textAt != std::string::npos)
                    s.statusText = trim(line.substr(textAt + 1));
            }
        } else if (trim(line).empty()) {
            if (s.status >= 200)
                s.headersDone = true;  // informational (1xx) blocks are not the response
        } else {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                s.headers.emplace_back(lowerCase(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
        }
        return size * count;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto& s = *static_cast<State*>(self);
        const std::size_t length = size * count;
        // Any body byte means the headers are over, even if no blank line after a final status was
        // seen.
        s.headersDone = true;
        // With 256 KiB still unread, the chunk is refused before it is counted, so received and
        // the body limit see it only when libcurl delivers it again.
        if (s.pendingSize() >= kPauseThreshold) {
            s.paused = true;
            return CURL_WRITEFUNC_PAUSE;  // handed to us again once the caller has read
        }
        s.received += length;
        // Returning zero makes libcurl stop with a write error, and failure is set so that
        // failureCode reports ERROR_FILE_TOO_LARGE instead; with a limit of 1000, a total of 1001
        // bytes fails.
        if (s.settings.bodyLimit != 0 && s.received > s.settings.bodyLimit) {
            s.failure = ERROR_FILE_TOO_LARGE;
            return 0;  // ends the transfer
        }
        if (s.pendingOffset == s.pending.size()) {
            s.pending.clear();
            s.pendingOffset = 0;
        }
        s.pending.append(data, length);
        return length;
    }

    // Prepares the easy handle for one request of the chain. Both handles are made on first use
    // and then kept; the easy handle is detached and reset so no option of an earlier step
    // survives, and the header list is rebuilt from request.headers.
    DWORD setUp(const TransferRequest& request, const std::string& verb)
    {
        if (!easy)
            easy = curl().easy_init();
        if (!multi)
            multi = curl().multi_init();
        if (!easy || !multi)
            return ERROR_NOT_ENOUGH_MEMORY;
        detach();
        curl().easy_reset(easy);
        curl().slist_free_all(headerList);
        headerList = nullptr;
        for (const std::string& line : request.headers)
            headerList = curl().slist_append(headerList, line.c_str());

        // The easy handle reads the URL handle during the transfer, so url must stay alive and
        // unchanged until the easy handle is detached.
        curl().easy_setopt(easy, CURLOPT_CURLU, url.get());
        curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, to check each step
        // Headers of a proxy's CONNECT answer never reach onHeader, so they are not taken for the
        // response.
        curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl().easy_setopt(easy, CURLOPT_USERAGENT, settings.agent.c_str());
        curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
        // No byte for LOW_SPEED_TIME seconds ends the transfer as timed out. The milliseconds are
        // rounded up to seconds: 1500 gives 2, and 0 gives 1.
        curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, (settings.receiveTimeoutMs + 999) / 1000));
        if (settings.bodyLimit != 0)
            curl().easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(settings.bodyLimit));
        curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl().easy_setopt(easy, CURLOPT_WRITEDATA, this);
        configureTrust(easy);
        if (verb == "POST") {
            curl().easy_setopt(easy, CURLOPT_POST, 1L);
            // The size is set before COPYPOSTFIELDS so libcurl copies exactly that many bytes;
            // because it copies, request.body need not outlive the call.
            curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
            curl().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        } else {
            curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        resetResponse();
        if (curl().multi_add_handle(multi, easy) != CURLM_OK)
            return ERROR_INTERNET_INTERNAL_ERROR;
        attached = true;
        return ERROR_SUCCESS;
    }

    // The WinINet code of a finished, failed transfer.
    DWORD failureCode() const
    {
        // A failure set by onBody wins, since libcurl's own result is then only the write error
        // that onBody caused.
        if (failure != ERROR_SUCCESS)
            return failure;
        return codeOf(result, easy);
    }

    TransferSettings settings;
    CurlUrl url;  // the current request's, read by the easy handle: released after it
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    bool attached = false;
    bool sent = false;

    long status = 0;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> headers;
    bool headersDone = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    DWORD failure = ERROR_SUCCESS;
    std::uint64_t received = 0;
    std::string pending;
    std::size_t pendingOffset = 0;
    bool paused = false;
};

CurlTransfer::CurlTransfer(TransferSettings settings) : state(std::make_unique<State>(std::move(settings)))
{
    curl();  // libcurl is loaded here, on the first transfer
}

CurlTransfer::~CurlTransfer() = default;

DWORD CurlTransfer::send(const TransferRequest& request)
{
    State& s = *state;
    s.sent = false;
    if (!curl().loaded)
        return ERROR_INTERNET_INTERNAL_ERROR;
    s.detach();
    if (s.easy)
        curl().easy_reset(s.easy);  // nothing refers to an earlier URL handle
    DWORD invalid = ERROR_SUCCESS;
    s.url = makeCurlUrl(request.target, invalid);
    if (!s.url)
        return invalid;
    bool secure = request.target.secure;
    std::string verb = request.verb;
    TransferRequest current = request;
    // Each round sends one request; a followed redirect loops again on the same URL handle, with
    // the new verb and body.
    for (int redirects = 0;; ++redirects) {
        if (const DWORD code = s.setUp(current, verb))
            return code;
        // Waits only for the final headers or the end of the transfer; the body is left for read.
        while (!s.headersDone && !s.finished)
            s.pump();
        // A failure after the headers belongs to the body: the reader sees it after the bytes that came.
        if (s.finished && !s.headersDone && (s.result != CURLE_OK || s.failure != ERROR_SUCCESS)) {
            long connectCode = 0;
            curl().easy_getinfo(s.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
            if (connectCode == 407) {  // the proxy wants a login: a response like any other
                s.resetResponse();
                s.status = 407;
                s.statusText = "Proxy Authentication Required";
                s.finished = true;
                s.headersDone = true;
                s.sent = true;
                return ERROR_SUCCESS;
            }
            return s.failureCode();
        }
        const std::string* location = header("location");
        if (!s.settings.followRedirects || !isRedirect(s.status) || !location)
            break;
        char* target = nullptr;
        curl().easy_getinfo(s.easy, CURLINFO_REDIRECT_URL, &target);
        // redirects counts the redirects followed so far, so the eleventh Location is refused and
        // at most kMaxRedirects are followed.
        if (!target || redirects + 1 > kMaxRedirects)
            return ERROR_HTTP_REDIRECT_FAILED;
        const std::string next(target);
        const std::string scheme = schemeOf(next);
        if (scheme != "http" && scheme != "https")
            return ERROR_HTTP_REDIRECT_FAILED;
        if (secure && scheme == "http")
            return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
        // A 303 always turns the request into a GET without a body, and a POST does the same on
        // 301 or 302; 307 and 308 repeat the same verb and body.
        if (s.status == 303 || (verb == "POST" && (s.status == 301 || s.status == 302))) {
            verb = "GET";
            current.body.clear();
        }
        s.detach();  // the URL handle is changed only between transfers
        if (curl().url_set(s.url.get(), CURLUPART_URL, next.c_str(), 0) != CURLUE_OK)
            return ERROR_HTTP_REDIRECT_FAILED;
        secure = scheme == "https";
    }
    s.sent = true;
    return ERROR_SUCCESS;
}

bool CurlTransfer::responded() const
{
    return state->sent;
}

long CurlTransfer::status() const
{
    return state->status;
}

const std::string& CurlTransfer::statusText() const
{
    return state->statusText;
}

// A linear search. The names were stored lowered, so lowering the wanted name makes the match
// ignore case.
const std::string* CurlTransfer::header(const std::string& name) const
{
    const std::string wanted = lowerCase(name);
    for (const auto& entry : state->headers) {
        if (entry.first == wanted)
            return &entry.second;
    }
    return nullptr;
}

DWORD CurlTransfer::read(unsigned char* buffer, std::size_t size, std::size_t& count)
{
    State& s = *state;
    count = 0;
    if (!s.sent)
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    // Waits until bytes are buffered or the transfer ends. A paused transfer is resumed first;
    // resuming may already deliver the held chunk into pending, and then no pump is needed.
    while (s.pendingSize() == 0 && !s.finished) {
        if (s.paused) {
            s.paused = false;
            curl().easy_pause(s.easy, CURLPAUSE_CONT);
            if (s.pendingSize() != 0)
                break;
        }
        s.pump();
    }
    if (s.pendingSize() != 0) {
        // At most size bytes are copied; the rest stays after pendingOffset for the next call.
        count = std::min(size, s.pendingSize());
        std::memcpy(buffer, s.pending.data() + s.pendingOffset, count);
        s.pendingOffset += count;
        return ERROR_SUCCESS;
    }
    // A failed transfer reports its code only after every buffered byte has been handed out;
    // otherwise a count of 0 with code 0 marks the end of the body.
    if (s.result != CURLE_OK || s.failure != ERROR_SUCCESS)
        return s.failureCode();
    return ERROR_SUCCESS;
}

} // namespace inet
} // namespace kplatform
