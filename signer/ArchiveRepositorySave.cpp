// Writing the archive: PKCS#12, the PEM key pair, and the private key alone.
#include "signer/ArchiveRepository.h"

#include "signer/ArchiveRepositoryImpl.h"
#include "signer/Exceptions.h"
#include "signer/StreamBio.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <stdexcept>

namespace kestro {
namespace signer {

using archive_detail::NarrowPassword;
using archive_detail::throwOpenSslFailure;

namespace {

struct Pkcs8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
    void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
};

// PKCS#5 v2.0: PBKDF2 with HMAC-SHA1 (named explicitly: OpenSSL 3 defaults to HMAC-SHA256), a random
// 8-byte salt and 2048 iterations, then AES-128-CBC with a random IV; written as "ENCRYPTED PRIVATE KEY".
void writeEncryptedPkcs8(BIO* bio, EVP_PKEY* key, const NarrowPassword& password) {
    const char* const function = "PEM_write_bio_PKCS8PrivateKey";
    std::unique_ptr<X509_ALGOR, Pkcs8Free> pbe(
        PKCS5_pbe2_set_iv(EVP_aes_128_cbc(), PKCS5_DEFAULT_ITER, nullptr, PKCS5_SALT_LEN, nullptr, NID_hmacWithSHA1));
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(EVP_PKEY2PKCS8(key));
    if (!pbe || !info) {
        throwOpenSslFailure(function);
    }
    std::unique_ptr<X509_SIG, Pkcs8Free> encrypted(
        PKCS8_set0_pbe(password.c_str(), password.length(), info.get(), pbe.get()));
    if (!encrypted) {
        throwOpenSslFailure(function);
    }
    pbe.release();  // now owned by `encrypted`
    if (PEM_write_bio_PKCS8(bio, encrypted.get()) != 1) {
        throwOpenSslFailure(function);
    }
}

void checkWritten(std::ostream& out, const char* function) {
    out.flush();
    if (!out) {
        throwOpenSslFailure(function, "Cannot write to the output stream");
    }
}

} // namespace

void ArchiveRepository::savePkcs12(const std::wstring& password, std::ostream& out) {
    ArchiveRepositoryImpl& d = *impl_;
    if ((d.state != Opened && d.state != KeyPairWithCertificate) || !d.hasKey() || !d.hasCertificate()) {
        throw SerializationException("Cannot save. It lacks either certificate, private key or CA.");
    }
    const std::string friendlyName = Certificate(d.certificate.get()).commonName();
    ERR_clear_error();
    try {
        const NarrowPassword narrow(password);
        PKCS12* built = PKCS12_create(narrow.c_str(), friendlyName.c_str(), d.privateKey.get(), d.certificate.get(),
                                      d.caCertificates.get(), 0, 0, 0, 0, 0);
        if (built == nullptr) {
            throwOpenSslFailure("PKCS12_create", "Cannot create PKCS#12");
        }
        d.pkcs12.reset(built);
        d.state = Opened;
        BioPtr bio = makeStreamBio(nullptr, &out);
        if (!bio) {
            throwOpenSslFailure("BIO_new", "Memory allocation failure");
        }
        if (i2d_PKCS12_bio(bio.get(), built) != 1) {
            throwOpenSslFailure("i2d_PKCS12_bio");
        }
        checkWritten(out, "i2d_PKCS12_bio");
    } catch (const ArchiveException& e) {
        throw SerializationException(e.what());
    } catch (const std::range_error& e) {
        throw SerializationException(e.what());
    }
}

void ArchiveRepository::saveKeyPairPem(const std::wstring& password, std::ostream& out) const {
    const ArchiveRepositoryImpl& d = *impl_;
    if (d.state == Loaded || d.state == Empty || !d.hasKey()) {
        throw SerializationException("Cannot save. It lacks public and private key.");
    }
    ERR_clear_error();
    try {
        const NarrowPassword narrow(password);
        BioPtr bio = makeStreamBio(nullptr, &out);
        if (!bio) {
            throwOpenSslFailure("BIO_new", "Memory allocation failure");
        }
        if (PEM_write_bio_PUBKEY(bio.get(), d.privateKey.get()) != 1) {
            throwOpenSslFailure("PEM_write_bio_PUBKEY");
        }
        writeEncryptedPkcs8(bio.get(), d.privateKey.get(), narrow);
        checkWritten(out, "PEM_write_bio_PKCS8PrivateKey");
    } catch (const ArchiveException& e) {
        throw SerializationException(e.what());
    } catch (const std::range_error& e) {
        throw SerializationException(e.what());
    }
}

std::vector<unsigned char> ArchiveRepository::privateKeyDer() const {
    const ArchiveRepositoryImpl& d = *impl_;
    if (d.state == Loaded) {
        throw BaseException("Not logged");
    }
    if (d.state == Empty || !d.hasKey()) {
        throw BaseException("There isn't any private key");
    }
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(d.privateKey.get(), &der);
    ERR_clear_error();
    if (length <= 0 || der == nullptr) {
        OPENSSL_free(der);
        throw BaseException("Erro na conversao de EVP_PKEY para DER");
    }
    std::vector<unsigned char> bytes(der, der + length);
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    return bytes;
}

std::string ArchiveRepository::privateKeyPem() const {
    const ArchiveRepositoryImpl& d = *impl_;
    if (d.state == Loaded) {
        throw SerializationException("Not logged");
    }
    if (d.state == Empty || !d.hasKey()) {
        throw SerializationException("There isn't any private key");
    }
    ERR_clear_error();
    try {
        BioPtr bio(BIO_new(BIO_s_mem()));
        if (!bio) {
            throwOpenSslFailure("BIO_new", "Cannot allocate BIO");
        }
        if (PEM_write_bio_PrivateKey(bio.get(), d.privateKey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            throwOpenSslFailure("PEM_write_bio_PrivateKey");
        }
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        std::string pem(data, static_cast<std::size_t>(length));
        OPENSSL_cleanse(data, static_cast<std::size_t>(length));
        return pem;
    } catch (const ArchiveException& e) {
        throw SerializationException(e.what());
    }
}

} // namespace signer
} // namespace kestro
