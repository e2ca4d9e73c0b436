#include "tests/requests/RequestCheck.h"

#include <gtest/gtest.h>

#include <sstream>

namespace request_test {

using orvalis_test::runShell;

namespace {

std::string mustRun(const std::string& command)
{
    const auto r = runShell(command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    return r.out;
}

// The offset of the OCTET STRING that holds the value of the extension named on the line before it.
std::string extensionValueOffset(const std::string& asn1, const std::string& extensionName)
{
    const auto at = asn1.find(":" + extensionName);
    if (at == std::string::npos)
        return "";
    auto line = asn1.find('\n', at) + 1;
    // A critical flag may sit between the name and the value.
    for (int i = 0; i < 2 && line < asn1.size(); ++i) {
        const auto end = asn1.find('\n', line);
        const std::string l = asn1.substr(line, end - line);
        if (l.find("OCTET STRING") != std::string::npos)
            return l.substr(l.find_first_not_of(' '), l.find(':') - l.find_first_not_of(' '));
        line = end + 1;
    }
    return "";
}

} // namespace

CheckedRequest checkRequest(const orvalis_test::TempEnv& env, const std::shared_ptr<X509_REQ>& request,
                            const std::string& name)
{
    CheckedRequest out;
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(request.get(), &der);
    EXPECT_GT(length, 0);
    out.der.assign(reinterpret_cast<const char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    const std::string path = env.path(name + ".der");
    orvalis_test::writeFile(path, out.der);
    const ::testing::AssertionResult openssl = orvalis_test::installed("openssl", "openssl");
    if (!openssl) {
        ADD_FAILURE() << openssl.message();
        return out;
    }
    const auto verify = runShell("openssl req -inform DER -in " + path + " -verify -noout");
    out.verifyExit = verify.exitCode;
    out.verifyErr = verify.err;
    out.text = mustRun("openssl req -inform DER -in " + path + " -noout -text -nameopt utf8,sep_comma_plus_space");
    out.subject = mustRun("openssl req -inform DER -in " + path + " -noout -subject -nameopt utf8,sep_comma_plus_space");
    out.publicKeyPem = mustRun("openssl req -inform DER -in " + path + " -noout -pubkey");
    out.asn1 = mustRun("openssl asn1parse -inform DER -i -in " + path);
    const std::string offset = extensionValueOffset(out.asn1, "X509v3 Subject Alternative Name");
    if (!offset.empty())
        out.sanAsn1 = mustRun("openssl asn1parse -inform DER -i -dump -in " + path + " -strparse " + offset);
    return out;
}

std::string sectionAfter(const std::string& text, const std::string& header)
{
    const auto at = text.find(header);
    if (at == std::string::npos)
        return "";
    std::istringstream in(text.substr(text.find('\n', at) + 1));
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.find("X509v3") != std::string::npos || line.find("Signature Algorithm") != std::string::npos ||
            line.find("Attributes") != std::string::npos)
            break;
        out += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
    }
    return out;
}

std::string pemBody(const std::string& pem)
{
    std::istringstream in(pem);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("-----", 0) != 0)
            out += line;
    return out;
}

} // namespace request_test
