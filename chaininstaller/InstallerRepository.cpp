#include "chaininstaller/InstallerRepository.h"

#include <stdexcept>

namespace kestro {
namespace detection {

signer::KeyPair InstallerRepository::generateKeyPair(const std::wstring&, int)
{
    throw std::runtime_error("(WINDOWS - SystemRepository::rawSignDigest) unsupported for the rest of our lives");
}

} // namespace detection
} // namespace kestro
