// Certificate requests: the key pair is made by the repository and the request is signed by it, so
// the private key never leaves a token or a key container.
#include "signer/CertificateRequest.h"

#include "host/base/Base64.h"
#include "signer/Exceptions.h"
#include "signer/OpenSslPtr.h"
#include "signer/Repository.h"
#include "signer/SubjectAltNames.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>


namespace kestro {
namespace signer {

namespace {

const char* const kExtensionError = "Error creating X509_EXTENSION";

[[noreturn]] void fail(const std::string& detail) {
    ERR_clear_error();
    throw KeyPairGenerationException(detail);
}

struct ExtensionsFree {
    void operator()(STACK_OF(X509_EXTENSION) * extensions) const {
        sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(ASN1_BIT_STRING* bits) const { ASN1_BIT_STRING_free(bits); }
    void operator()(X509_ALGOR* algorithm) const { X509_ALGOR_free(algorithm); }
};
using ExtensionsPtr = std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionsFree>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, ExtensionsFree>;
using BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, ExtensionsFree>;
using AlgorithmPtr = std::unique_ptr<X509_ALGOR, ExtensionsFree>;

void pushExtension(STACK_OF(X509_EXTENSION) * extensions, X509_EXTENSION* made) {
    ExtensionPtr extension(made);
    if (!extension || sk_X509_EXTENSION_push(extensions, extension.get()) <= 0) {
        fail(kExtensionError);
    }
    extension.release();
}

void addExtensions(X509_REQ* request, const std::vector<SanEntry>& subjectAltNames) {
    ExtensionsPtr extensions(sk_X509_EXTENSION_new_null());
    if (!extensions) {
        fail(kExtensionError);
    }
    if (!subjectAltNames.empty()) {
        const GeneralNamesPtr names = buildSubjectAltNames(subjectAltNames);
        pushExtension(extensions.get(), X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get()));
    }
    pushExtension(extensions.get(),
                  X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature,keyEncipherment"));
    if (X509_REQ_add_extensions(request, extensions.get()) != 1) {
        fail(kExtensionError);
    }
}

// Signs the request's information part with the repository's key: SHA-256 with RSA, no parameters.
void signRequest(Repository& repository, X509_REQ* request, const KeyReference& key) {
    unsigned char* encoded = nullptr;
    const int length = i2d_re_X509_REQ_tbs(request, &encoded);
    if (length < 1) {
        OPENSSL_free(encoded);
        fail("Error convert X509_REQ_INFO in DER format");
    }
    const Repository::Bytes info(encoded, encoded + length);
    OPENSSL_free(encoded);

    Repository::Bytes signature;
    try {
        signature = repository.rawSign(info, key, "SHA256");
    } catch (const SignatureException& e) {
        throw KeyPairGenerationException(e.what());
    }

    BitStringPtr bits(ASN1_BIT_STRING_new());
    if (!bits || ASN1_BIT_STRING_set(bits.get(), signature.data(), static_cast<int>(signature.size())) != 1) {
        fail("Error setting signature");
    }
    // No unused bits, whatever the last byte holds.
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    X509_REQ_set0_signature(request, bits.release());

    AlgorithmPtr algorithm(X509_ALGOR_new());
    if (!algorithm || X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_UNDEF,
                                      nullptr) != 1 ||
        X509_REQ_set1_signature_algo(request, algorithm.get()) != 1) {
        fail("Error setting signature algorithm");
    }
}

// Without subject entries the request gets the default subject; without SAN entries no subjectAltName.
std::shared_ptr<X509_REQ> buildRequest(Repository& repository, const std::wstring& keyName,
                                       const std::vector<SubjectEntry>& subject,
                                       const std::vector<SanEntry>& subjectAltNames, int keySize) {
    const KeyPair pair = repository.generateKeyPair(keyName, keySize);

    X509ReqPtr request(X509_REQ_new());
    if (!request) {
        fail("Error creating X509_REQ object");
    }
    const EvpKeyPtr publicKey(rsaPublicKeyToKey(pair.publicKey));
    if (X509_REQ_set_pubkey(request.get(), publicKey.get()) != 1) {
        fail("Error creating X509_REQ object");
    }

    X509_NAME* name = X509_REQ_get_subject_name(request.get());
    if (subject.empty()) {
        addDefaultSubject(name);
    } else {
        addSubjectEntries(name, subject);
    }

    addExtensions(request.get(), subjectAltNames);
    signRequest(repository, request.get(), pair.privateKey);
    return std::shared_ptr<X509_REQ>(request.release(), X509_REQ_free);
}

} // namespace

std::shared_ptr<X509_REQ> Repository::createCertificateRequest(const std::wstring& keyName,
                                                               const std::vector<SubjectEntry>& subject,
                                                               const std::vector<SanEntry>& subjectAltNames,
                                                               int keySize) {
    return buildRequest(*this, keyName, subject, subjectAltNames, keySize);
}

std::shared_ptr<X509_REQ> Repository::createDefaultCertificateRequest(const std::wstring& keyName, int keySize) {
    return buildRequest(*this, keyName, {}, {}, keySize);
}

std::string certificateRequestToBase64(const std::shared_ptr<X509_REQ>& request) {
    unsigned char* encoded = nullptr;
    const int length = request ? i2d_X509_REQ(request.get(), &encoded) : 0;
    if (length < 1) {
        OPENSSL_free(encoded);
        fail("Error convert X509_REQ in DER format");
    }
    std::vector<unsigned char> bytes(encoded, encoded + length);
    OPENSSL_free(encoded);
    return OrvalisLibrary::vectorToBase64(std::move(bytes));
}

} // namespace signer
} // namespace kestro
