#include "signer/ext/VaultLock.h"

#include "platform/AtomicFile.h"
#include "signer/Exceptions.h"
#include "signer/ext/VaultStorage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kestro {
namespace signer {
namespace ext {
namespace {

struct LockState {
    std::recursive_mutex mutex;   // threads of one process take turns
    int depth = 0;
    int fd = -1;
};

LockState& state()
{
    static LockState s;
    return s;
}

} // namespace

std::string vaultLockPath()
{
    return vaultFolder() + "/repo.lock";
}

VaultLock::VaultLock()
{
    LockState& s = state();
    s.mutex.lock();
    if (s.depth > 0) {
        ++s.depth;
        return;
    }
    const std::string path = vaultLockPath();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::string reason = std::strerror(errno);
        s.mutex.unlock();
        throw BaseException("Cannot open the vault lock: " + reason);
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        std::string reason = std::strerror(errno);
        ::close(fd);
        s.mutex.unlock();
        throw BaseException("Cannot lock the vault: " + reason);
    }
    s.fd = fd;
    s.depth = 1;
    // No writer is at work in the vault's folders now: what a killed one left there goes.
    try {
        for (const std::string& folder : vaultKeptFolders())
            kplatform::removeStaleTemporaries(folder);
    } catch (...) {
        // the lock is held all the same; leftovers wait for the next time
    }
}

VaultLock::~VaultLock()
{
    LockState& s = state();
    if (--s.depth == 0) {
        ::flock(s.fd, LOCK_UN);
        ::close(s.fd);
        s.fd = -1;
    }
    s.mutex.unlock();
}

} // namespace ext
} // namespace signer
} // namespace kestro
