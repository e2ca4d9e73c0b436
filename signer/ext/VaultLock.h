#pragma once
// The exclusive lock that serialises changes of the key vault between processes: flock on a lock file
// in the vault folder. Re-entrant inside one process (nested locks share the one file lock). Taking it
// removes the temporary files that a killed writer left in the vault's folders.
#include <string>

namespace kestro {
namespace signer {
namespace ext {

class VaultLock {
public:
    // Blocks until the lock is held. Throws BaseException when the lock file cannot be opened or locked.
    VaultLock();
    ~VaultLock();
    VaultLock(const VaultLock&) = delete;
    VaultLock& operator=(const VaultLock&) = delete;
};

// The lock file: vault folder + "/repo.lock".
std::string vaultLockPath();

} // namespace ext
} // namespace signer
} // namespace kestro
