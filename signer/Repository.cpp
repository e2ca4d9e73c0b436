#include "signer/Repository.h"

#include "signer/Exceptions.h"
#include "signer/OpenSslPtr.h"
#include "signer/OpenSslSetup.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <optional>

namespace kestro {
namespace signer {

namespace {

bool selfSigned(const Certificate& certificate) {
    return (X509_get_extension_flags(certificate.x509()) & EXFLAG_SS) != 0;
}

bool signedBy(const Certificate& certificate, const Certificate& candidate) {
    EvpKeyPtr key(rsaPublicKeyToKey(candidate.publicKey()));
    const bool verified = X509_verify(certificate.x509(), key.get()) == 1;
    if (!verified) {
        ERR_clear_error();
    }
    return verified;
}

} // namespace

bool matchesCategoryMask(const Certificate& certificate, std::uint8_t mask) {
    if ((mask & kRootMask) && certificate.isRoot()) {
        return true;
    }
    if ((mask & kIntermediateCaMask) && certificate.isCa() && !selfSigned(certificate) &&
        certificate.mayIssueCaCertificates()) {
        return true;
    }
    if ((mask & kLastCaMask) && certificate.isLastCa()) {
        return true;
    }
    if ((mask & kEndEntityMask) && !certificate.isCa()) {
        return true;
    }
    return false;
}

Repository::~Repository() = default;

void Repository::login(const std::wstring&) {}

void Repository::logout() {}

void Repository::forEachCertificate(std::uint8_t mask, const std::function<void(const Certificate&)>& function) {
    enumerateCertificates(mask, [&function](const Certificate& certificate) {
        function(certificate);
        return Then::Continue;
    });
}

Certificate Repository::findCertificate(const std::function<bool(const Certificate&)>& predicate) {
    std::optional<Certificate> found;
    enumerateCertificates(kAllMask, [&](const Certificate& certificate) {
        if (predicate(certificate)) {
            found = certificate;
            return Then::Stop;
        }
        return Then::Continue;
    });
    if (!found) {
        throw CertificateNotFoundException("");
    }
    return *found;
}

Certificate Repository::findByFingerprint(const std::string& fingerprint) {
    try {
        return findCertificate(
            [&fingerprint](const Certificate& certificate) { return certificate.fingerprint() == fingerprint; });
    } catch (const CertificateNotFoundException&) {
        throw CertificateNotFoundException("Fingerprint: " + fingerprint);
    }
}

Certificate Repository::findByIssuerAndSerial(const DistinguishedName& issuer, const std::string& serialNumber) {
    try {
        return findCertificate([&](const Certificate& certificate) {
            return certificate.serialNumber() == serialNumber && certificate.issuer() == issuer;
        });
    } catch (const CertificateNotFoundException&) {
        throw CertificateNotFoundException("Issuer: " + issuer.toString() + ", Serial Number: " + serialNumber);
    }
}

Certificate Repository::findIssuer(const Certificate& certificate) {
    if (certificate.isRoot()) {
        throw CertificateNotFoundException("This Certificate is self-signed");
    }
    const DistinguishedName issuer = certificate.issuer();
    std::optional<Certificate> found;
    enumerateCertificates(kAllCaMask, [&](const Certificate& candidate) {
        if (candidate.subject() == issuer && signedBy(certificate, candidate)) {
            found = candidate;
            return Then::Stop;
        }
        return Then::Continue;
    });
    if (!found) {
        throw CertificateNotFoundException("Issuer not found");
    }
    return *found;
}

Repository::ChainResult Repository::getChain(const Certificate& certificate) {
    ChainResult result;
    result.chain.push_back(certificate);
    for (;;) {
        if (result.chain.back().isRoot()) {
            result.status = 0;
            return result;
        }
        try {
            Certificate next = findIssuer(result.chain.back());
            // Cross-certified authorities would otherwise make the walk go round for ever.
            if (std::find(result.chain.begin(), result.chain.end(), next) != result.chain.end()) {
                result.status = 1;
                return result;
            }
            result.chain.push_back(next);
        } catch (const CertificateNotFoundException&) {
            result.status = 1;
            return result;
        }
    }
}

Repository::Bytes Repository::rawSign(const Bytes& data, const KeyReference& key, const char* digestName) {
    // No digest name: the caller's bytes are signed as given (already a digest or a complete value).
    if (digestName == nullptr || *digestName == '\0') {
        return rawSignDigest(digestName, data, key);
    }
    return rawSignDigest(digestName, digestByName(data.data(), data.size(), digestName), key);
}

Repository::Bytes Repository::sign(const Bytes& data, const Certificate& certificate, const char* digestName) {
    try {
        const KeyReference key = getPrivateKey(certificate);
        return rawSign(data, key, digestName);
    } catch (const SignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw SignatureException(e.what());
    }
}

Repository::Bytes Repository::signDigest(const Bytes& digest, const Certificate& certificate, const char* digestName) {
    try {
        const KeyReference key = getPrivateKey(certificate);
        return rawSignDigest(digestName, digest, key);
    } catch (const SignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw SignatureException(e.what());
    }
}

Repository::Bytes Repository::decrypt(const Bytes& data, const Certificate& certificate) {
    try {
        const KeyReference key = getPrivateKey(certificate);
        return rawDecrypt(data, key);
    } catch (const DecryptionException&) {
        throw;
    } catch (const std::exception& e) {
        throw DecryptionException(e.what());
    }
}

} // namespace signer
} // namespace kestro
