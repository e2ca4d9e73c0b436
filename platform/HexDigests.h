#pragma once
// Lower-case hex text of bytes, and the SHA-1 and SHA-256 digests the stand-in names files and lines by.
// Not for use outside platform/.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kplatform {
namespace standin {
namespace detail {

std::string hexOf(const unsigned char* bytes, std::size_t size);
std::string hexOf(std::string_view bytes);
// The bytes of lower-case hex text; false for an odd length or any other character.
bool fromHex(std::string_view hex, std::string& bytes);

std::string sha1Hex(const std::vector<unsigned char>& bytes);
// Empty when the digest cannot be made.
std::string sha256Hex(std::string_view bytes);

} // namespace detail
} // namespace standin
} // namespace kplatform
