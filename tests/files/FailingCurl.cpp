// A stand-in libcurl.so.4 for the tests: it has every function the host binds, and curl_global_init fails
// (CURLE_FAILED_INIT). Nothing else is ever called.
#define ORVALIS_UNUSED_ENTRY(name) \
    extern "C" __attribute__((visibility("default"))) void name() {}

extern "C" __attribute__((visibility("default"))) int curl_global_init(long)
{
    return 2;
}

ORVALIS_UNUSED_ENTRY(curl_easy_init)
ORVALIS_UNUSED_ENTRY(curl_easy_cleanup)
ORVALIS_UNUSED_ENTRY(curl_easy_reset)
ORVALIS_UNUSED_ENTRY(curl_easy_setopt)
ORVALIS_UNUSED_ENTRY(curl_easy_getinfo)
ORVALIS_UNUSED_ENTRY(curl_easy_pause)
ORVALIS_UNUSED_ENTRY(curl_multi_init)
ORVALIS_UNUSED_ENTRY(curl_multi_cleanup)
ORVALIS_UNUSED_ENTRY(curl_multi_add_handle)
ORVALIS_UNUSED_ENTRY(curl_multi_remove_handle)
ORVALIS_UNUSED_ENTRY(curl_multi_perform)
ORVALIS_UNUSED_ENTRY(curl_multi_info_read)
ORVALIS_UNUSED_ENTRY(curl_multi_poll)
ORVALIS_UNUSED_ENTRY(curl_slist_append)
ORVALIS_UNUSED_ENTRY(curl_slist_free_all)
ORVALIS_UNUSED_ENTRY(curl_url)
ORVALIS_UNUSED_ENTRY(curl_url_cleanup)
ORVALIS_UNUSED_ENTRY(curl_url_set)
ORVALIS_UNUSED_ENTRY(SSL_CTX_get_cert_store)
