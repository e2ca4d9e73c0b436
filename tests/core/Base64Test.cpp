#include "host/base/Base64.h"
#include "tests/support/TestEnv.h"

#include <boost/archive/iterators/dataflow_exception.hpp>

#include <random>
#include <regex>

using namespace orvalis_test;
using OrvalisLibrary::base64Decode;
using OrvalisLibrary::base64Encode;
using OrvalisLibrary::base64ToVector;
using OrvalisLibrary::vectorToBase64;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string encodeLenient(const Bytes& b) { return base64Encode(b.data(), static_cast<unsigned>(b.size())); }

std::string strictError(const std::string& text)
{
    try {
        base64ToVector(text);
    } catch (const boost::archive::iterators::dataflow_exception& e) {
        return e.what();
    }
    return "no error";
}

const char* const kNotBase64 = "attempt to decode a value not in base64 char set";

// RFC 4648 section 10 plus bytes that use "+" and "/".
struct Vector {
    std::string bytes;
    std::string text;
};
const Vector kVectors[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    {"\xfb\xff", "+/8="}, {std::string("\0\0\0", 3), "AAAA"}, {"\xff", "/w=="},
};

TEST(Base64, BothEncodersMatchTheStandardVectors)
{
    for (const auto& v : kVectors) {
        EXPECT_EQ(vectorToBase64(bytesOf(v.bytes)), v.text) << v.text;
        EXPECT_EQ(encodeLenient(bytesOf(v.bytes)), v.text) << v.text;
    }
}

TEST(Base64, BothDecodersMatchTheStandardVectorsWithAndWithoutPadding)
{
    for (const auto& v : kVectors) {
        std::string unpadded = v.text;
        while (!unpadded.empty() && unpadded.back() == '=')
            unpadded.pop_back();
        for (const auto& text : {v.text, unpadded}) {
            EXPECT_EQ(base64ToVector(text), bytesOf(v.bytes)) << text;
            EXPECT_EQ(base64Decode(text), bytesOf(v.bytes)) << text;
        }
    }
}

TEST(Base64, StrictDecoderRejectsWhatIsNotWellFormed)
{
    const char* const rejected[] = {
        "Zm9v\nYmFy",  // line break between two groups
        "Z",           // a lone character cannot make a byte
        "Zm9vY",       // 4k+1 characters
        "Zm9vY=",      // padding cannot complete a lone character
        "-_8=",        // URL-safe alphabet
        "Zm 9v",       // blank
        "Zm=v",        // "=" before the end
        "Zm9v=",       // padding after a complete group
        "Zm9v====",    // padding alone
        "====",
        "=",
        "Zg===",       // three "="
        "Zm8==",       // too much padding for three characters
        "Zg=A",        // "=" followed by data
        "Z=g=",
        "Zm9v\xc3\xa9",
    };
    for (const char* text : rejected)
        EXPECT_EQ(strictError(text), kNotBase64) << text;
}

TEST(Base64, LenientDecoderStopsAtTheFirstStranger)
{
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"Zm9v\nYmFy", "foo"},
        {"Z", ""},
        {"-_8=", ""},
        {"Zm9v-_8=", "foo"},
        {"Zm=v", "f"},
        {"Zm9v====", "foo"},
        {"Zm9vYmFy====Zm9v", "foobar"},
        {"Zm9v YmFy", "foo"},
        {"Zm9v\xc3\xa9", "foo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64Decode(c.text), bytesOf(c.bytes)) << c.text;
}

class Base64Tool : public TempEnvTest {};

TEST_F(Base64Tool, RandomRoundTripsAgreeWithTheBase64Tool)
{
    ASSERT_TRUE(toolAvailable("base64"));
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string file = env.path("bytes.bin");
    for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 47u, 48u, 49u, 57u, 58u, 59u, 255u, 1000u, 4097u}) {
        for (int round = 0; round < 3; ++round) {
            Bytes bytes(length);
            for (auto& b : bytes)
                b = static_cast<unsigned char>(byte(random));
            writeFile(file, std::string(bytes.begin(), bytes.end()));
            const ProcessResult tool = runProcess({"base64", "-w0", file});
            ASSERT_EQ(tool.exitCode, 0);
            EXPECT_EQ(vectorToBase64(bytes), tool.out) << length;
            EXPECT_EQ(encodeLenient(bytes), tool.out) << length;
            EXPECT_EQ(base64ToVector(tool.out), bytes) << length;
            EXPECT_EQ(base64Decode(tool.out), bytes) << length;
        }
    }
}

TEST_F(Base64Tool, DecodedBytesAgreeWithTheBase64Tool)
{
    // Text made by another encoder decodes to what the tool itself decodes.
    const std::string text = "T3J2YWxpc2VyIOKAlCBhc3NpbmF0dXJhIGRpZ2l0YWwgw6kgc8OzIGlzc28u";
    const ProcessResult tool = runShell("base64 -d", text);
    ASSERT_EQ(tool.exitCode, 0);
    EXPECT_EQ(base64ToVector(text), bytesOf(tool.out));
    EXPECT_EQ(base64Decode(text), bytesOf(tool.out));
}

} // namespace

namespace {

TEST(Base64Pattern, AcceptsExactlyPaddedGroupsOfFour)
{
    using OrvalisLibrary::isPaddedBase64;
    const std::pair<const char*, bool> cases[] = {
        {"aGVsbG8=", true}, {"aGk=", true},   {"YQ==", true},  {"abcd", true},  {"ab+/AB09", true},
        {"", false},        {"abc", false},   {"a===", false}, {"ab=c", false}, {"=abc", false},
        {"YQ==YQ==", false}, {"abcd\n", false}, {"ab cd", false}, {"abc-", false}, {"abc_", false},
        {"abcde", false},   {"YQ=", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(isPaddedBase64(text), expected) << "'" << text << "'";
    EXPECT_FALSE(isPaddedBase64(std::string("ab\0d", 4)));

    // Against the pattern itself on every short text over a small alphabet with the special characters.
    const std::regex pattern("^([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{4}|[A-Za-z0-9+/]{3}=|[A-Za-z0-9+/]{2}==)$");
    const std::string letters = "a/=\n";
    std::vector<std::string> texts{""};
    for (int length = 1; length <= 8; ++length) {
        std::vector<std::string> longer;
        for (const std::string& text : texts) {
            if (text.size() + 1 != static_cast<std::size_t>(length))
                continue;
            for (char c : letters)
                longer.push_back(text + c);
        }
        for (const std::string& text : longer)
            ASSERT_EQ(isPaddedBase64(text), std::regex_match(text, pattern)) << "'" << text << "'";
        texts.insert(texts.end(), longer.begin(), longer.end());
    }

    // Linear: a request-sized text is checked without recursion.
    const std::string large(4 * 1024 * 1024, 'A');
    EXPECT_TRUE(isPaddedBase64(large));
    EXPECT_FALSE(isPaddedBase64(large + "="));
}

} // namespace
