#pragma once
// The state of a token repository, shared by its clones: the module's entry points, the slot and the
// session, and the token operations the repository builds on.
#include "signer/Pkcs11Module.h"
#include "signer/Repository.h"

#include <functional>
#include <string>
#include <vector>

namespace kestro {
namespace signer {

// The DER DigestInfo of a digest: the digest algorithm named (with its NULL parameter) and the bytes.
// Throws BaseException "Digest algorithm unknown" or "Cannot convert signature struct in DER (i2d_X509_SIG)".
std::vector<unsigned char> makeDigestInfo(const std::vector<unsigned char>& digest, const char* hashName);

class HardwareRepositoryImpl {
public:
    using Bytes = Repository::Bytes;

    explicit HardwareRepositoryImpl(const std::wstring& modulePath);
    ~HardwareRepositoryImpl();
    HardwareRepositoryImpl(const HardwareRepositoryImpl&) = delete;
    HardwareRepositoryImpl& operator=(const HardwareRepositoryImpl&) = delete;

    CK_SLOT_ID slotId = 0;
    CK_SESSION_HANDLE session = 0;
    Pkcs11FunctionTable functions;

    void login(const std::wstring& pin);
    void logout();

    // Collects the objects of a class, ends the search, then calls back with each handle until Stop.
    void findObjects(CK_OBJECT_CLASS objectClass, const std::function<Repository::Then(CK_OBJECT_HANDLE)>& callback);
    Bytes readAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    RsaPublicKey readPublicKeyAttributes(CK_OBJECT_HANDLE object);
    // The private key of a public key, by its value or else by a test signature; 0 when there is none.
    CK_OBJECT_HANDLE findPrivateKey(const RsaPublicKey& publicKey);

    Bytes signOnToken(const char* hashName, const Bytes& digest, CK_OBJECT_HANDLE key);
    Bytes signDataOnToken(const char* hashName, const Bytes& data, CK_OBJECT_HANDLE key);
    Bytes decryptOnToken(const Bytes& data, CK_OBJECT_HANDLE key);

    // Raw token calls for the repository's own operations; each throws HardwareException.
    // The key name crosses as UTF-8; the key identifier is 8 random bytes.
    void generateKeyPair(const std::wstring& keyName, int bits, CK_OBJECT_HANDLE& publicKey,
                         CK_OBJECT_HANDLE& privateKey);
    CK_RV setLabel(CK_OBJECT_HANDLE object, const std::string& label);
    CK_RV createCertificate(const std::string& label, const Bytes& der, const Bytes& subject, const Bytes& keyId);
    CK_MECHANISM_INFO rsaMechanismInfo();

    // Calls an entry point of the module: CKR_FUNCTION_NOT_SUPPORTED when the module lacks it,
    // CKR_CRYPTOKI_NOT_INITIALIZED once this repository has let go of its session.
    template <typename F, typename... Args>
    CK_RV invoke(F function, Args... args) const
    {
        if (!sessionUsable())
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        return callEntry(function, args...);
    }

private:
    // An entry point the module does not export answers CKR_FUNCTION_NOT_SUPPORTED; it is never jumped to.
    template <typename F, typename... Args>
    static CK_RV callEntry(F function, Args... args)
    {
        return function ? function(args...) : CK_RV(CKR_FUNCTION_NOT_SUPPORTED);
    }

    bool sessionUsable() const;
    bool initializedHere() const;
    void closeSession();
    void finalizeModule();
    Bytes runTwoCall(const std::function<CK_RV(CK_BYTE_PTR, CK_ULONG_PTR)>& call, const char* label);

    bool initialized_ = false;   // this object's C_Initialize succeeded and is not yet undone
    bool sessionOpen_ = false;
    unsigned long epoch_ = 0;    // the module's initialisation epoch this object belongs to
};

} // namespace signer
} // namespace kestro
