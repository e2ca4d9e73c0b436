#pragma once
// HTTP client calls under their WinINet names, on libcurl. The calls keep the arguments, results and
// last-error codes that callers compare with; what differs from WinINet:
// - TLS peers are always verified against the system's trust plus the "ROOT" store, with host-name
//   checks; there are no security flags to relax that.
// - Redirects (unless INTERNET_FLAG_NO_AUTO_REDIRECT) are followed for http and https only, at most 10,
//   never from https down to http.
// - Proxies come from the environment (libcurl's rules); a proxy asking for a login answers status 407.
// - The connect time-out is the connect limit; the receive time-out is a low-speed limit (a transfer
//   that moves no byte for that long fails with ERROR_INTERNET_TIMEOUT).
// - The body is pulled from the network as InternetReadFile asks for it. A body cut short fails the
//   read; a body above INTERNET_OPTION_MAX_BODY_SIZE fails with ERROR_FILE_TOO_LARGE.
// - Wide arguments (host, path, headers, ...) carry bytes, one per character from 0 to 255, as callers widen
//   a URL byte by byte; a character above 255 is refused (ERROR_INTERNET_INVALID_URL in a host or path,
//   ERROR_INVALID_PARAMETER elsewhere). Wide answers (HttpQueryInfoW) are UTF-8 decoded.
// - The server (InternetConnectW) is a host name, an IPv4 address or an IPv6 address in brackets. libcurl
//   gets the request's scheme, host and port as parts of its URL, so nothing in the path can change the
//   host. In the path and query, bytes above 0x7F go out percent-encoded in upper case ("ç" in UTF-8 as
//   %C3%A7) and escapes already there go out as written; "." and ".." segments are resolved and a fragment
//   is not sent; a blank or a control character fails the send with ERROR_INTERNET_INVALID_URL.
// - libcurl is opened on the first send; without it (logged once) every send fails with
//   ERROR_INTERNET_INTERNAL_ERROR.
// Handles are not shared between threads at the same time; any one thread may use a handle.
#include "platform/WinBase.h"

#include <cstdint>

typedef void* HINTERNET;
typedef std::uint16_t INTERNET_PORT;
typedef std::uintptr_t DWORD_PTR;
typedef DWORD* LPDWORD;

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;

// Options (a DWORD each). Set on a session or connection, they pass on to the handles opened below it.
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
// This layer's own: the largest body a request may receive, in bytes (0: no limit, the default).
constexpr DWORD INTERNET_OPTION_MAX_BODY_SIZE = 0x7F000001;

constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_LAST_MODIFIED = 11;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
constexpr DWORD HTTP_QUERY_LOCATION = 33;
constexpr DWORD HTTP_QUERY_CACHE_CONTROL = 49;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_INVALID_HEADER = 12153;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

// A session: `agent` is the User-Agent of every request below it. Only the preconfigured access type
// exists (proxies from the environment); `proxy` and `bypass` must be null.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass, DWORD flags);

// A connection to host:port. No network traffic yet. An empty host fails with ERROR_INVALID_PARAMETER.
HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, LPCWSTR userName,
                           LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context);

// Only the DWORD options above.
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength);

// `verb` "GET" or "POST" (null: "GET"); `objectName` the path with its query; `acceptTypes` a
// null-terminated list (or null). INTERNET_FLAG_SECURE speaks https.
HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context);

// Sends the request and waits for the final response's headers. `headers` are "Name: value" lines
// separated by "\r\n" (`headersLength` characters, or DWORD(-1) for a zero-terminated text). Any
// status is a success; transport failures set the WinINet error code.
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);

// After a successful send: the status code, status text, Content-Length, Last-Modified, Location or
// Cache-Control. With HTTP_QUERY_FLAG_NUMBER `buffer` receives a DWORD; otherwise a zero-terminated
// text and `*bufferLength` its length without the zero (a short buffer: ERROR_INSUFFICIENT_BUFFER
// and the size needed). A header the response lacks: ERROR_HTTP_HEADER_NOT_FOUND. `index` is ignored.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
// The same with lengths in bytes of wide text.
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);

// Up to `toRead` bytes of the body; `*read` 0 at its end. A transfer that failed fails the call.
BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);

// Releases any handle (a request's transfer ends at once). Closing a parent leaves its children usable.
BOOL InternetCloseHandle(HINTERNET handle);
