// Key generation, key lookup, signing and decryption of the archive.
#include "signer/ArchiveRepository.h"

#include "signer/ArchiveRepositoryImpl.h"
#include "signer/Exceptions.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

namespace kestro {
namespace signer {

using archive_detail::throwOpenSslFailure;

namespace {

EVP_PKEY* rsaKeyOf(const KeyReference& key) {
    auto* pkey = static_cast<EVP_PKEY*>(key.get());
    if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
        throwOpenSslFailure("EVP_PKEY_get1_RSA", "Cannot get RSA key from private key");
    }
    return pkey;
}

// OpenSSL wants a valid pointer even for no bytes.
const unsigned char* bytesOf(const Repository::Bytes& bytes) {
    static const unsigned char none = 0;
    return bytes.empty() ? &none : bytes.data();
}

} // namespace

KeyPair ArchiveRepository::generateKeyPair(const std::wstring& keyName, int keySize) {
    ArchiveRepositoryImpl& d = *impl_;
    ERR_clear_error();
    // The old content goes first, also when the generation below fails.
    d.pkcs12.reset();
    d.privateKey.reset();
    d.certificate.reset();
    d.caCertificates.reset();
    d.state = Empty;
    try {
        EvpKeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
        EVP_PKEY* generated = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), keySize) <= 0 ||
            EVP_PKEY_keygen(ctx.get(), &generated) <= 0) {
            throwOpenSslFailure("RSA_generate_key");
        }
        std::shared_ptr<EVP_PKEY> key(generated, EVP_PKEY_free);
        KeyPair pair{rsaPublicKeyFromKey(key.get()), KeyReference(key)};
        d.privateKey = std::move(key);
        d.containerName = keyName;
        d.state = KeyPairOnly;
        return pair;
    } catch (const ArchiveException& e) {
        throw KeyPairGenerationException(e.what());
    }
}

KeyReference ArchiveRepository::getPrivateKey(const Certificate& certificate) {
    const ArchiveRepositoryImpl& d = *impl_;
    switch (d.state) {
    case Loaded:
        throw SignatureException("Not logged");
    case Empty:
        throw SignatureException("There isn't any private key");
    case KeyPairOnly:
        throw SignatureException("Certificate not present");
    default:
        break;
    }
    if (!d.hasKey()) {
        throw SignatureException("There isn't any private key");
    }
    if (!d.hasCertificate()) {
        throw SignatureException("Certificate not present");
    }
    const std::string own = Certificate(d.certificate.get()).fingerprint();
    if (own.empty() || own != certificate.fingerprint()) {
        throw SignatureException("Certificate not match in this archive");
    }
    return KeyReference(d.privateKey);
}

Repository::Bytes ArchiveRepository::rawSignDigest(const char* digestName, const Bytes& digest,
                                                   const KeyReference& key) {
    ERR_clear_error();
    try {
        EVP_PKEY* pkey = rsaKeyOf(key);
        const bool named = digestName != nullptr && *digestName != '\0';
        const char* function = named ? "RSA_sign" : "RSA_private_encrypt";
        const EVP_MD* md = nullptr;
        if (named) {
            const int nid = OBJ_txt2nid(digestName);
            if (nid == NID_undef) {
                ERR_clear_error();
                throw SignatureException("Hash algorithm not found");
            }
            md = EVP_get_digestbynid(nid);
            if (md == nullptr) {
                throwOpenSslFailure(function);
            }
        }
        EvpKeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
            (md != nullptr && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)) {
            throwOpenSslFailure(function);
        }
        Bytes signature(static_cast<std::size_t>(EVP_PKEY_get_size(pkey)));
        std::size_t length = signature.size();
        if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, bytesOf(digest), digest.size()) <= 0) {
            throwOpenSslFailure(function);
        }
        signature.resize(length);
        return signature;
    } catch (const ArchiveException& e) {
        throw SignatureException(e.what());
    }
}

Repository::Bytes ArchiveRepository::rawDecrypt(const Bytes& data, const KeyReference& key) {
    ERR_clear_error();
    try {
        auto* pkey = static_cast<EVP_PKEY*>(key.get());
        EvpKeyCtxPtr ctx(pkey != nullptr ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr);
        if (!ctx) {
            throwOpenSslFailure("EVP_PKEY_CTX_new", "There isn't any private key");
        }
        if (EVP_PKEY_decrypt_init(ctx.get()) <= 0) {
            throwOpenSslFailure("EVP_PKEY_decrypt_init");
        }
        std::size_t length = 0;
        if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, bytesOf(data), data.size()) <= 0) {
            throwOpenSslFailure("EVP_PKEY_decrypt");
        }
        Bytes plain(length);
        if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, bytesOf(data), data.size()) <= 0) {
            throwOpenSslFailure("EVP_PKEY_decrypt");
        }
        plain.resize(length);
        return plain;
    } catch (const ArchiveException& e) {
        throw DecryptionException(e.what());
    }
}

} // namespace signer
} // namespace kestro
