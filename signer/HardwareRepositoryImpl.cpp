#include "signer/HardwareRepositoryImpl.h"

#include "host/base/TextConversion.h"
#include "signer/Exceptions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <strings.h>

namespace kestro {
namespace signer {
namespace {

// Per loaded module: how many repositories hold it initialised, and an epoch that each C_Finalize ends,
// so a repository never closes or finalises what a newer one opened on the same module.
struct ModuleState {
    unsigned long epoch = 1;
    unsigned users = 0;
};

ModuleState& moduleState(CK_C_Initialize initialize)
{
    // Never destroyed: a repository may still be released while the process ends.
    static auto* const states = new std::map<CK_C_Initialize, ModuleState>();
    return (*states)[initialize];
}

void check(CK_RV rv, const char* label)
{
    if (rv != CKR_OK)
        throw HardwareException(rv, label);
}

const CK_BBOOL kTrue = CK_TRUE;

CK_ATTRIBUTE ulongAttribute(CK_ATTRIBUTE_TYPE type, const CK_ULONG& value)
{
    return {type, const_cast<CK_ULONG*>(&value), sizeof(CK_ULONG)};
}

CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, const void* bytes, size_t length)
{
    static const unsigned char none = 0;  // a valid pointer for empty values
    return {type, const_cast<void*>(length ? bytes : &none), length};
}

CK_ATTRIBUTE trueAttribute(CK_ATTRIBUTE_TYPE type)
{
    return {type, const_cast<CK_BBOOL*>(&kTrue), sizeof kTrue};
}

CK_MECHANISM_TYPE signingMechanism(const char* hashName)
{
    static const struct {
        const char* name;
        CK_MECHANISM_TYPE mechanism;
    } table[] = {{"MD2", CKM_MD2_RSA_PKCS},       {"MD5", CKM_MD5_RSA_PKCS},       {"SHA1", CKM_SHA1_RSA_PKCS},
                 {"SHA256", CKM_SHA256_RSA_PKCS}, {"SHA384", CKM_SHA384_RSA_PKCS}, {"SHA512", CKM_SHA512_RSA_PKCS}};
    for (const auto& row : table) {
        if (hashName && ::strcasecmp(hashName, row.name) == 0)
            return row.mechanism;
    }
    throw BaseException("Digest algorithm unknown");
}

Repository::Bytes randomBytes(size_t count)
{
    Repository::Bytes bytes(count);
    if (RAND_bytes(bytes.data(), int(count)) != 1)
        throw BaseException("Cannot generate random bytes (RAND_bytes)");
    return bytes;
}

// The UTF-8 text of a PIN in one buffer that is never reallocated and is wiped when it goes, so the PIN
// leaves no copy behind. Throws std::range_error "bad conversion" for a value that is no character.
class PinText {
public:
    explicit PinText(const std::wstring& text)
    {
        buffer_.bytes.reserve(text.size() * 4 + 1);  // never null: a null PIN means the PIN pad to some tokens
        for (wchar_t c : text)
            append(static_cast<std::uint32_t>(c));
    }

    unsigned char* data() { return buffer_.bytes.data(); }
    size_t size() const { return buffer_.bytes.size(); }

private:
    struct Wiped {
        std::vector<unsigned char> bytes;
        ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    };

    void append(std::uint32_t c)
    {
        auto& b = buffer_.bytes;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            throw std::range_error("bad conversion");
        if (c < 0x80) {
            b.push_back(static_cast<unsigned char>(c));
        } else if (c < 0x800) {
            b.push_back(static_cast<unsigned char>(0xC0 | (c >> 6)));
            b.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            b.push_back(static_cast<unsigned char>(0xE0 | (c >> 12)));
            b.push_back(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            b.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        } else {
            b.push_back(static_cast<unsigned char>(0xF0 | (c >> 18)));
            b.push_back(static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F)));
            b.push_back(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
            b.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        }
    }

    Wiped buffer_;
};

} // namespace

std::vector<unsigned char> makeDigestInfo(const std::vector<unsigned char>& digest, const char* hashName)
{
    const EVP_MD* md = hashName ? EVP_get_digestbyname(hashName) : nullptr;
    if (!md)
        throw BaseException("Digest algorithm unknown");
    const char* derError = "Cannot convert signature struct in DER (i2d_X509_SIG)";
    std::unique_ptr<X509_SIG, void (*)(X509_SIG*)> sig(X509_SIG_new(), X509_SIG_free);
    if (!sig)
        throw BaseException(derError);
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_getm(sig.get(), &algorithm, &value);
    if (!X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) ||
        !ASN1_OCTET_STRING_set(value, digest.data(), int(digest.size())))
        throw BaseException(derError);
    unsigned char* der = nullptr;
    int length = i2d_X509_SIG(sig.get(), &der);
    if (length <= 0)
        throw BaseException(derError);
    std::vector<unsigned char> result(der, der + length);
    OPENSSL_free(der);
    return result;
}

