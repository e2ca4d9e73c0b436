// Chain building on OpenSSL's verifier: "ROOT" is trusted, "MY", "CA" and "AddressBook" (and an
// additional store) offer untrusted intermediates; no network, no revocation.
#include "platform/StandInState.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <stdexcept>

using namespace kplatform::standin::detail;

namespace {

// Owns everything a returned CERT_CHAIN_CONTEXT points into. context.rgpChain points at simplePtr,
// which points at simple; simple.rgpElement points into elementPtrs, whose entries point into
// elements. elementPtrs is filled only after elements has its final size, so those addresses stay
// put. The object lives in state().chains until CertFreeCertificateChain.
struct ChainObject {
    CERT_CHAIN_CONTEXT context{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
};

// Maps one OpenSSL verify error to one CERT_TRUST_* bit; any error not listed counts as not valid
// for usage.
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

// Error bits per chain depth (0 is the leaf), ORed together when a depth reports more than one
// error.
struct Collected {
    std::map<int, DWORD> byDepth;
};

// Verify callback. Slot 0 of ctx's ex_data holds the Collected that CertGetCertificateChain set.
// Each failure is recorded at its depth, and returning 1 lets OpenSSL carry on as if the check had
// passed.
int collect(int ok, X509_STORE_CTX* ctx)
{
    if (!ok) {
        auto* c = static_cast<Collected*>(X509_STORE_CTX_get_ex_data(ctx, 0));
        c->byDepth[X509_STORE_CTX_get_error_depth(ctx)] |= trustBit(X509_STORE_CTX_get_error(ctx));
    }
    return 1;  // go on: the whole chain is judged, as the Windows engine does
}

// Frees the stack and drops one reference of each certificate in it.
void freeStack(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }

// Adds the certificates of `certs` that may be authorities (decoding only those); false when memory
// runs out.
bool offerAuthorities(const std::vector<StoredCert>& certs, STACK_OF(X509)* untrusted)
{
    // mayBeAuthority comes from the facts read without a full decode, so non-authority
    // certificates are never decoded.
    for (const StoredCert& c : certs) {
        if (!factsOf(c).mayBeAuthority())
            continue;
        const std::shared_ptr<X509> x = decodedOf(c);
        if (!x)
            continue;
        // The stack owns one reference per entry (released by freeStack), so one is taken before
        // the push and given back if the push fails.
        if (!X509_up_ref(x.get()))
            return false;
        if (!sk_X509_push(untrusted, x.get())) {
            X509_free(x.get());
            return false;
        }
    }
    return true;
}

// The trusted store ("ROOT") and the intermediates ("MY", "CA", "AddressBook", authorities only) of
// the stores' current snapshots, made again only when a snapshot changed.
struct ChainStores {
    std::vector<StoreSnapshot> snapshots;
    std::shared_ptr<X509_STORE> trusted;
    std::shared_ptr<STACK_OF(X509)> untrusted;
};

const ChainStores& chainStores()
{
    // Allocated once and never deleted.
    static auto* cached = new ChainStores();  // used under the stand-in's mutex until the process ends
    std::vector<StoreSnapshot> now;
    for (const char* s : {"ROOT", "MY", "CA", "AddressBook"})
        now.push_back(loadStoreSnapshot(s));
    // While ROOT, MY, CA and AddressBook are unchanged, the stores built before are reused. An
    // empty cache (no trusted store) is rebuilt every time.
    if (cached->trusted && now == cached->snapshots)
        return *cached;
    ChainStores made;
    made.snapshots = now;
    made.trusted.reset(X509_STORE_new(), X509_STORE_free);
    made.untrusted.reset(sk_X509_new_null(), freeStack);
    *cached = ChainStores();  // empty (no trusted store) while it cannot be made
    if (!made.trusted || !made.untrusted)
        return *cached;
    // now[0] is ROOT: every decodable certificate in it is trusted, authority or not. The result
    // of adding is not checked; any errors it queued are cleared next.
    for (const StoredCert& c : *now[0])
        if (const std::shared_ptr<X509> x = decodedOf(c))
            X509_STORE_add_cert(made.trusted.get(), x.get());
    ERR_clear_error();
    for (std::size_t i = 1; i < now.size(); ++i)
        if (!offerAuthorities(*now[i], made.untrusted.get()))
            return *cached;
    *cached = std::move(made);
    return *cached;
}

// Empties OpenSSL's error queue so no error reaches a later caller, and reports code through
// SetLastError.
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
    // When injected reports a code for this function, that code is returned before any argument is
    // checked.
    if (injected("CertGetCertificateChain", code))
        return fail(code);
    if (chainContext)
        *chainContext = nullptr;
    ContextObject* leafObject = findContext(context);
    StoreObject* extra = additionalStore ? findStore(additionalStore) : nullptr;
    // Only the current-user engine is accepted. cbSize may exceed CERT_CHAIN_PARA but not fall
    // short of it. An additional store handle that is not known fails rather than being ignored.
    if (engine != HCCE_CURRENT_USER || !leafObject || !chainPara || chainPara->cbSize < sizeof(CERT_CHAIN_PARA) ||
        reserved || !chainContext || (additionalStore && !extra))
        return fail(E_INVALIDARG);
    try {
        const std::shared_ptr<X509> leaf = decodedOf(*leafObject->info, leafObject->der);
        if (!leaf)
            return fail(CRYPT_E_ASN1_BADTAG);
        // A copy: its shared_ptrs keep these stores alive even if another call rebuilds the cache.
        const ChainStores stores = chainStores();
        if (!stores.trusted || !stores.untrusted)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        std::shared_ptr<STACK_OF(X509)> untrusted = stores.untrusted;
        if (extra) {
            // The cached stack must stay unchanged, so with an additional store a new stack
            // holding its own references to the same certificates is extended instead.
            untrusted.reset(X509_chain_up_ref(stores.untrusted.get()), freeStack);
            if (!untrusted || !offerAuthorities(*storeCertificates(*extra), untrusted.get()))
                return fail(ERROR_NOT_ENOUGH_MEMORY);
        }

        std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
        if (!ctx || !X509_STORE_CTX_init(ctx.get(), stores.trusted.get(), leaf.get(), untrusted.get()))
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        // For example, 116444736000000000 ticks are 11644473600 s, which minus the seconds from
        // 1601 to 1970 gives Unix time 0. Parts of a second are dropped. Without time, OpenSSL
        // checks against the current time.
        if (time) {
            // FILETIME counts 100 ns steps since 1601-01-01.
            const unsigned long long ticks = (static_cast<unsigned long long>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
            X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(ticks / 10000000ULL) - 11644473600LL);
        }
        Collected collected;
        X509_STORE_CTX_set_ex_data(ctx.get(), 0, &collected);
        X509_STORE_CTX_set_verify_cb(ctx.get(), collect);
        // The result is not used: collect accepts every error, so the outcome is read from
        // collected and from the chain built so far.
        X509_verify_cert(ctx.get());
        ERR_clear_error();
        STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());

