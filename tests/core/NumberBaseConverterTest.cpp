#include "host/base/NumberBaseConverter.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <memory>
#include <random>
#include <stdexcept>

using OrvalisLibrary::NumberBaseConverter;

namespace {

const NumberBaseConverter& byNumber(int conversion)
{
    switch (conversion) {
    case 0: return NumberBaseConverter::decimalToBinary();
    case 1: return NumberBaseConverter::binaryToDecimal();
    case 2: return NumberBaseConverter::decimalToHexadecimal();
    default: return NumberBaseConverter::hexadecimalToDecimal();
    }
}

TEST(NumberBaseConverter, ConvertsTheTable)
{
    struct Case {
        int conversion;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {0, "", "0"}, {1, "", "0"}, {2, "", "0"}, {3, "", "0"},
        {0, "0", "0"}, {1, "00", "0"}, {2, "000", "0"}, {3, "000", "0"},
        {3, "00FF", "255"}, {3, "FF", "255"}, {2, "255", "FF"},
        {0, "10", "1010"}, {1, "1010", "10"}, {1, "0001010", "10"},
        {2, "4294967296", "100000000"}, {3, "100000000", "4294967296"},
        {0, "255", "11111111"}, {1, "11111111", "255"}, {3, "1", "1"}, {2, "16", "10"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(byNumber(c.conversion).convert(c.in), c.out) << c.conversion << " " << c.in;
}

TEST(NumberBaseConverter, RejectsCharactersOutsideTheSourceAlphabet)
{
    struct Case {
        int conversion;
        std::string in;
    };
    const Case cases[] = {{3, "ff"}, {3, "0F F"}, {2, "-1"}, {0, "12a"}, {1, "102"}, {3, " "}};
    for (const auto& c : cases) {
        try {
            byNumber(c.conversion).convert(c.in);
            ADD_FAILURE() << "no error for " << c.in;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid character") << c.in;
        }
    }
}

TEST(NumberBaseConverter, EmptyAlphabetIsRejected)
{
    for (const auto& pair : {std::make_pair("", "01"), std::make_pair("01", "")}) {
        try {
            NumberBaseConverter(pair.first, pair.second);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid base character set");
        }
    }
}

// OpenSSL's big numbers serve as the independent reference.
std::string decimalOfHex(const std::string& hex)
{
    BIGNUM* raw = nullptr;
    EXPECT_GT(BN_hex2bn(&raw, hex.c_str()), 0);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(raw, BN_free);
    std::unique_ptr<char, void (*)(char*)> text(BN_bn2dec(bn.get()), [](char* p) { OPENSSL_free(p); });
    return text.get();
}

TEST(NumberBaseConverter, LongSerialsAgreeWithBigNumbers)
{
    std::mt19937 random(42);
    const std::string hexDigits = "0123456789ABCDEF";
    std::vector<std::string> serials = {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                                        "7F3A00000000000000000000000000000000B9C1",
                                        "0000000000000000000000000000000000000001"};
    for (int i = 0; i < 20; ++i) {
        std::string s;
        for (int d = 0; d < 40; ++d)
            s.push_back(hexDigits[random() % 16]);
        serials.push_back(s);
    }
    for (const auto& hex : serials) {
        const std::string decimal = NumberBaseConverter::hexadecimalToDecimal().convert(hex);
        EXPECT_EQ(decimal, decimalOfHex(hex)) << hex;
        const std::string back = NumberBaseConverter::decimalToHexadecimal().convert(decimal);
        EXPECT_EQ(back, hex.substr(hex.find_first_not_of('0'))) << hex;
        const std::string binary = NumberBaseConverter::decimalToBinary().convert(decimal);
        EXPECT_EQ(NumberBaseConverter::binaryToDecimal().convert(binary), decimal) << hex;
    }
}

} // namespace
