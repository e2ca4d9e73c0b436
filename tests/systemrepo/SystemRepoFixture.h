#pragma once
// Fixture of the store-repository tests: a private HOME, a clean stand-in, the standard test PKI,
// and a check that every store, context and key handle was released.
#include "platform/StandInHooks.h"
#include "signer/Certificate.h"
#include "signer/SystemRepository.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <string>
#include <vector>

namespace systemrepo_test {

using Bytes = std::vector<unsigned char>;
namespace si = kplatform::standin;

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }
inline kestro::signer::Certificate certOf(const orvalis_test::TestCert& c) { return kestro::signer::Certificate(c.der()); }

class SystemRepoTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        si::reset();
        before_ = si::liveHandles().total();
    }
    void TearDown() override
    {
        EXPECT_EQ(si::liveHandles().total(), before_) << "handles left open";
        si::reset();
    }
    std::string file(const std::string& name, const std::string& content)
    {
        const std::string path = env.path(name);
        orvalis_test::writeFile(path, content);
        return path;
    }
    // PKCS#1 v1.5 signature over `data` checked by the openssl tool.
    bool opensslVerifies(const std::string& publicPem, const std::string& data, const Bytes& signature,
                         const std::string& digest = "-sha256")
    {
        return orvalis_test::runShell("openssl dgst " + digest + " -verify " + file("pub.pem", publicPem) +
                                      " -signature " + file("sig.bin", std::string(signature.begin(), signature.end())) +
                                      " " + file("data.bin", data))
                   .exitCode == 0;
    }
    long before_ = 0;
};

// The fingerprints of the certificates a mask lists, in order.
inline std::vector<std::string> listed(kestro::signer::SystemRepository& repo, std::uint8_t mask)
{
    std::vector<std::string> out;
    repo.forEachCertificate(mask, [&](const kestro::signer::Certificate& c) { out.push_back(c.fingerprint()); });
    return out;
}

} // namespace systemrepo_test
