/*
 * Turns bytes into lower-case hex text and back, and hashes bytes with OpenSSL into SHA-1 or
 * SHA-256 hex text by passing the raw digest through hexOf.
 */
#include "platform/HexDigests.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace kplatform {
namespace standin {
namespace detail {

std::string hexOf(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: a byte 0xAB gives "ab".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string hexOf(std::string_view bytes)
{
    return hexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool fromHex(std::string_view hex, std::string& bytes)
{
    // An odd length fails before bytes is cleared; a bad character fails after part of the output
    // has been written.
    if (hex.size() % 2)
        return false;
    bytes.clear();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // For example "7f" gives 7 * 16 + 15 = 127.
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string sha1Hex(const std::vector<unsigned char>& bytes)
{
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(bytes.data(), bytes.size(), md);
    return hexOf(md, sizeof md);
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest sets size, 32 for SHA-256, so the text has 64 characters.
    if (EVP_Digest(bytes.data(), bytes.size(), md, &size, EVP_sha256(), nullptr) != 1)
        return std::string();
    return hexOf(md, size);
}

} // namespace detail
} // namespace standin
} // namespace kplatform
