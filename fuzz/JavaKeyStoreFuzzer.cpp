// The Java KeyStore reader on untrusted bytes. The integrity trailer is a SHA-1 over the password and
// the store, which random bytes never match; the input is therefore read twice: as it stands, and with
// the right trailer appended, so the entries, chains and key protection behind the check are reached.
#include "signer/ext/JavaKeyStore.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using kestro::signer::ext::Bytes;
using kestro::signer::ext::JavaKeyStore;
using kestro::signer::ext::javaPasswordBytes;

namespace {

const std::string kPassword = "orvalis-teste";

Bytes withTrailer(const std::uint8_t* data, std::size_t size)
{
    static const char whitener[] = "Mighty Aphrodite";
    const Bytes password = javaPasswordBytes(kPassword);
    Bytes out(data, data + size);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx.get(), password.data(), password.size());
    EVP_DigestUpdate(ctx.get(), whitener, std::strlen(whitener));
    EVP_DigestUpdate(ctx.get(), data, size);
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    out.insert(out.end(), digest, digest + length);
    return out;
}

void exercise(const Bytes& bytes)
{
    JavaKeyStore store;
    if (!store.loadBinary(kPassword, bytes))
        return;
    for (int i = 0; i < store.numPrivateKeys(); ++i) {
        for (const auto& certificate : store.certChain(i))
            certificate.encoded();
        store.privateKey(kPassword, i);
    }
    // What was read is written back and read again.
    Bytes image;
    if (store.toBinary(kPassword, image)) {
        JavaKeyStore again;
        again.loadBinary(kPassword, image);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    exercise(Bytes(data, data + size));
    exercise(withTrailer(data, size));
    return 0;
}
