#include "commands/KeyLengthParam.h"

#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace OrvalisLibrary {

unsigned long parseKeyLength(const std::string& text)
{
    constexpr std::uint64_t kLimit = 0xFFFFFFFFu;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        throw std::invalid_argument("invalid stoul argument");
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > kLimit) {
            tooLarge = true;
            value = kLimit + 1;   // keeps the loop from overflowing; every further digit stays too large
        }
    }
    if (tooLarge)
        throw std::out_of_range("stoul argument out of range");
    if (negative)
        value = (kLimit + 1 - value) & kLimit;
    if (value > kMaxRequestKeyLength)
        throw std::invalid_argument("Invalid Key Length");
    return static_cast<unsigned long>(value);
}

} // namespace OrvalisLibrary
