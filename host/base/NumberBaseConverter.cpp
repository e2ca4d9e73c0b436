#include "host/base/NumberBaseConverter.h"

#include <algorithm>
#include <stdexcept>

namespace OrvalisLibrary {

NumberBaseConverter::NumberBaseConverter(const std::string& sourceDigits, const std::string& targetDigits)
    : sourceDigits(sourceDigits), targetDigits(targetDigits)
{
    if (sourceDigits.empty() || targetDigits.empty())
        throw std::invalid_argument("Invalid base character set");
}

const NumberBaseConverter& NumberBaseConverter::decimalToBinary()
{
    static const NumberBaseConverter converter("0123456789", "01");
    return converter;
}

const NumberBaseConverter& NumberBaseConverter::binaryToDecimal()
{
    static const NumberBaseConverter converter("01", "0123456789");
    return converter;
}

const NumberBaseConverter& NumberBaseConverter::decimalToHexadecimal()
{
    static const NumberBaseConverter converter("0123456789", "0123456789ABCDEF");
    return converter;
}

const NumberBaseConverter& NumberBaseConverter::hexadecimalToDecimal()
{
    static const NumberBaseConverter converter("0123456789ABCDEF", "0123456789");
    return converter;
}

std::string NumberBaseConverter::convert(std::string number) const
{
    std::string result;
    do {
        const unsigned int remainder =
            divide(sourceDigits, number, static_cast<unsigned int>(targetDigits.size()));
        result.push_back(targetDigits[remainder]);
    } while (!number.empty() && !(number.size() == 1 && number[0] == sourceDigits[0]));
    std::reverse(result.begin(), result.end());
    return result;
}

unsigned int NumberBaseConverter::divide(const std::string& digits, std::string& number, unsigned int divisor)
{
    const std::size_t length = number.size();
    std::string quotient;
    for (std::size_t i = 0; i < length; ++i) {
        // The remainder so far is carried on in front of the digits not yet used.
        const std::size_t j = i + 1 + number.size() - length;
        if (j > number.size())
            break;
        const unsigned int value = valueFromDigits(digits, number.substr(0, j));
        quotient.push_back(digits[value / divisor]);
        number = digitsFromValue(value % divisor, digits) + number.substr(j);
    }
    const unsigned int remainder = valueFromDigits(digits, number);

    const std::size_t firstNonZero = quotient.find_first_not_of(digits[0]);
    number = firstNonZero == std::string::npos ? std::string() : quotient.substr(firstNonZero);
    return remainder;
}

std::string NumberBaseConverter::digitsFromValue(unsigned int value, const std::string& digits)
{
    const unsigned int base = static_cast<unsigned int>(digits.size());
    std::string text;
    do {
        text.push_back(digits[value % base]);
        value /= base;
    } while (value != 0);
    std::reverse(text.begin(), text.end());
    return text;
}

unsigned int NumberBaseConverter::valueFromDigits(const std::string& digits, const std::string& text)
{
    const unsigned int base = static_cast<unsigned int>(digits.size());
    unsigned int value = 0;
    for (const char c : text) {
        const std::size_t position = digits.find(c);
        if (position == std::string::npos)
            throw std::runtime_error("Invalid character");
        value = value * base + static_cast<unsigned int>(position);
    }
    return value;
}

} // namespace OrvalisLibrary
