#include "signer/ArchiveRepository.h"

#include "signer/ArchiveRepositoryImpl.h"
#include "signer/Exceptions.h"
#include "signer/OpenSslSetup.h"
#include "signer/StreamBio.h"

#include <openssl/err.h>

#include <stdexcept>

namespace kestro {
namespace signer {

using archive_detail::NarrowPassword;
using archive_detail::throwOpenSslFailure;

ArchiveRepository::ArchiveRepository(std::istream& in, const std::wstring& name)
    : impl_(std::make_shared<ArchiveRepositoryImpl>()) {
    initOpenSslOnce();
    ERR_clear_error();
    impl_->name = name;
    try {
        BioPtr bio = makeStreamBio(&in, nullptr);
        if (!bio) {
            throwOpenSslFailure("BIO_new", "Cannot allocate BIO");
        }
        PKCS12* parsed = d2i_PKCS12_bio(bio.get(), nullptr);
        if (parsed == nullptr) {
            throwOpenSslFailure("d2i_PKCS12_bio");
        }
        impl_->pkcs12.reset(parsed);
        impl_->state = Loaded;
    } catch (const ArchiveException& e) {
        throw InitializationException(e.what());
    }
}

ArchiveRepository::ArchiveRepository(const std::wstring& name) : impl_(std::make_shared<ArchiveRepositoryImpl>()) {
    initOpenSslOnce();
    impl_->name = name;
    impl_->state = Empty;
}

ArchiveRepository::ArchiveRepository(std::shared_ptr<EVP_PKEY> key, const std::wstring& containerName,
                                     const std::wstring& name)
    : impl_(std::make_shared<ArchiveRepositoryImpl>()) {
    initOpenSslOnce();
    impl_->privateKey = std::move(key);
    impl_->containerName = containerName;
    impl_->name = name;
    impl_->state = impl_->privateKey ? KeyPairOnly : Empty;
}

ArchiveRepository::ArchiveRepository(std::shared_ptr<ArchiveRepositoryImpl> impl) : impl_(std::move(impl)) {}

ArchiveRepository::ArchiveRepository(const ArchiveRepository& other) : Repository(other), impl_(other.impl_) {}

ArchiveRepository& ArchiveRepository::operator=(const ArchiveRepository& other) {
    Repository::operator=(other);
    impl_ = other.impl_;
    return *this;
}

ArchiveRepository::~ArchiveRepository() = default;

Repository* ArchiveRepository::clone() const {
    return new ArchiveRepository(*this);
}

void ArchiveRepository::login(const std::wstring& password) {
    ArchiveRepositoryImpl& d = *impl_;
    if (d.state != Loaded) {
        return;
    }
    ERR_clear_error();
    try {
        const NarrowPassword narrow(password);
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        STACK_OF(X509)* chain = nullptr;
        if (PKCS12_parse(d.pkcs12.get(), narrow.c_str(), &key, &certificate, &chain) != 1) {
            throwOpenSslFailure("PKCS12_parse");
        }
        // A PKCS#12 may lack the key or the certificate: both stay empty then.
        d.privateKey.reset(key, EVP_PKEY_free);
        d.certificate.reset(certificate);
        d.caCertificates.reset(chain);
        d.state = Opened;
    } catch (const ArchiveException& e) {
        throw RepositoryAccessException(e.what());
    } catch (const std::range_error& e) {
        throw RepositoryAccessException(e.what());
    }
}

void ArchiveRepository::enumerateCertificates(std::uint8_t mask,
                                              const std::function<Then(const Certificate&)>& callback) {
    const ArchiveRepositoryImpl& d = *impl_;
    if (d.state != Opened && d.state != KeyPairOnly && d.state != KeyPairWithCertificate) {
        throw CertificateSearchingException("PKCS#12's Content is empty or user was not logged in");
    }
    try {
        if ((mask & 0x01) != 0 && d.state != KeyPairOnly && d.hasCertificate()) {
            if (callback(Certificate(d.certificate.get())) == Then::Stop) {
                return;
            }
        }
        if (d.caCertificates) {
            // The callback may add to the chain: index anew each turn.
            for (int i = 0; i < sk_X509_num(d.caCertificates.get()); ++i) {
                const Certificate candidate(sk_X509_value(d.caCertificates.get(), i));
                if (matchesCategoryMask(candidate, mask) && callback(candidate) == Then::Stop) {
                    return;
                }
            }
        }
    } catch (const CertificateSearchingException&) {
        throw;
    } catch (const std::exception& e) {
        throw CertificateSearchingException(e.what());
    }
}

bool ArchiveRepository::addCertificate(const Certificate& certificate) {
    ArchiveRepositoryImpl& d = *impl_;
    ERR_clear_error();
    try {
        // The archive's own key first: without one, that is the reason given, whatever the certificate holds.
        const RsaPublicKey own = publicKey();
        if (own == certificate.publicKey()) {
            X509* copy = X509_dup(certificate.x509());
            if (copy == nullptr) {
                throwOpenSslFailure("X509_dup", "Memory allocation failure");
            }
            d.certificate.reset(copy);
            d.state = KeyPairWithCertificate;
            return true;
        }
        if (!certificate.isCa()) {
            return false;
        }
        if (!d.caCertificates) {
            d.caCertificates.reset(sk_X509_new_null());
            if (!d.caCertificates) {
                throwOpenSslFailure("sk_X509_new_null", "Memory allocation failure");
            }
        }
        X509Ptr copy(X509_dup(certificate.x509()));
        if (!copy || sk_X509_push(d.caCertificates.get(), copy.get()) <= 0) {
            throwOpenSslFailure("sk_X509_push", "Memory allocation failure");
        }
        copy.release();
        return true;
    } catch (const std::exception& e) {
        throw CertificateAdditionException(e.what());
    }
}

RsaPublicKey ArchiveRepository::publicKey() const {
    const ArchiveRepositoryImpl& d = *impl_;
    const bool stateHasKey = d.state == Opened || d.state == KeyPairOnly || d.state == KeyPairWithCertificate;
    if (!stateHasKey || !d.hasKey()) {
        throw BaseException("Cannot extract public key. It lacks a public key.");
    }
    return rsaPublicKeyFromKey(d.privateKey.get());
}

Certificate ArchiveRepository::certificate() const {
    const ArchiveRepositoryImpl& d = *impl_;
    if ((d.state != Opened && d.state != KeyPairWithCertificate) || !d.hasCertificate()) {
        throw BaseException("Cannot extract certificate. It lacks certificate.");
    }
    return Certificate(d.certificate.get());
}

std::wstring ArchiveRepository::keyContainerName() const {
    return impl_->containerName;
}

} // namespace signer
} // namespace kestro
