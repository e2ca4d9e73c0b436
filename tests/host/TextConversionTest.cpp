#include "host/base/TextConversion.h"

#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace OrvalisLibrary;
using orvalis_test::runProcess;

namespace {

// iconv's conversion, dropping what the target cannot hold.
std::string iconv(const std::string& from, const std::string& to, const std::string& bytes)
{
    const auto result = runProcess({"iconv", "-c", "-f", from, "-t", to}, bytes);
    return result.out;
}

// Windows-1252 texts, as bytes.
const std::vector<std::string> kAnsiTexts = {
    "",
    "plain ASCII 123 {\"a\":1}",
    "Opera\xE7\xE3o Cancelada.",                 // ç ã
    "Tr\xE1s\xE3\xE7\xE3o obrigatario \xC9\xCA\xD5\xFC",
    "\x80 \x8A\x9A \x8C\x9C \x9F \x93quoted\x94 \x96 \x85",   // € Š š Œ œ Ÿ “ ” – …
    "\xA0\xA9\xAE\xB0\xBA\xAA\xBF\xDF\xFF",
};

} // namespace

TEST(TextConversionTest, Windows1252ToUtf8AndBackMatchIconv)
{
    for (const std::string& ansi : kAnsiTexts) {
        const std::string utf8 = ansiToUtf8(ansi, "windows-1252");
        EXPECT_EQ(utf8, iconv("WINDOWS-1252", "UTF-8", ansi)) << ansi;
        EXPECT_EQ(utf8ToAnsi(utf8, "windows-1252"), ansi) << ansi;
    }
    EXPECT_EQ(ansiToUtf8("\xE7\xE3", "windows-1252"), "\xC3\xA7\xC3\xA3");   // ç ã
}

TEST(TextConversionTest, CharactersMissingFromTheCodePageAreSkipped)
{
    const std::vector<std::string> utf8Texts = {
        "Ação ş ę 日本 ok",    // ş, ę and the CJK letters are not in Windows-1252
        "emoji 😀 end",
        "€ and ₤",
    };
    for (const std::string& utf8 : utf8Texts) {
        const std::string ansi = utf8ToAnsi(utf8, "windows-1252");
        EXPECT_EQ(ansi, iconv("UTF-8", "WINDOWS-1252", utf8)) << utf8;
    }
    EXPECT_EQ(utf8ToAnsi("a\xC5\x9F" "b", "windows-1252"), "ab");
}

TEST(TextConversionTest, PlatformCodePageIsUtf8)
{
    const std::vector<std::string> texts = {
        "", "Operação Cancelada.", "日本 😀", "bad \xC3 byte", "overlong \xC0\xAF", "cut \xE2\x82",
        "surrogate \xED\xA0\x80 x",
    };
    for (const std::string& text : texts) {
        const std::string expected = iconv("UTF-8", "UTF-8", text);
        EXPECT_EQ(ansiToUtf8(text), expected) << text;
        EXPECT_EQ(utf8ToAnsi(text), expected) << text;
    }
}

TEST(WideStringConverterTest, RoundTripsUnicode)
{
    const std::wstring wide = L"Senha ação € 日本 😀";
    const std::string bytes = wideStringConverter.to_bytes(wide);
    EXPECT_EQ(bytes, iconv("WCHAR_T", "UTF-8",
                           std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t))));
    EXPECT_EQ(wideStringConverter.from_bytes(bytes), wide);
    EXPECT_EQ(wideStringConverter.from_bytes(""), L"");
}

TEST(WideStringConverterTest, UnconvertibleTextThrowsRangeError)
{
    EXPECT_THROW(wideStringConverter.from_bytes("bad \xC3"), std::range_error);
    EXPECT_THROW(wideStringConverter.from_bytes("\xFF"), std::range_error);
    EXPECT_THROW(wideStringConverter.from_bytes("overlong \xC0\xAF"), std::range_error);
    EXPECT_THROW(wideStringConverter.from_bytes("surrogate \xED\xA0\x80"), std::range_error);
    EXPECT_THROW(wideStringConverter.from_bytes("above \xF4\x90\x80\x80"), std::range_error);
    EXPECT_EQ(wideStringConverter.from_bytes("\xF4\x8F\xBF\xBF"), std::wstring(1, static_cast<wchar_t>(0x10FFFF)));
    EXPECT_THROW(wideStringConverter.to_bytes(std::wstring(1, static_cast<wchar_t>(0xD800))), std::range_error);
    EXPECT_THROW(wideStringConverter.to_bytes(std::wstring(1, static_cast<wchar_t>(0x110000))), std::range_error);
}

TEST(TextConversionTest, UnknownCodePageIsRefusedWithItsName)
{
    for (const auto convert : {&ansiToUtf8, &utf8ToAnsi}) {
        try {
            convert("abc", "no-such-code-page");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid or unsupported charset:no-such-code-page");
        }
    }
}
