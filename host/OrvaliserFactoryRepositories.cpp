// Repositories by kind: the only place where the host makes them.
#include "Common/Headers/AppConstants.h"
#include "host/OrvaliserFactory.h"
#include "host/OrvaliserFactoryAppImpl.h"
#include "host/base/TextConversion.h"
#include "signer/ArchiveRepository.h"
#include "signer/HardwareRepository.h"
#include "signer/SystemRepository.h"
#include "signer/ext/OrvalisRepository.h"

#include <openssl/crypto.h>

#include <exception>
#include <stdexcept>

namespace OrvalisLibrary {

namespace {

// Longest module path a token repository takes, in characters.
constexpr std::size_t kMaxProviderLength = 255;

const char* const kInvalidProvider = "Invalid argument in PCKS11 provider";

std::wstring providerPath(const std::string& provider)
{
    if (provider.empty())
        throw std::invalid_argument(kInvalidProvider);
    std::wstring path = wideStringConverter.from_bytes(provider);
    // A longer path is refused rather than cut, so a cut never names another module.
    if (path.size() > kMaxProviderLength)
        throw std::invalid_argument(kInvalidProvider);
    return path;
}

} // namespace

std::unique_ptr<kestro::signer::Repository> OrvaliserFactory::createRepository(const std::string& kind,
                                                                               const std::string& provider)
{
    return impl->createRepository(kind, provider);
}

std::unique_ptr<kestro::signer::Repository> OrvaliserFactory::AppImpl::createRepository(const std::string& kind,
                                                                                        const std::string& provider)
{
    if (kind == app::softwareKind)
        return std::make_unique<kestro::signer::ArchiveRepository>(std::wstring());
    if (kind == app::hardwareKind || kind == app::repositoryPkcs11) {
        const std::wstring path = providerPath(provider);
        static const bool errorTextsLoaded = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
        (void)errorTextsLoaded;
        return std::make_unique<kestro::signer::HardwareRepository>(path);
    }
    if (kind == app::repositoryCapi || kind.empty())
        return std::make_unique<kestro::signer::SystemRepository>();
    if (kind == app::repositoryVault)
        return std::make_unique<kestro::signer::ext::OrvalisRepository>();
    throw std::exception();
}

} // namespace OrvalisLibrary
