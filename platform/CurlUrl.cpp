#include "platform/CurlUrl.h"

#include "platform/WinInet.h"

#include <cstring>

namespace kplatform {
namespace inet {
namespace {

// Bytes above 0x7F as "%XX", in upper case (RFC 3986, 2.1); escapes already in the text are left as they
// are. False for a blank or a control character.
bool escapeText(const std::string& text, std::string& out)
{
    static const char hex[] = "0123456789ABCDEF";
    out.clear();
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F)
            return false;
        if (c < 0x80) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return true;
}

// The path without its "." and ".." segments (RFC 3986, 5.2.4), as libcurl resolves a URL's path. One pass:
// each input byte is looked at a bounded number of times.
std::string withoutDotSegments(const std::string& path)
{
    std::string out;
    std::size_t at = 0;
    const auto startsWith = [&](const char* text) { return path.compare(at, std::strlen(text), text) == 0; };
    const auto restIs = [&](const char* text) { return path.compare(at, std::string::npos, text) == 0; };
    const auto dropLastSegment = [&out] {
        const auto slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (at < path.size()) {
        if (startsWith("../")) {
            at += 3;
        } else if (startsWith("./") || startsWith("/./")) {
            at += 2;
        } else if (restIs("/.")) {
            out += '/';
            at = path.size();
        } else if (startsWith("/../")) {
            at += 3;
            dropLastSegment();
        } else if (restIs("/..")) {
            dropLastSegment();
            out += '/';
            at = path.size();
        } else if (restIs(".") || restIs("..")) {
            at = path.size();
        } else {
            const auto next = path.find('/', at + 1);
            const std::size_t end = next == std::string::npos ? path.size() : next;
            out.append(path, at, end - at);
            at = end;
        }
    }
    return out;
}

// The path and the query as they are sent; false for a blank or a control character, which no request
// line may hold.
bool requestParts(const std::string& text, std::string& path, std::string& query, bool& hasQuery)
{
    const std::string sent = text.substr(0, text.find('#'));
    const auto mark = sent.find('?');
    hasQuery = mark != std::string::npos;
    return escapeText(withoutDotSegments(sent.substr(0, mark)), path) &&
           escapeText(hasQuery ? sent.substr(mark + 1) : std::string(), query);
}

} // namespace

void CurlUrlDeleter::operator()(CURLU* url) const
{
    curl().url_cleanup(url);
}

CurlUrl makeCurlUrl(const UrlTarget& target, DWORD& code)
{
    code = ERROR_INTERNET_INVALID_URL;
    std::string path;
    std::string query;
    bool hasQuery = false;
    if (!requestParts(target.path, path, query, hasQuery))
        return nullptr;
    if (target.port == 0) {
        code = ERROR_INTERNET_CANNOT_CONNECT;
        return nullptr;
    }
    CurlUrl url(curl().url());
    if (!url) {
        code = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // libcurl lowers the escapes of a path or a query set as a part, never those of a URL text: the path and
    // the query are read from a text under a fixed host (after its first "/" nothing is a "#", a blank or a
    // control character, so none of it is taken for another part), and the scheme, host and port are set as
    // parts over it. The dot segments are resolved already, so the path is taken as it is; like a path part,
    // it starts with "/".
    const std::string lead = !path.empty() && path[0] == '/' ? "" : "/";
    const std::string text = "http://localhost" + lead + path + (hasQuery ? "?" + query : std::string());
    const std::string port = std::to_string(target.port);
    if (curl().url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK ||
        curl().url_set(url.get(), CURLUPART_SCHEME, target.secure ? "https" : "http", 0) != CURLUE_OK ||
        curl().url_set(url.get(), CURLUPART_HOST, target.host.c_str(), 0) != CURLUE_OK ||
        curl().url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK)
        return nullptr;
    code = ERROR_SUCCESS;
    return url;
}

} // namespace inet
} // namespace kplatform
