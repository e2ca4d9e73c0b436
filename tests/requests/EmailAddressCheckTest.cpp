// The linear e-mail check against the standard library's matcher running the request pattern itself,
// on a table of addresses and on every short text over an alphabet of the characters that matter.
#include "signer/EmailAddressCheck.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using kestro::signer::isAcceptedEmailAddress;

// The pattern the check implements (ECMAScript, whole text, case-sensitive).
const std::regex& referencePattern()
{
    static const std::regex pattern(R"RE((?:[a-z0-9!#$%&'*+/=?^_{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))RE", std::regex::ECMAScript);
    return pattern;
}

bool reference(const std::string& text) { return std::regex_match(text, referencePattern()); }

TEST(EmailAddressCheck, AgreesWithThePatternOnATableOfAddresses)
{
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"fulano@exemplo.com.br", true},
        {"Fulano@exemplo.com.br", false},            // upper case is not in the pattern
        {"fulano@Exemplo.com.br", false},
        {"fulano.de.tal+icp@exemplo.com.br", true},
        {"a!#$%&'*+/=?^_{|}~-z@x.y", true},
        {"a`b@x.y", false},                            // the back quote is not an atom character here
        {".fulano@x.y", false},
        {"fulano.@x.y", false},
        {"ful..ano@x.y", false},
        {"fulano@localhost", false},                   // one label is not enough
        {"fulano@-x.y", false},
        {"fulano@x-.y", false},
        {"fulano@x--y.z9", true},
        {"fulano@x.y.", false},
        {"@x.y", false},
        {"fulano@", false},
        {"fulano", false},
        {"\"\"@x.y", true},
        {"\"fu lano\"@x.y", false},                    // a blank needs a backslash
        {"\"fu\\ lano\"@x.y", true},
        {"\"fu\\\"l@no\"@x.y", true},
        {"\"fu\\\nlano\"@x.y", false},
        {"\"aberto@x.y", false},
        {"\"a\"b@x.y", false},
        {"fulano@[10.0.0.1]", true},
        {"fulano@[255.255.255.255]", true},
        {"fulano@[256.0.0.1]", false},
        {"fulano@[010.0.0.1]", true},
        {"fulano@[0010.0.0.1]", false},
        {"fulano@[10.0.0]", false},
        {"fulano@[10.0.0.1", false},
        {"fulano@[1.2.3.ipv6:\\ x]", true},
        {"fulano@[1.2.3.ipv6: x]", false},
        {"fulano@[1.2.3.ipv6:]", false},
        {"fulano@[1.2.3.-:x]", false},
        {"fulano@[1.2.3.a-b:]]]", true},
        {"fulano@[1.2.3.ab:\\]", true},
        {"fulano@[1.2.3.Ab:x]", false},
        {std::string("fu\0lano@x.y", 11), false},
        {"fulano@x.y\n", false},
        {"jos\xc3\xa9@x.y", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reference(c.text), c.accepted) << "table entry disagrees with the pattern: " << c.text;
        EXPECT_EQ(isAcceptedEmailAddress(c.text), c.accepted) << c.text;
    }
}

// Every text of up to 4 characters over an alphabet that reaches each branch of the pattern, with a
// fixed frame around it so that the local part, the domain and the address literal are all exercised.
TEST(EmailAddressCheck, AgreesWithThePatternOnEveryShortText)
{
    const std::string alphabet = std::string("a9.@\"\\[]:-A \t", 13) + std::string(1, '\0');
    const std::vector<std::pair<std::string, std::string>> frames = {
        {"", ""}, {"", "@x.y"}, {"f@", ""}, {"f@[1.2.3.", "]"}, {"\"", "\"@x.y"}, {"f@x", ".br"}};
    std::vector<std::string> texts = {""};
    std::vector<std::string> level = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> next;
        for (const std::string& prefix : level)
            for (char c : alphabet)
                next.push_back(prefix + c);
        texts.insert(texts.end(), next.begin(), next.end());
        level.swap(next);
    }
    int mismatches = 0;
    for (const auto& frame : frames) {
        for (const std::string& middle : texts) {
            const std::string text = frame.first + middle + frame.second;
            if (isAcceptedEmailAddress(text) != reference(text) && ++mismatches <= 20)
                ADD_FAILURE() << "disagrees with the pattern on \"" << text << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(EmailAddressCheck, LongTextsAreCheckedWithoutRecursion)
{
    const std::string local(1 << 20, 'a');
    EXPECT_TRUE(isAcceptedEmailAddress(local + "@exemplo.com.br"));
    EXPECT_FALSE(isAcceptedEmailAddress(local + "A@exemplo.com.br"));
    std::string dotted;
    for (int i = 0; i < 100000; ++i)
        dotted += "a.";
    EXPECT_TRUE(isAcceptedEmailAddress("fulano@" + dotted + "br"));
    EXPECT_TRUE(isAcceptedEmailAddress("\"" + std::string(1 << 20, '#') + "\"@x.y"));
}

} // namespace
