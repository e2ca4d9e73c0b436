// A certificate from untrusted bytes (DER, PEM or Base64): its names, its detail with the ICP-Brasil
// holder data and policy names, and the holder fields of a listing.
#include "commands/ListCertificatesCommandFields.h"
#include "signer/Certificate.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

using kestro::signer::Certificate;

namespace {

void inspect(const Certificate& certificate)
{
    certificate.subject().toString();
    certificate.issuer().toString();
    certificate.serialNumber();
    certificate.fingerprint();
    certificate.certificateType();
    certificate.isRoot();
    certificate.isCa();
    certificate.isLastCa();
    certificate.mayIssueCaCertificates();
    try {
        certificate.commonName();
    } catch (...) {
    }
    try {
        certificate.publicKey();
    } catch (...) {
    }
    const auto detail = certificate.detail();
    OrvalisLibrary::holderFields(*detail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        inspect(Certificate(data, static_cast<long>(size)));
    } catch (...) {
    }
    // The text form (PEM or Base64) only for inputs that look like text, so DER inputs stay fast.
    if (size > 0 && (data[0] == '-' || data[0] == 'M')) {
        try {
            inspect(Certificate(std::string(reinterpret_cast<const char*>(data), size)));
        } catch (...) {
        }
    }
    return 0;
}
