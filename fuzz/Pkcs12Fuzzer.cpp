// The PKCS#12 loader on untrusted bytes: reading, opening with the password, and everything the opened
// archive hands out. Inputs without a MAC reach the bags without knowing the password's MAC key.
#include "signer/ArchiveRepository.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using kestro::signer::ArchiveRepository;
using kestro::signer::Certificate;
using kestro::signer::Repository;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        ArchiveRepository archive(in, L"fuzz");
        archive.login(L"orvalis-teste");
        archive.enumerateCertificates(0xFF, [](const Certificate& certificate) {
            certificate.fingerprint();
            return Repository::Then::Continue;
        });
        try {
            archive.certificate();
        } catch (...) {
        }
        archive.publicKey();
        archive.privateKeyDer();
    } catch (...) {
    }
    return 0;
}
