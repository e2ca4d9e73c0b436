#pragma once
// libcurl bound on the first transfer (dlopen by its soname, never closed): a program that downloads
// nothing never loads it, nor the thirty libraries it needs (libssl among them). Only the types come from
// their headers. A libcurl that cannot be opened, bound or globally initialised is logged once and leaves
// every transfer failing.
#include <curl/curl.h>
#include <openssl/ssl.h>

namespace kplatform {
namespace inet {

struct CurlLibrary {
    bool loaded = false;  // false: libcurl could not be loaded, every pointer is null
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_pause) easy_pause = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    // From the TLS library libcurl itself loads, for its context callback.
    decltype(&::SSL_CTX_get_cert_store) ssl_ctx_get_cert_store = nullptr;
};

// The library, loaded and globally initialised on the first call.
const CurlLibrary& curl();

} // namespace inet
} // namespace kplatform
