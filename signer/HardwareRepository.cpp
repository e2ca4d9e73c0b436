#include "signer/HardwareRepository.h"

#include "signer/CertificateText.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepositoryImpl.h"

#include <openssl/crypto.h>

namespace kestro {
namespace signer {
namespace {

CK_OBJECT_HANDLE handleOf(const KeyReference& key)
{
    const auto* handle = static_cast<const CK_OBJECT_HANDLE*>(key.get());
    return handle ? *handle : CK_OBJECT_HANDLE(0);
}

KeyReference referenceTo(CK_OBJECT_HANDLE handle)
{
    return std::make_shared<CK_OBJECT_HANDLE>(handle);
}

// "name (01/02/2017 ~ 01/02/2020)"
std::string tokenCertificateLabel(const Certificate& certificate)
{
    const auto detail = certificate.detail();
    return displayName(X509_get_subject_name(certificate.x509())) + " (" +
           detail->validity.formatNotBefore("%d/%m/%Y") + " ~ " + detail->validity.formatNotAfter("%d/%m/%Y") + ")";
}

} // namespace

bool HardwareRepository::tokenHashing = false;

HardwareRepository::HardwareRepository(const std::wstring& modulePath)
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    impl_ = std::make_shared<HardwareRepositoryImpl>(modulePath);
}

HardwareRepository::HardwareRepository(std::shared_ptr<HardwareRepositoryImpl> impl) : impl_(std::move(impl)) {}

HardwareRepository::~HardwareRepository() = default;

Repository* HardwareRepository::clone() const
{
    return new HardwareRepository(impl_);
}

void HardwareRepository::login(const std::wstring& pin)
{
    impl_->login(pin);
}

void HardwareRepository::logout()
{
    impl_->logout();
}

void HardwareRepository::enumerateCertificates(std::uint8_t mask,
                                               const std::function<Then(const Certificate&)>& callback)
{
    try {
        impl_->findObjects(CKO_CERTIFICATE, [&](CK_OBJECT_HANDLE handle) {
            const Bytes der = impl_->readAttribute(handle, CKA_VALUE);
            const Certificate certificate(der.data(), long(der.size()));
            if (!matchesCategoryMask(certificate, mask))
                return Then::Continue;
            return callback(certificate);
        });
    } catch (const std::exception& e) {
        throw CertificateSearchingException(e.what());
    }
}

KeyReference HardwareRepository::getPrivateKey(const Certificate& certificate)
{
    try {
        findByFingerprint(certificate.fingerprint());
    } catch (const CertificateNotFoundException&) {
        throw SignatureException("Certificate not found in this hardware");
    }
    const CK_OBJECT_HANDLE handle = impl_->findPrivateKey(certificate.publicKey());
    if (handle == 0)
        throw SignatureException("No Private Key found for this certificate");
    return referenceTo(handle);
}

Repository::Bytes HardwareRepository::rawSign(const Bytes& data, const KeyReference& key, const char* digestName)
{
    if (tokenHashing)
        return impl_->signDataOnToken(digestName, data, handleOf(key));
    return Repository::rawSign(data, key, digestName);
}

Repository::Bytes HardwareRepository::rawSignDigest(const char* digestName, const Bytes& digest,
                                                    const KeyReference& key)
{
    return impl_->signOnToken(digestName, digest, handleOf(key));
}

Repository::Bytes HardwareRepository::rawDecrypt(const Bytes& data, const KeyReference& key)
{
    return impl_->decryptOnToken(data, handleOf(key));
}

KeyPair HardwareRepository::generateKeyPair(const std::wstring& keyName, int keySize)
{
    CK_RV generateAnswer = CKR_OK;
    try {
        CK_OBJECT_HANDLE publicKey = 0;
        CK_OBJECT_HANDLE privateKey = 0;
        try {
            impl_->generateKeyPair(keyName, keySize, publicKey, privateKey);
        } catch (const HardwareException& e) {
            generateAnswer = e.returnValue();
            throw;
        }
        KeyPair pair;
        pair.publicKey = impl_->readPublicKeyAttributes(publicKey);
        pair.privateKey = referenceTo(privateKey);
        return pair;
    } catch (const std::exception& e) {
        if (generateAnswer == CKR_DEVICE_MEMORY)
            throw MemoryDeviceFullException(e.what());
        throw KeyPairGenerationException(e.what());
    }
}

bool HardwareRepository::addCertificate(const Certificate& certificate)
{
    CK_RV storeAnswer = CKR_OK;  // the last answer of C_SetAttributeValue or C_CreateObject
    try {
        bool present = false;
        enumerateCertificates(kAllMask, [&](const Certificate& candidate) {
            present = candidate == certificate;
            return present ? Then::Stop : Then::Continue;
        });
        if (present)
            return false;

        const std::string label = tokenCertificateLabel(certificate);
        Bytes keyId;
        if (!certificate.isCa()) {
            const RsaPublicKey publicKey = certificate.publicKey();
            impl_->findObjects(CKO_PUBLIC_KEY, [&](CK_OBJECT_HANDLE handle) {
                RsaPublicKey candidate;
                try {
                    candidate = impl_->readPublicKeyAttributes(handle);
                } catch (const HardwareException& e) {
                    // An EC key has no modulus: not the certificate's key.
                    if (e.returnValue() != CKR_ATTRIBUTE_TYPE_INVALID && e.returnValue() != CKR_ATTRIBUTE_SENSITIVE)
                        throw;
                    return Then::Continue;
                }
                if (candidate != publicKey)
                    return Then::Continue;
                keyId = candidate.keyId;
                return Then::Stop;
            });
            const CK_OBJECT_HANDLE privateKey = impl_->findPrivateKey(publicKey);
            if (privateKey != 0) {
                storeAnswer = impl_->setLabel(privateKey, label);
                if (storeAnswer != CKR_OK)
                    throw HardwareException(storeAnswer, "setAttributeValue");
            }
        }
        storeAnswer = impl_->createCertificate(label, certificate.toDer(), certificate.subjectDer(), keyId);
        if (storeAnswer != CKR_OK)
            throw HardwareException(storeAnswer, "createObject");
        return true;
    } catch (const std::exception& e) {
        if (storeAnswer == CKR_DEVICE_MEMORY)
            throw MemoryDeviceFullException(e.what());
        throw CertificateAdditionException(e.what());
    }
}

int HardwareRepository::rsaKeySizeSupport()
{
    const CK_MECHANISM_INFO info = impl_->rsaMechanismInfo();
    if (info.ulMaxKeySize < 1024)
        return 0;
    if (info.ulMaxKeySize < 2048)
        return 1;
    return 2;
}

} // namespace signer
} // namespace kestro
