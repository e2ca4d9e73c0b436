/*
 * Shared helpers for the signing tests. runHost writes the scripted dialog answers to a file,
 * starts the host from a folder made by hostFolder, sends one framed request and parses the framed
 * answer. Keys and authorities are put in place through si calls before a run. Signatures are
 * checked by running openssl cms and NSS cmsutil as shell commands over files from writeTemp. The
 * `files` counter gives every temporary file in a test a new prefix, so one verification never
 * overwrites the inputs of another.
 */
#include "tests/signing/SigningSupport.h"

#include "platform/StandInHooks.h"
#include "tests/host/HostRun.h"
#include "tests/support/JsonAnswer.h"

#include <json/reader.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <boost/filesystem.hpp>

#include <memory>
#include <sstream>

namespace signing_test {

namespace si = kplatform::standin;
using orvalis_test::runShell;

const orvalis_test::StandardPki& pki()
{
    return orvalis_test::standardPki();
}

// EVP_EncodeBlock writes 4 characters per 3-byte group and then a NUL, so the buffer gets one
// extra byte; 5 bytes need 4*((5+2)/3)+1 = 9, and the result is cut to the 8 characters returned.
std::string base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string unbase64(const std::string& text)
{
    // The buffer allows 3 bytes per 4 characters plus slack; EVP_DecodeBlock returns a negative
    // count on invalid text, which fails the check and gives an empty string.
    std::string out(3 * (text.size() / 4) + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EXPECT_GE(n, 0) << text;
    if (n < 0)
        return std::string();
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (text.size() >= 1 && text[text.size() - 1] == '=')
        --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --size;
    out.resize(size);
    return out;
}

std::string binaryBytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    bytes += "\xC3\x28\xA0\xA1\xE2\x28\xA1\xF0\x28\x8C\xBC\xFF\xFE\x00\x00";
    return bytes;
}

// si state is reset first. The ASSERT inside the loop leaves SetUp at the first tool missing from
// PATH, and the test fails.
void SigningTest::SetUp()
{
    si::reset();
    for (const char* tool : {"openssl", "cmsutil", "certutil", "softhsm2-util", "pkcs11-tool"}) {
        ASSERT_TRUE(orvalis_test::toolAvailable(tool))
            << tool << " is missing (packages: openssl, libnss3-tools, softhsm2, opensc)";
    }
}

// Resetting again keeps keys seeded by one test out of the next.
void SigningTest::TearDown()
{
    si::reset();
}

std::string SigningTest::writeTemp(const std::string& name, const std::string& bytes)
{
    // The counter prefix keeps names unique within a test: the first call gives "1-token.cer", the
    // next "2-token.key".
    const std::string path = env.path(std::to_string(++files) + "-" + name);
    orvalis_test::writeFile(path, bytes);
    return path;
}

std::string SigningTest::hostFolder(bool withDialogs)
{
    // Each mode gets a folder of its own because the two runs differ only in whether the dialog
    // library sits beside the program. The folder is built once per environment and reused by
    // later calls.
    const std::string folder = env.path(withDialogs ? "host-with-dialogs" : "host-alone");
    if (!orvalis_test::pathExists(folder + "/OrvaliserHost")) {
        // A hard link names the same program from this folder; a copy where links cannot be made.
        const auto made = runShell("mkdir -p '" + folder + "' && (ln '" ORVALIS_HOST_BIN "' '" + folder +
                                   "/OrvaliserHost' 2>/dev/null || cp '" ORVALIS_HOST_BIN "' '" + folder + "/')");
        EXPECT_EQ(made.exitCode, 0) << made.err;
        if (withDialogs) {
            // The test dialog library is copied under the fixed file name that it must have beside
            // the program.
            const auto copied = runShell("cp '" TEST_DIALOG_LIBRARY "' '" + folder + "/libOrvaliserHostUI.so'");
            EXPECT_EQ(copied.exitCode, 0) << copied.err;
        }
    }
    return folder + "/OrvaliserHost";
}

Json::Value SigningTest::runHost(const Json::Value& request, const std::vector<std::string>& dialogAnswers,
                                 bool withDialogs)
{
    // The answers file is rewritten on every run, so an empty vector clears the answers of the run
    // before. The record file is never cleared, so dialogCalls sees the calls of every run in the
    // test.
    std::string answers;
    for (const std::string& line : dialogAnswers)
        answers += line + "\n";
    orvalis_test::writeFile(env.path("dialog-answers"), answers);
    const auto result = orvalis_test::runProcess(
        {hostFolder(withDialogs), "chrome-extension://orvaliserextensionid/"}, host_test::frame(compact(request)),
        {{"ORVALIS_TEST_DIALOG_ANSWERS", env.path("dialog-answers")},
         {"ORVALIS_TEST_DIALOG_RECORD", env.path("dialog-record")}});
    return orvalis_test::framedJson(result);
}

void SigningTest::enableLog()
{
    // This always writes beside the with-dialogs program, so logging takes effect only for runs
    // with withDialogs true, which is the default.
    orvalis_test::writeFile(hostFolder(true) + ".ini", "[CertLog]\nLogLevel=1\n");
}

std::string SigningTest::hostLog()
{
    const std::string log = hostFolder(true) + ".log";
    // The result is empty when the host wrote no log.
    return orvalis_test::pathExists(log) ? orvalis_test::readFile(log) : std::string();
}

std::vector<Json::Value> SigningTest::dialogCalls() const
{
    std::vector<Json::Value> calls;
    if (!orvalis_test::pathExists(env.path("dialog-record")))
        return calls;
    std::istringstream in(orvalis_test::readFile(env.path("dialog-record")));
    Json::CharReaderBuilder builder;
    // Each record line is parsed on its own. A line that fails to parse fails the check and is
    // still added.
    for (std::string line; std::getline(in, line);) {
        Json::Value call;
        std::string errors;
        std::istringstream lineIn(line);
        EXPECT_TRUE(Json::parseFromStream(builder, lineIn, &call, &errors)) << line;
        calls.push_back(call);
    }
    return calls;
}

namespace {

std::vector<unsigned char> bytesOf(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

} // namespace

void SigningTest::seedAuthorities()
{
    // The root goes into ROOT; the intermediate and the issuing CA both go into CA.
    si::seedStore("ROOT", bytesOf(pki().root.der()));
    si::seedStore("CA", bytesOf(pki().intermediate.der()));
    si::seedStore("CA", bytesOf(pki().issuingCa.der()));
}

void SigningTest::seedPersonalKey(const orvalis_test::TestCert& certificate, const std::string& container)
{
    // The key is joined to the certificate through the container name and holds the certificate's
    // PKCS#8 DER. It is seeded together with the certificate into MY.
    si::SeedKey key;
    key.kind = si::KeyKind::CryptoApi;
    key.container = container;
    key.keySpec = 2;
    key.pkcs8 = bytesOf(certificate.keyDer());
    si::seedStore("MY", bytesOf(certificate.der()), "", key);
}

const char* const kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

void SigningTest::makeToken(const orvalis_test::TestCert& certificate)
{
    // The first failed ASSERT ends the method, so no later step runs on a missing module or a
    // failed step.
    ASSERT_TRUE(orvalis_test::pathExists(kSoftHsmModule)) << kSoftHsmModule << " is missing (package softhsm2)";
    boost::filesystem::create_directories(env.softhsmTokens());
    // --free takes the first free slot. The SO PIN and the user PIN 1234 given here are the ones
    // pkcs11-tool logs in with below.
    auto made = runShell("softhsm2-util --init-token --free --label assinatura --so-pin 0000 --pin 1234");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string tool = std::string("pkcs11-tool --module ") + kSoftHsmModule + " --login --pin 1234 ";
    // The certificate and the key get the same id 01 and the same label, so the two objects on the
    // token form a pair.
    made = runShell(tool + "--write-object '" + writeTemp("token.cer", certificate.der()) +
                    "' --type cert --id 01 --label assinatura");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    made = runShell(tool + "--write-object '" + writeTemp("token.key", certificate.keyDer()) +
                    "' --type privkey --id 01 --label assinatura");
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

SigningTest::Verified SigningTest::opensslVerify(const std::string& der, const std::string* detached)
{
    // The signature carries the signer's certificate only, and openssl cms builds chains from the trust
    // store and the signature's own certificates: the authorities below the root go in with it.
    const std::string authorities =
        writeTemp("authorities.pem", pki().root.pem() + pki().intermediate.pem() + pki().issuingCa.pem());
    const std::string in = writeTemp("signature.p7s", der);
    const std::string out = env.path("verified-" + std::to_string(++files));
    // -binary keeps the content bytes as they are, with no line-ending translation. The verified
    // output goes to a new file so that its content can be returned.
    std::string line = "openssl cms -verify -binary -inform DER -in '" + in + "' -CAfile '" + authorities +
                       "' -no-CApath -out '" + out + "'";
    if (detached != nullptr)
        line += " -content '" + writeTemp("content.bin", *detached) + "'";
    const auto result = runShell(line);
    Verified verified;
    // Success is judged by the exit code alone; content is filled only when openssl wrote the
    // output file.
    verified.ok = result.exitCode == 0;
    verified.detail = result.out + result.err;
    if (orvalis_test::pathExists(out))
        verified.content = orvalis_test::readFile(out);
    return verified;
}

SigningTest::Verified SigningTest::nssVerify(const std::string& der, const std::string* detached)
{
    const std::string db = env.path("nssdb");
    // The database is made once per environment with an empty password. Only the root gets trust
    // flags (C,C,C); the two authorities are added with none, only to build the chain.
    if (!orvalis_test::pathExists(db)) {
        const auto made = runShell("mkdir -p '" + db + "' && certutil -N -d sql:'" + db +
                                   "' --empty-password && certutil -A -d sql:'" + db + "' -n root -t C,C,C -i '" +
                                   writeTemp("root.pem", pki().root.pem()) + "' && certutil -A -d sql:'" + db +
                                   "' -n intermediate -t ,, -i '" + writeTemp("i.pem", pki().intermediate.pem()) +
                                   "' && certutil -A -d sql:'" + db + "' -n issuing -t ,, -i '" +
                                   writeTemp("c.pem", pki().issuingCa.pem()) + "'");
        EXPECT_EQ(made.exitCode, 0) << made.err;
    }
    // Usage 4: e-mail signer.
    std::string line = "cmsutil -D -u 4 -d sql:'" + db + "' -i '" + writeTemp("nss.p7s", der) + "'";
    if (detached != nullptr)
        line += " -c '" + writeTemp("nss-content.bin", *detached) + "'";
    const auto result = runShell(line);
    Verified verified;
    // A run also counts as failed when stderr holds any "status =" line, not only when the exit
    // code is non-zero.
    verified.ok = result.exitCode == 0 && result.err.find("status =") == std::string::npos;
    verified.content = result.out;
    verified.detail = result.err;
    return verified;
}

std::string SigningTest::cmsPrint(const std::string& der)
{
    // A failed print fails the check but still returns whatever openssl printed.
    const auto result = runShell("openssl cms -cmsout -print -inform DER -in '" + writeTemp("print.p7s", der) + "'");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

Json::Value signRequest(const std::string& repository, const std::string& encoding, const std::string& type,
                        const std::string& hash, const Json::Value& criteria,
                        const std::vector<std::pair<std::string, std::string>>& items)
{
    // Optional members are added only when non-empty or non-null. "content" is always set, as []
    // when items is empty.
    Json::Value request(Json::objectValue);
    request["action"] = "sign";
    if (!repository.empty())
        request["repository"] = repository;
    if (!encoding.empty())
        request["encoding"] = encoding;
    if (!type.empty())
        request["type"] = type;
    if (!hash.empty())
        request["hash"] = hash;
    if (!criteria.isNull())
        request["criteria"] = criteria;
    Json::Value content(Json::arrayValue);
    for (const auto& [value, id] : items) {
        Json::Value item(Json::objectValue);
        item["value"] = value;
        item["id"] = id;
        content.append(item);
    }
    request["content"] = content;
    return request;
}

Json::Value serialCriteria(const std::string& decimal)
{
    Json::Value criteria(Json::objectValue);
    criteria["serialNumber"] = decimal;
    return criteria;
}

Json::Value fingerprintCriteria(const std::string& fingerprint)
{
    Json::Value criteria(Json::objectValue);
    criteria["fingerprint"] = fingerprint;
    return criteria;
}

std::string serialDecimal(const orvalis_test::TestCert& certificate)
{
    // The serial goes through a BIGNUM to decimal text, so bytes 01 00 give "256". Both the BIGNUM
    // and the text buffer are freed before returning.
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.x509()), nullptr);
    char* text = BN_bn2dec(bn);
    const std::string decimal = text;
    OPENSSL_free(text);
    BN_free(bn);
    return decimal;
}

} // namespace signing_test