HardwareRepositoryImpl::HardwareRepositoryImpl(const std::wstring& modulePath)
    : functions(loadPkcs11Module(modulePath))
{
    // When C_Initialize itself fails there is nothing to finalise.
    CK_RV rv = callEntry(functions.C_Initialize, nullptr);
    if (rv != CKR_OK)
        throw InitializationException(HardwareException(rv, "").what());
    ModuleState& state = moduleState(functions.C_Initialize);
    ++state.users;
    epoch_ = state.epoch;
    initialized_ = true;
    try {
        CK_ULONG count = 0;
        check(callEntry(functions.C_GetSlotList, CK_BBOOL(CK_TRUE), nullptr, &count), "getSlotList");
        if (count == 0)
            throw BaseException("No Slots Found");
        std::vector<CK_SLOT_ID> slots(count);
        check(callEntry(functions.C_GetSlotList, CK_BBOOL(CK_TRUE), slots.data(), &count), "getSlotList");
        if (count == 0)
            throw BaseException("No Slots Found");
        slotId = slots[0];
        check(callEntry(functions.C_OpenSession, slotId, CK_FLAGS(CKF_SERIAL_SESSION | CKF_RW_SESSION), nullptr,
                        CK_NOTIFY(nullptr), &session),
              "openSession");
        sessionOpen_ = true;
    } catch (const std::exception& e) {
        finalizeModule();
        throw InitializationException(e.what());
    }
}

HardwareRepositoryImpl::~HardwareRepositoryImpl()
{
    closeSession();
    finalizeModule();
}

bool HardwareRepositoryImpl::initializedHere() const
{
    return initialized_ && moduleState(functions.C_Initialize).epoch == epoch_;
}

bool HardwareRepositoryImpl::sessionUsable() const
{
    return sessionOpen_ && initializedHere();
}

void HardwareRepositoryImpl::closeSession()
{
    if (sessionUsable())
        callEntry(functions.C_CloseSession, session);  // the answer does not matter any more
    sessionOpen_ = false;
}

void HardwareRepositoryImpl::finalizeModule()
{
    if (!initialized_)
        return;
    initialized_ = false;
    ModuleState& state = moduleState(functions.C_Initialize);
    if (state.epoch != epoch_ || --state.users > 0)
        return;
    ++state.epoch;
    callEntry(functions.C_Finalize, nullptr);
}

void HardwareRepositoryImpl::login(const std::wstring& pin)
{
    PinText text(pin);
    CK_RV rv = invoke(functions.C_Login, session, CK_USER_TYPE(CKU_USER), text.data(), CK_ULONG(text.size()));
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
        throw RepositoryAccessException(HardwareException(rv, "").what());
}

void HardwareRepositoryImpl::logout()
{
    CK_RV rv = invoke(functions.C_Logout, session);
    closeSession();
    finalizeModule();
    if (rv != CKR_OK)
        throw RepositoryAccessException(HardwareException(rv, "").what());
}

void HardwareRepositoryImpl::findObjects(CK_OBJECT_CLASS objectClass,
                                         const std::function<Repository::Then(CK_OBJECT_HANDLE)>& callback)
{
    CK_ATTRIBUTE templ[] = {ulongAttribute(CKA_CLASS, objectClass)};
    check(invoke(functions.C_FindObjectsInit, session, templ, CK_ULONG(1)), "findObjectsInit");
    std::vector<CK_OBJECT_HANDLE> handles;
    CK_RV rv = CKR_OK;
    for (;;) {
        CK_OBJECT_HANDLE handle = 0;
        CK_ULONG count = 0;
        rv = invoke(functions.C_FindObjects, session, &handle, CK_ULONG(1), &count);
        if (rv != CKR_OK || count == 0)
            break;
        handles.push_back(handle);
    }
    // The search is always ended, also when it failed.
    CK_RV finalRv = invoke(functions.C_FindObjectsFinal, session);
    check(rv, "findObjects");
    check(finalRv, "findObjectsFinal");
    for (CK_OBJECT_HANDLE handle : handles) {
        if (callback(handle) == Repository::Then::Stop)
            break;
    }
}

HardwareRepositoryImpl::Bytes HardwareRepositoryImpl::readAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    check(invoke(functions.C_GetAttributeValue, session, object, &attribute, CK_ULONG(1)), "getAttributeValue");
    if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        throw HardwareException(CKR_ATTRIBUTE_TYPE_INVALID, "getAttributeValue");
    Bytes value(attribute.ulValueLen);
    attribute.pValue = value.data();
    check(invoke(functions.C_GetAttributeValue, session, object, &attribute, CK_ULONG(1)), "getAttributeValue");
    value.resize(std::min<CK_ULONG>(attribute.ulValueLen, value.size()));
    return value;
}

