// The "signDetached" action through the built host: personal-store keys found by decimal serial number.
#include "tests/signing/SigningSupport.h"

namespace {

using namespace signing_test;

// Builds a signDetached request and leaves out each member whose argument is empty, so a test can
// send a request missing any member; an empty string is never sent as a value.
Json::Value detachedRequest(const std::string& serial, const std::string& content, const std::string& encoding)
{
    Json::Value request(Json::objectValue);
    request["action"] = "signDetached";
    if (!serial.empty())
        request["serialNumber"] = serial;
    if (!content.empty())
        request["content"] = content;
    if (!encoding.empty())
        request["encoding"] = encoding;
    return request;
}

// Each test starts with the authorities and three personal keys seeded in this order. The host's
// search thus meets a certificate without a common name before the one with serial 256.
class SignDetachedTest : public SigningTest {
protected:
    void SetUp() override
    {
        SigningTest::SetUp();
        seedAuthorities();
        // A certificate without a common name comes first: it must not stop the search.
        seedPersonalKey(pki().noCn, "sem-nome");
        seedPersonalKey(pki().personPrintable, "serial-256");   // serial bytes 01 00
        seedPersonalKey(pki().person, "pessoa");
    }

    std::string errorOf(const Json::Value& request)
    {
        // Returns the answer's "error" text. An answer without a string error fails the check and
        // still returns whatever asString gives for that member.
        const Json::Value answer = runHost(request);
        EXPECT_TRUE(answer["error"].isString()) << compact(answer);
        return answer["error"].asString();
    }
};

TEST_F(SignDetachedTest, RequiredMembersInOrderAndSerialsComparedAsDecimalText)
{
    // Each request adds one member, so the three messages show the members are checked in the
    // order serialNumber, content, encoding.
    EXPECT_EQ(errorOf(detachedRequest("", "", "")), " Trasação signDetached - Parâmetro(serialNumber) é obrigatório");
    EXPECT_EQ(errorOf(detachedRequest("256", "", "")), " Trasação signDetached - Parâmetro(content) é obrigatório");
    EXPECT_EQ(errorOf(detachedRequest("256", "hello", "")), " Trasação signDetached - Parâmetro(encoding) é obrigatório");
    // Serial bytes 01 00 are 256 in decimal. A leading zero, the hexadecimal text "0100", "100"
    // and a trailing space all miss, so only the exact decimal text matches.
    for (const std::string serial : {"0256", "0100", "100", "256 "})
        EXPECT_EQ(errorOf(detachedRequest(serial, "hello", "text")),
                  "Não existe certificado para o serial number - " + serial);
    // None of these failures reaches a dialog.
    EXPECT_TRUE(dialogCalls().empty());
}

TEST_F(SignDetachedTest, SignsSha1OverTheContentWithoutEmbeddingIt)
{
    const std::string binary = binaryBytes();
    // signedBytes is what a verifier must accept as the detached data; the last case shows that an
    // unknown encoding signs empty content.
    const struct {
        const char* what;
        std::string content;
        std::string encoding;
        std::string signedBytes;
    } cases[] = {
        {"text", "hello", "text", "hello"},
        {"Base64 of the same bytes", "aGVsbG8=", "base64", "hello"},
        {"Base64 of binary bytes, unchanged", base64(binary), "base64", binary},
        {"an unknown encoding signs empty content", "hello", "hex", ""},
    };
    for (const auto& c : cases) {
        const Json::Value answer = runHost(detachedRequest("256", c.content, c.encoding));
        ASSERT_TRUE(answer["result"].isString()) << c.what << ": " << compact(answer);
        const std::string der = unbase64(answer["result"].asString());
        const Verified verified = opensslVerify(der, &c.signedBytes);
        EXPECT_TRUE(verified.ok) << c.what << ": " << verified.detail;
        // One added byte must make verification fail, which shows the signature covers exactly
        // signedBytes.
        const std::string other = c.signedBytes + "!";
        EXPECT_FALSE(opensslVerify(der, &other).ok) << c.what;
        const std::string printed = cmsPrint(der);
        // An absent eContent in the printed structure means the content is not embedded in the
        // signature.
        EXPECT_NE(printed.find("eContent: <ABSENT>"), std::string::npos) << c.what;
        EXPECT_NE(printed.find("algorithm: sha1"), std::string::npos) << c.what;
        // Signed by the certificate with serial 01 00.
        EXPECT_NE(der.find(pki().personPrintable.der()), std::string::npos) << c.what;
    }
    const std::string hello = "hello";
    // NSS cmsutil checks the text case again as a second verifier.
    const Verified nss = nssVerify(unbase64(runHost(detachedRequest("256", "hello", "text"))["result"].asString()), &hello);
    EXPECT_TRUE(nss.ok) << nss.detail;
}

TEST_F(SignDetachedTest, LogsFiveLinesForEveryCertificateOfTheStore)
{
    enableLog();
    EXPECT_EQ(errorOf(detachedRequest("77", "hello", "text")), "Não existe certificado para o serial number - 77");
    const std::string log = hostLog();
    std::size_t lines = 0;
    for (std::size_t at = log.find("SignDetachedCommand - Certificate "); at != std::string::npos;
         at = log.find("SignDetachedCommand - Certificate ", at + 1))
        ++lines;
    // SetUp seeds three certificates into the personal store, and each writes five log lines: 5 x
    // 3 = 15.
    EXPECT_EQ(lines, 5u * 3u) << log;
    // The log shows the decimal text the serial bytes 01 00 convert to.
    EXPECT_NE(log.find("SignDetachedCommand - Certificate Serial Convert - 256"), std::string::npos) << log;
}

} // namespace
