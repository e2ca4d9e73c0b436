#pragma once
// Conversion of a private-key blob (BLOBHEADER + RSAPUBKEY or DSSPUBKEY layout, little-endian)
// into an OpenSSL RSA or DSA key.
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

namespace kestro {
namespace signer {

// A private-key blob as an OpenSSL key owned by the caller. Header errors throw std::runtime_error
// ("Invalid length of key", "Expecting private key", "Expecting public key", "Invalid key type",
// "Invalid version", "Invalid magic number"). A blob shorter than its kind needs, or a failed
// allocation, leaves an entry in OpenSSL's error queue and answers null.
EVP_PKEY* privateKeyFromBlob(const unsigned char* blob, std::size_t length);

// The steps, in the order they run.
struct BlobHeader {
    std::uint32_t magic = 0;
    std::uint32_t bitLength = 0;
    bool isDsa = false;
};

// expectPublic: 0 private expected, 1 public expected; updated to what the blob holds.
// Moves the cursor past the 16-byte header.
BlobHeader readBlobHeader(const unsigned char*& cursor, std::size_t length, int& expectPublic);
EVP_PKEY* blobToRsa(const unsigned char*& cursor, std::uint32_t bitLength, bool isPublic);
EVP_PKEY* blobToDsa(const unsigned char*& cursor, std::uint32_t bitLength, bool isPublic);
BIGNUM* readLittleEndianNumber(const unsigned char*& cursor, std::size_t length);

} // namespace signer
} // namespace kestro
