// The pending key-pair loader on untrusted bytes: a PEM public key followed by an encrypted PEM private
// key, read with the password; a pair that opens is written back and read again.
#include "signer/ArchiveRepository.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using kestro::signer::ArchiveRepository;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        ArchiveRepository pair = ArchiveRepository::fromKeyPairPem(L"orvalis-teste", in, L"");
        pair.publicKey();
        std::ostringstream out;
        pair.saveKeyPairPem(L"orvalis-teste", out);
        std::istringstream again(out.str());
        ArchiveRepository::fromKeyPairPem(L"orvalis-teste", again, L"");
    } catch (...) {
    }
    return 0;
}