        auto chain = std::make_shared<ChainObject>();
        const int n = built ? sk_X509_num(built) : 0;
        // When OpenSSL built no chain, a single element holding the leaf itself is returned, so
        // the chain is never empty.
        chain->elements.resize(n ? static_cast<std::size_t>(n) : 1);
        DWORD all = 0;
        for (int i = 0; i < (n ? n : 1); ++i) {
            StoredCert c;
            if (n) {
                X509* element = sk_X509_value(built, i);
                c.der = derOf(element);
                // The built chain is freed with ctx, so each element takes its own reference. If
                // that fails, the element keeps only its DER without a decoded certificate.
                if (X509_up_ref(element)) {
                    c.info->x509 = std::shared_ptr<X509>(element, X509_free);
                    c.info->decoded = true;
                }
            } else {
                c.der = leafObject->der;
                c.info = leafObject->info;
            }
            c.sha1 = sha1Hex(c.der);
            CERT_CHAIN_ELEMENT& e = chain->elements[static_cast<std::size_t>(i)];
            e.cbSize = sizeof(CERT_CHAIN_ELEMENT);
            e.pCertContext = makeContext(nullptr, c);
            // OpenSSL's depth i is element i here, leaf first.
            e.TrustStatus.dwErrorStatus = collected.byDepth.count(i) ? collected.byDepth[i] : 0;
            all |= e.TrustStatus.dwErrorStatus;
        }
        // Errors at depths beyond the built chain (or at any depth above 0 when it was empty)
        // still reach the overall status.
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
    // A pointer that is unknown or already freed is ignored.
    auto it = state().chains.find(chainContext);
    if (it == state().chains.end())
        return;
    // Each element's certificate context, made by makeContext, is released while the chain object
    // that holds those pointers still exists; only then is it erased.
    for (DWORD i = 0; i < chainContext->rgpChain[0]->cElement; ++i)
        if (ContextObject* o = findContext(chainContext->rgpChain[0]->rgpElement[i]->pCertContext))
            releaseContext(o);
    state().chains.erase(it);
}