RsaPublicKey HardwareRepositoryImpl::readPublicKeyAttributes(CK_OBJECT_HANDLE object)
{
    CK_ATTRIBUTE templ[] = {{CKA_MODULUS, nullptr, 0}, {CKA_PUBLIC_EXPONENT, nullptr, 0}, {CKA_ID, nullptr, 0}};
    check(invoke(functions.C_GetAttributeValue, session, object, templ, CK_ULONG(3)), "getAttributeValue");
    RsaPublicKey key;
    Bytes* values[] = {&key.modulus, &key.exponent, &key.keyId};
    for (int i = 0; i < 3; ++i) {
        if (templ[i].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            throw HardwareException(CKR_ATTRIBUTE_TYPE_INVALID, "getAttributeValue");
        values[i]->resize(templ[i].ulValueLen);
        templ[i].pValue = values[i]->data();
    }
    check(invoke(functions.C_GetAttributeValue, session, object, templ, CK_ULONG(3)), "getAttributeValue");
    for (int i = 0; i < 3; ++i)
        values[i]->resize(std::min<CK_ULONG>(templ[i].ulValueLen, values[i]->size()));
    return key;
}

CK_OBJECT_HANDLE HardwareRepositoryImpl::findPrivateKey(const RsaPublicKey& publicKey)
{
    CK_OBJECT_HANDLE found = 0;
    try {
        const CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE templ[] = {ulongAttribute(CKA_CLASS, privateClass),
                                bytesAttribute(CKA_MODULUS, publicKey.modulus.data(), publicKey.modulus.size()),
                                bytesAttribute(CKA_PUBLIC_EXPONENT, publicKey.exponent.data(), publicKey.exponent.size())};
        check(invoke(functions.C_FindObjectsInit, session, templ, CK_ULONG(3)), "findObjectsInit");
        CK_ULONG count = 0;
        CK_RV rv = invoke(functions.C_FindObjects, session, &found, CK_ULONG(1), &count);
        CK_RV finalRv = invoke(functions.C_FindObjectsFinal, session);
        check(rv, "findObjects");
        check(finalRv, "findObjectsFinal");
        if (count == 0)
            found = 0;
    } catch (const std::exception&) {
        found = 0;
    }
    if (found != 0)
        return found;

    // A key whose stored values differ in form from the certificate's: sign a random challenge with each
    // private key and keep the one whose signature the public key recovers.
    const Bytes challenge = randomBytes(20);
    const Bytes expected = makeDigestInfo(challenge, "SHA256");
    findObjects(CKO_PRIVATE_KEY, [&](CK_OBJECT_HANDLE handle) {
        Bytes signature;
        try {
            signature = signOnToken("SHA256", challenge, handle);
        } catch (const SignatureException&) {
            return Repository::Then::Continue;  // a key that cannot sign this way is not the one
        }
        if (!verifyRsaSignature(publicKey, signature, "", expected))
            return Repository::Then::Continue;
        found = handle;
        return Repository::Then::Stop;
    });
    return found;
}

HardwareRepositoryImpl::Bytes
HardwareRepositoryImpl::runTwoCall(const std::function<CK_RV(CK_BYTE_PTR, CK_ULONG_PTR)>& call, const char* label)
{
    CK_ULONG length = 0;
    check(call(nullptr, &length), label);
    // Never a null buffer the second time: that would only ask for the length again and leave the
    // operation open on the session.
    Bytes out(std::max<CK_ULONG>(length, 1));
    check(call(out.data(), &length), label);
    out.resize(std::min<CK_ULONG>(length, out.size()));
    return out;
}

HardwareRepositoryImpl::Bytes HardwareRepositoryImpl::signOnToken(const char* hashName, const Bytes& digest,
                                                                  CK_OBJECT_HANDLE key)
{
    Bytes value = (hashName && *hashName) ? makeDigestInfo(digest, hashName) : digest;
    try {
        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        check(invoke(functions.C_SignInit, session, &mechanism, key), "signInit");
        return runTwoCall(
            [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                return invoke(functions.C_Sign, session, value.data(), CK_ULONG(value.size()), out, length);
            },
            "sign");
    } catch (const HardwareException& e) {
        throw SignatureException(e.what());
    }
}

HardwareRepositoryImpl::Bytes HardwareRepositoryImpl::signDataOnToken(const char* hashName, const Bytes& data,
                                                                      CK_OBJECT_HANDLE key)
{
    CK_MECHANISM mechanism = {signingMechanism(hashName), nullptr, 0};
    try {
        check(invoke(functions.C_SignInit, session, &mechanism, key), "signInit");
        Bytes input = data;  // the module takes a non-const pointer
        return runTwoCall(
            [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                return invoke(functions.C_Sign, session, input.data(), CK_ULONG(input.size()), out, length);
            },
            "sign");
    } catch (const HardwareException& e) {
        throw SignatureException(e.what());
    }
}

HardwareRepositoryImpl::Bytes HardwareRepositoryImpl::decryptOnToken(const Bytes& data, CK_OBJECT_HANDLE key)
{
    try {
        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        check(invoke(functions.C_DecryptInit, session, &mechanism, key), "decryptInit");
        Bytes input = data;
        return runTwoCall(
            [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                return invoke(functions.C_Decrypt, session, input.data(), CK_ULONG(input.size()), out, length);
            },
            "decrypt");
    } catch (const HardwareException& e) {
        throw DecryptionException(e.what());
    }
}

void HardwareRepositoryImpl::generateKeyPair(const std::wstring& keyName, int bits, CK_OBJECT_HANDLE& publicKey,
                                             CK_OBJECT_HANDLE& privateKey)
{
    // Identifiers from a cryptographic source: two keys made in the same second still differ.
    const Bytes keyId = randomBytes(8);
    const std::string label = OrvalisLibrary::wideStringConverter.to_bytes(keyName);
    const CK_ULONG modulusBits = bits > 0 ? CK_ULONG(bits) : 0;
    static const unsigned char kExponent[] = {0x01, 0x00, 0x01};
    const CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    const CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    const CK_KEY_TYPE rsa = CKK_RSA;
    CK_ATTRIBUTE publicTemplate[] = {
        ulongAttribute(CKA_CLASS, publicClass),
        bytesAttribute(CKA_LABEL, label.data(), label.size()),
        trueAttribute(CKA_TOKEN),
        trueAttribute(CKA_ENCRYPT),
        trueAttribute(CKA_VERIFY),
        trueAttribute(CKA_WRAP),
        ulongAttribute(CKA_MODULUS_BITS, modulusBits),
        bytesAttribute(CKA_PUBLIC_EXPONENT, kExponent, sizeof kExponent),
        ulongAttribute(CKA_KEY_TYPE, rsa),
        bytesAttribute(CKA_ID, keyId.data(), keyId.size()),
    };
    CK_ATTRIBUTE privateTemplate[] = {
        ulongAttribute(CKA_CLASS, privateClass),
        bytesAttribute(CKA_LABEL, label.data(), label.size()),
        trueAttribute(CKA_TOKEN),
        trueAttribute(CKA_PRIVATE),
        trueAttribute(CKA_SENSITIVE),
        trueAttribute(CKA_DECRYPT),
        trueAttribute(CKA_SIGN),
        trueAttribute(CKA_UNWRAP),
        ulongAttribute(CKA_KEY_TYPE, rsa),
        bytesAttribute(CKA_ID, keyId.data(), keyId.size()),
    };
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    check(invoke(functions.C_GenerateKeyPair, session, &mechanism, publicTemplate, CK_ULONG(10), privateTemplate,
                 CK_ULONG(10), &publicKey, &privateKey),
          "generateKeyPair");
}

CK_RV HardwareRepositoryImpl::setLabel(CK_OBJECT_HANDLE object, const std::string& label)
{
    CK_ATTRIBUTE templ[] = {bytesAttribute(CKA_LABEL, label.data(), label.size())};
    return invoke(functions.C_SetAttributeValue, session, object, templ, CK_ULONG(1));
}

CK_RV HardwareRepositoryImpl::createCertificate(const std::string& label, const Bytes& der, const Bytes& subject,
                                                const Bytes& keyId)
{
    const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_ATTRIBUTE templ[] = {
        ulongAttribute(CKA_CLASS, certificateClass),
        ulongAttribute(CKA_CERTIFICATE_TYPE, x509),
        trueAttribute(CKA_TOKEN),
        bytesAttribute(CKA_LABEL, label.data(), label.size()),
        bytesAttribute(CKA_VALUE, der.data(), der.size()),
        bytesAttribute(CKA_SUBJECT, subject.data(), subject.size()),
        bytesAttribute(CKA_ID, keyId.data(), keyId.size()),
    };
    CK_OBJECT_HANDLE object = 0;
    return invoke(functions.C_CreateObject, session, templ, CK_ULONG(7), &object);
}

CK_MECHANISM_INFO HardwareRepositoryImpl::rsaMechanismInfo()
{
    CK_MECHANISM_INFO info = {};
    check(invoke(functions.C_GetMechanismInfo, slotId, CK_MECHANISM_TYPE(CKM_RSA_PKCS), &info), "getMechanismInfo");
    return info;
}

} // namespace signer
} // namespace kestro
