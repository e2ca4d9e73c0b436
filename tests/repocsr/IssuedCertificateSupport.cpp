/*
 * Issues certificates for requests the host produced, by running `openssl x509 -req` with the
 * standard test PKI's issuing CA, and reads back what the host and its scripted dialog library
 * left in the test environment. `issue` writes the request and CA material into files, numbers
 * each request with the fixture's counter so earlier outputs stay on disk, and gathers the
 * certificate's DER, Base64, decimal serial and the request's public key into one `Issued`.
 * `recordedCalls` parses the dialog record as one JSON object per line. `idAfter` picks values out
 * of `pkcs11-tool -O` listings.
 */
#include "tests/repocsr/IssuedCertificateSupport.h"

#include "host/base/Base64.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <memory>
#include <sstream>

namespace repocsr_test {

using orvalis_test::runShell;

namespace {

// Parses the DER with d2i_X509 and turns the serial's ASN1_INTEGER into decimal text through a
// BIGNUM; an empty or unparsable DER, as when openssl failed to issue, yields "".
std::string serialOf(const std::string& der)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())),
                                                     X509_free);
    if (!x509)
        return std::string();
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509.get()), nullptr);
    // BN_bn2dec allocates the text, so it is copied into a std::string before OPENSSL_free
    // releases it.
    char* text = BN_bn2dec(bn);
    const std::string decimal = text;
    OPENSSL_free(text);
    BN_free(bn);
    return decimal;
}

} // namespace

Issued IssuingHostTest::issue(const std::string& requestBase64)
{
    const orvalis_test::StandardPki& pki = orvalis_test::standardPki();
    // Pre-increment makes the first call use "1", so request-1.der and issued-1.der, then 2, and
    // so on; a later issue never overwrites an earlier certificate.
    const std::string n = std::to_string(++issued);
    const std::string request = file("request-" + n + ".der", csr_test::base64Decode(requestBase64));
    const std::string caPem = file("issuing-ca.pem", pki.issuingCa.pem());
    const std::string caKey = file("issuing-ca.key", pki.issuingCa.keyPem());
    const std::string out = env.path("issued-" + n + ".der");
    // The serial file ca.srl lives in the environment and is reused across calls, so certificates
    // issued within one test draw their serials from that one file.
    const auto made = runShell("openssl x509 -req -inform DER -in '" + request + "' -CA '" + caPem + "' -CAkey '" +
                               caKey + "' -CAcreateserial -CAserial '" + env.path("ca.srl") +
                               "' -days 30 -sha256 -outform DER -out '" + out + "'");
    // EXPECT rather than ASSERT: the method still returns, with empty DER and serial "" when no
    // output file was written.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    Issued certificate;
    certificate.der = orvalis_test::pathExists(out) ? orvalis_test::readFile(out) : std::string();
    certificate.base64 = OrvalisLibrary::base64Encode(reinterpret_cast<const unsigned char*>(certificate.der.data()),
                                                      static_cast<unsigned>(certificate.der.size()));
    certificate.serialDecimal = serialOf(certificate.der);
    // The public key is taken from the request, not the certificate, so tests can compare it with
    // key files the host wrote.
    certificate.publicKeyPem = runShell("openssl req -inform DER -in '" + request + "' -pubkey -noout").out;
    return certificate;
}

std::vector<Json::Value> IssuingHostTest::recordedCalls() const
{
    std::vector<Json::Value> calls;
    const std::string record = env.path("dialog-record");
    // A missing record file gives an empty stream and so an empty vector.
    std::istringstream lines(orvalis_test::pathExists(record) ? orvalis_test::readFile(record) : std::string());
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(lines, line);) {
        Json::Value call;
        std::istringstream in(line);
        std::string errors;
        // A line that fails to parse is reported but still appended, as whatever `call` holds
        // after the failed parse.
        EXPECT_TRUE(Json::parseFromStream(builder, in, &call, &errors)) << line;
        calls.push_back(call);
    }
    return calls;
}

std::string IssuingHostTest::publicKeyOf(const std::string& keyFile, const std::string& arguments) const
{
    // `arguments` go before -in, e.g. "-inform DER" for a DER key file; any nonzero exit gives "".
    const auto r = runShell("openssl pkey " + arguments + " -in '" + keyFile + "' -pubout");
    return r.exitCode == 0 ? r.out : std::string();
}

std::string idAfter(const std::string& objects, const std::string& header)
{
    // Only the first occurrence of the header counts, then the first "ID:" after it; e.g. "Private
    // Key Object; RSA\n  ID:     01\n" yields "01", with leading spaces skipped and the value
    // ending at the line feed.
    const std::size_t at = objects.find(header);
    if (at == std::string::npos)
        return std::string();
    const std::size_t id = objects.find("ID:", at);
    if (id == std::string::npos)
        return std::string();
    const std::size_t begin = objects.find_first_not_of(' ', id + 3);
    return objects.substr(begin, objects.find('\n', begin) - begin);
}

} // namespace repocsr_test
