// Chain building on OpenSSL's verifier: "ROOT" is trusted, "MY", "CA" and "AddressBook" (and an
// additional store) offer untrusted intermediates; no network, no revocation.
#include "platform/StandInState.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <stdexcept>

using namespace kplatform::standin::detail;

namespace {

struct ChainObject {
    CERT_CHAIN_CONTEXT context{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
};

DWORD trustBit(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:  // the same, for a certificate alone
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return CERT_TRUST_INVALID_EXTENSION;
    default:
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    }
}

struct Collected {
    std::map<int, DWORD> byDepth;
};

int collect(int ok, X509_STORE_CTX* ctx)
{
    if (!ok) {
        auto* c = static_cast<Collected*>(X509_STORE_CTX_get_ex_data(ctx, 0));
        c->byDepth[X509_STORE_CTX_get_error_depth(ctx)] |= trustBit(X509_STORE_CTX_get_error(ctx));
    }
    return 1;  // go on: the whole chain is judged, as the Windows engine does
}

BOOL fail(DWORD code)
{
    ERR_clear_error();
    SetLastError(code);
    return FALSE;
}

} // namespace

BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, LPFILETIME time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA chainPara, DWORD, LPVOID reserved,
                             PCCERT_CHAIN_CONTEXT* chainContext)
{
    Guard lock(state().mutex);
    DWORD code = 0;
    if (injected("CertGetCertificateChain", code))
        return fail(code);
    if (chainContext)
        *chainContext = nullptr;
    ContextObject* leafObject = findContext(context);
    StoreObject* extra = additionalStore ? findStore(additionalStore) : nullptr;
    if (engine != HCCE_CURRENT_USER || !leafObject || !chainPara || chainPara->cbSize < sizeof(CERT_CHAIN_PARA) ||
        reserved || !chainContext || (additionalStore && !extra))
        return fail(E_INVALIDARG);
    try {
        X509Ptr leaf = parseDer(leafObject->der);
        if (!leaf)
            return fail(CRYPT_E_ASN1_BADTAG);
        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> trusted(X509_STORE_new(), X509_STORE_free);
        std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
            sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
        if (!trusted || !untrusted)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        auto addAll = [&](const StoreSnapshot& certs, bool trust) {
            for (const StoredCert& c : *certs) {
                X509Ptr x = c.parsed && X509_up_ref(c.parsed.get()) ? X509Ptr(c.parsed.get(), X509_free)
                                                                   : parseDer(c.der);
                if (!x)
                    continue;
                if (trust)
                    X509_STORE_add_cert(trusted.get(), x.get());
                else if (sk_X509_push(untrusted.get(), x.get()))
                    x.release();
            }
        };
        addAll(loadStoreSnapshot("ROOT"), true);
        for (const char* s : {"MY", "CA", "AddressBook"})
            addAll(loadStoreSnapshot(s), false);
        if (extra)
            addAll(storeCertificates(*extra), false);

        std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
        if (!ctx || !X509_STORE_CTX_init(ctx.get(), trusted.get(), leaf.get(), untrusted.get()))
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        if (time) {
            // FILETIME counts 100 ns steps since 1601-01-01.
            const unsigned long long ticks = (static_cast<unsigned long long>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
            X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(ticks / 10000000ULL) - 11644473600LL);
        }
        Collected collected;
        X509_STORE_CTX_set_ex_data(ctx.get(), 0, &collected);
        X509_STORE_CTX_set_verify_cb(ctx.get(), collect);
        X509_verify_cert(ctx.get());
        ERR_clear_error();
        STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());

        auto chain = std::make_shared<ChainObject>();
        const int n = built ? sk_X509_num(built) : 0;
        chain->elements.resize(n ? static_cast<std::size_t>(n) : 1);
        DWORD all = 0;
        for (int i = 0; i < (n ? n : 1); ++i) {
            StoredCert c;
            c.der = n ? derOf(sk_X509_value(built, i)) : leafObject->der;
            c.sha1 = sha1Hex(c.der);
            CERT_CHAIN_ELEMENT& e = chain->elements[static_cast<std::size_t>(i)];
            e.cbSize = sizeof(CERT_CHAIN_ELEMENT);
            e.pCertContext = makeContext(nullptr, c);
            e.TrustStatus.dwErrorStatus = collected.byDepth.count(i) ? collected.byDepth[i] : 0;
            all |= e.TrustStatus.dwErrorStatus;
        }
        for (const auto& [depth, bits] : collected.byDepth)
            all |= bits;
        for (auto& e : chain->elements)
            chain->elementPtrs.push_back(&e);
        chain->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
        chain->simple.TrustStatus.dwErrorStatus = all;
        chain->simple.cElement = static_cast<DWORD>(chain->elements.size());
        chain->simple.rgpElement = chain->elementPtrs.data();
        chain->simplePtr = &chain->simple;
        chain->context.cbSize = sizeof(CERT_CHAIN_CONTEXT);
        chain->context.TrustStatus.dwErrorStatus = all;
        chain->context.cChain = 1;
        chain->context.rgpChain = &chain->simplePtr;
        Guard g(state().mutex);
        state().chains[&chain->context] = chain;
        *chainContext = &chain->context;
        return TRUE;
    } catch (const std::exception&) {
        return fail(ERROR_ACCESS_DENIED);
    }
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chainContext)
{
    DWORD code = 0;
    injected("CertFreeCertificateChain", code);
    Guard g(state().mutex);
    auto it = state().chains.find(chainContext);
    if (it == state().chains.end())
        return;
    for (DWORD i = 0; i < chainContext->rgpChain[0]->cElement; ++i)
        if (ContextObject* o = findContext(chainContext->rgpChain[0]->rgpElement[i]->pCertContext))
            releaseContext(o);
    state().chains.erase(it);
}
