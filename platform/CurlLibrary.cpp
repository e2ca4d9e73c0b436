#include "platform/CurlLibrary.h"

#include "platform/SharedObject.h"

namespace kplatform {
namespace inet {

namespace {

CurlLibrary load()
{
    SharedObject module(::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL));
    CurlLibrary l;
    decltype(&::curl_global_init) globalInit = nullptr;
    if (!module || !bindFunction(module.get(), "curl_global_init", globalInit) ||
        !bindFunction(module.get(), "curl_easy_init", l.easy_init) ||
        !bindFunction(module.get(), "curl_easy_cleanup", l.easy_cleanup) ||
        !bindFunction(module.get(), "curl_easy_reset", l.easy_reset) ||
        !bindFunction(module.get(), "curl_easy_setopt", l.easy_setopt) ||
        !bindFunction(module.get(), "curl_easy_getinfo", l.easy_getinfo) ||
        !bindFunction(module.get(), "curl_easy_pause", l.easy_pause) ||
        !bindFunction(module.get(), "curl_multi_init", l.multi_init) ||
        !bindFunction(module.get(), "curl_multi_cleanup", l.multi_cleanup) ||
        !bindFunction(module.get(), "curl_multi_add_handle", l.multi_add_handle) ||
        !bindFunction(module.get(), "curl_multi_remove_handle", l.multi_remove_handle) ||
        !bindFunction(module.get(), "curl_multi_perform", l.multi_perform) ||
        !bindFunction(module.get(), "curl_multi_info_read", l.multi_info_read) ||
        !bindFunction(module.get(), "curl_multi_poll", l.multi_poll) ||
        !bindFunction(module.get(), "curl_slist_append", l.slist_append) ||
        !bindFunction(module.get(), "curl_slist_free_all", l.slist_free_all) ||
        !bindFunction(module.get(), "SSL_CTX_get_cert_store", l.ssl_ctx_get_cert_store))
        return CurlLibrary();
    globalInit(CURL_GLOBAL_DEFAULT);
    l.loaded = true;
    module.release();  // never closed: its handles live until the process ends
    return l;
}

} // namespace

const CurlLibrary& curl()
{
    static const CurlLibrary library = load();
    return library;
}

} // namespace inet
} // namespace kplatform
