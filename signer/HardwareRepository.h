#pragma once
// The repository kind over a PKCS#11 token: the module is loaded by path, a read-write session is
// opened on the first slot with a token, and keys stay on the token.
#include "signer/Repository.h"

#include <memory>
#include <string>

namespace kestro {
namespace signer {

class HardwareRepositoryImpl;

class HardwareRepository : public Repository {
public:
    // Loads and initialises the module and opens the session. Throws std::runtime_error
    // "Module not loaded" or InitializationException.
    explicit HardwareRepository(const std::wstring& modulePath);
    ~HardwareRepository() override;

    Repository* clone() const override;

    // C_Login as user; a user already logged in counts as success. RepositoryAccessException.
    void login(const std::wstring& pin) override;
    // C_Logout, then the session is closed and the module finalised; the object cannot reach the
    // token afterwards.
    void logout() override;

    bool addCertificate(const Certificate& certificate) override;
    void enumerateCertificates(std::uint8_t mask, const std::function<Then(const Certificate&)>& callback) override;
    KeyPair generateKeyPair(const std::wstring& keyName, int keySize) override;
    KeyReference getPrivateKey(const Certificate& certificate) override;

    Bytes rawSign(const Bytes& data, const KeyReference& key, const char* digestName) override;
    Bytes rawSignDigest(const char* digestName, const Bytes& digest, const KeyReference& key) override;
    Bytes rawDecrypt(const Bytes& data, const KeyReference& key) override;

    // 2: CKM_RSA_PKCS takes keys of 2048 bits or more; 1: at most 1024 to 2047; 0: below 1024.
    // Throws HardwareException.
    int rsaKeySizeSupport();

    // While on (process-wide, initially off), rawSign lets the token hash the data.
    static bool tokenHashing;

private:
    explicit HardwareRepository(std::shared_ptr<HardwareRepositoryImpl> impl);

    std::shared_ptr<HardwareRepositoryImpl> impl_;
};

} // namespace signer
} // namespace kestro
