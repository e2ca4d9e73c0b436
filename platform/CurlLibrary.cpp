/*
 * Resolves the libcurl entry points at run time: load opens the shared object by soname, binds
 * every pointer of a CurlLibrary, then runs the global initialisation. curl keeps the outcome in a
 * function-local static, so all of this happens once per process. Any failure gives back a default
 * CurlLibrary, whose loaded is false and whose pointers are all null.
 */
#include "platform/CurlLibrary.h"

#include "platform/SharedObject.h"

#include <string>

namespace kplatform {
namespace inet {

namespace {

CurlLibrary load()
{
    const char* const what = "libcurl";
    SharedObject module = openSharedObject("libcurl.so.4", what);
    if (!module)
        return CurlLibrary();
    // Filled in as binding goes; on any failure it is dropped and a fresh default is returned, so
    // no caller ever sees a half-bound set.
    CurlLibrary l;
    // Kept local: the global initialisation is called only here, once.
    decltype(&::curl_global_init) globalInit = nullptr;
    if (!bindFunction(module.get(), "curl_global_init", globalInit) ||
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
        !bindFunction(module.get(), "curl_url", l.url) ||
        !bindFunction(module.get(), "curl_url_cleanup", l.url_cleanup) ||
        !bindFunction(module.get(), "curl_url_set", l.url_set) ||
        !bindFunction(module.get(), "SSL_CTX_get_cert_store", l.ssl_ctx_get_cert_store)) {
        logOpenFailure(what);
        return CurlLibrary();
    }
    const CURLcode started = globalInit(CURL_GLOBAL_DEFAULT);
    module.release();  // never closed: its handles, or what a failed start left, live until the process ends
    if (started != CURLE_OK) {
        logOpenFailure(what, "curl_global_init answered " + std::to_string(int(started)));
        return CurlLibrary();
    }
    l.loaded = true;
    return l;
}

} // namespace

const CurlLibrary& curl()
{
    // Initialised on the first call only, which C++ makes thread-safe; a failed load is kept as
    // well, so it is never retried.
    static const CurlLibrary library = load();
    return library;
}

} // namespace inet
} // namespace kplatform
