#include "tests/chaininstaller/ChainTestSupport.h"

#include "platform/StandInHooks.h"
#include "platform/WinCrypt.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace chain_test {

using orvalis_test::CertSpec;
using orvalis_test::TestCert;

Chain makeChain(const std::string& name)
{
    Chain chain;
    const std::string usage = "critical,keyCertSign,cRLSign";
    // The root signs itself. The intermediate is issued by the root and the issuing CA by the
    // intermediate, and all three carry the same critical key usage.
    chain.root = CertSpec().commonName(name + " Raiz").ca().keyUsage(usage).selfSign();
    chain.intermediate = CertSpec().commonName(name + " Intermediaria").ca().keyUsage(usage).issue(chain.root);
    chain.issuing = CertSpec().commonName(name + " Emissora").ca(0).keyUsage(usage).issue(chain.intermediate);
    return chain;
}

std::string p7b(const std::vector<TestCert>& certificates, const std::string& workFolder)
{
    std::string command = "openssl crl2pkcs7 -nocrl -outform DER";
    int index = 0;
    for (const TestCert& certificate : certificates) {
        // One part file per certificate, passed as -certfile options in vector order. The tests
        // rely on this order being the order inside the PKCS#7.
        const std::string file = workFolder + "/p7b-part" + std::to_string(index++) + ".pem";
        orvalis_test::writeFile(file, certificate.pem());
        command += " -certfile '" + file + "'";
    }
    const std::string out = workFolder + "/made.p7b";
    const auto result = orvalis_test::runShell(command + " -out '" + out + "'");
    // EXPECT rather than ASSERT, so a failed openssl run still reaches readFile and returns
    // whatever made.p7b holds.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return orvalis_test::readFile(out);
}

void addToStore(const char* store, const TestCert& certificate)
{
    // Widened one char at a time, which is correct only for ASCII store names such as "ROOT" and
    // "CA".
    const std::wstring name(store, store + std::char_traits<char>::length(store));
    HCERTSTORE handle = CertOpenSystemStoreW(0, name.c_str());
    ASSERT_NE(handle, nullptr);
    const std::string der = certificate.der();
    // CERT_STORE_ADD_NEW fails when the store already holds the certificate, so adding the same
    // one twice fails this EXPECT.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(handle, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 DWORD(der.size()), CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(handle, 0);
}

std::string storeFolder(const std::string& store)
{
    return kplatform::standin::rootFolder() + "/SystemCertificates/" + store;
}

namespace {

// The store's files that hold one DER certificate each, as PEM texts.
std::vector<std::string> certificatesOf(const std::string& store)
{
    std::vector<std::string> pems;
    boost::system::error_code error;
    // The error_code form does not throw. A missing store folder ends the loop at once, so
    // certificateFiles gives 0.
    for (boost::filesystem::directory_iterator it(storeFolder(store), error), end; !error && it != end; ++it) {
        if (!boost::filesystem::is_regular_file(it->path()))
            continue;
        const std::string der = orvalis_test::readFile(it->path().string());
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509* x509 = d2i_X509(nullptr, &bytes, long(der.size()));
        if (!x509)
            continue;
        // d2i_X509 advances bytes past what it parsed. A file counts only if the certificate used
        // every byte, so files with trailing data are skipped.
        if (bytes == reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
            BIO* bio = BIO_new(BIO_s_mem());
            PEM_write_bio_X509(bio, x509);
            char* data = nullptr;
            // The memory BIO's data is not NUL-terminated, so it is copied with its length before
            // BIO_free releases it.
            const long length = BIO_get_mem_data(bio, &data);
            pems.emplace_back(data, std::size_t(length));
            BIO_free(bio);
        }
        X509_free(x509);
    }
    return pems;
}

// The store's certificates as one PEM file.
std::string pemBundle(const std::string& store, const std::string& out)
{
    std::string pem;
    for (const std::string& one : certificatesOf(store))
        pem += one;
    orvalis_test::writeFile(out, pem);
    return out;
}

} // namespace

int certificateFiles(const std::string& store)
{
    return int(certificatesOf(store).size());
}

std::string verifyAgainstStores(const TestCert& certificate, const std::string& workFolder)
{
    const std::string roots = pemBundle("ROOT", workFolder + "/verify-roots.pem");
    const std::string cas = pemBundle("CA", workFolder + "/verify-cas.pem");
    const std::string target = workFolder + "/verify-target.pem";
    orvalis_test::writeFile(target, certificate.pem());
    std::string command = "openssl verify -CAfile '" + roots + "'";
    // The untrusted option is added only when the CA store held at least one certificate.
    if (!orvalis_test::readFile(cas).empty())
        command += " -untrusted '" + cas + "'";
    const auto result = orvalis_test::runShell(command + " '" + target + "' 2>&1");
    // 2>&1 folds openssl's diagnostics into out. Exit code 0 gives the empty string that callers
    // compare against.
    return result.exitCode == 0 ? std::string() : result.out + result.err;
}

} // namespace chain_test
