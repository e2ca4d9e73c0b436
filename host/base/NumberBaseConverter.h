#pragma once
// Rewrites a number of any length from one digit alphabet into another by long division on the
// digit string. Digits are compared as bytes: alphabets are case-sensitive.
#include <string>

namespace OrvalisLibrary {

class NumberBaseConverter {
public:
    // Throws std::invalid_argument("Invalid base character set") when either alphabet is empty.
    NumberBaseConverter(const std::string& sourceDigits, const std::string& targetDigits);

    // The number in the target alphabet, most significant digit first, without leading zero digits
    // ("0"-digit for zero and for the empty text). Throws std::runtime_error("Invalid character") for a
    // character outside the source alphabet.
    std::string convert(std::string number) const;

    // The four shared converters, built on first use and kept until the process ends.
    static const NumberBaseConverter& decimalToBinary();
    static const NumberBaseConverter& binaryToDecimal();
    static const NumberBaseConverter& decimalToHexadecimal();
    static const NumberBaseConverter& hexadecimalToDecimal();

private:
    static unsigned int divide(const std::string& digits, std::string& number, unsigned int divisor);
    static std::string digitsFromValue(unsigned int value, const std::string& digits);
    static unsigned int valueFromDigits(const std::string& digits, const std::string& text);

    std::string sourceDigits;
    std::string targetDigits;
};

} // namespace OrvalisLibrary
