#pragma once
// The installer's view of the current user's stores: lookup, chains and additions as the host's store
// repository does them; the installer never makes key pairs.
#include "signer/SystemRepository.h"

namespace kestro {
namespace detection {

class InstallerRepository : public signer::SystemRepository {
public:
    signer::Repository* clone() const override { return new InstallerRepository(*this); }

    // Always throws std::runtime_error.
    signer::KeyPair generateKeyPair(const std::wstring& containerName, int keySize) override;
};

} // namespace detection
} // namespace kestro
