// An old-style PKCS#12 (RC2-40 certificates, 3DES key) opens through the archive alone: the archive's
// own OpenSSL set-up loads the legacy provider. No test PKI code runs here, since it loads that provider
// for itself.
#include "signer/ArchiveRepositoryFiles.h"
#include "tests/support/TestEnv.h"

#include <openssl/provider.h>

#include <gtest/gtest.h>

using namespace kestro::signer;

namespace {

class LegacyTest : public orvalis_test::TempEnvTest {};

TEST_F(LegacyTest, Rc2ExportOpensWithoutOutsideHelp)
{
    const auto made = orvalis_test::runShell(
        "cd '" + env.root() + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -subj /CN=Antigo "
        "-days 10 -out c.pem 2>&1 && openssl pkcs12 -export -legacy -in c.pem -inkey k.pem -passout pass:velha "
        "-out old.p12 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const bool loadedBefore = OSSL_PROVIDER_available(nullptr, "legacy") == 1;

    ArchiveRepository archive = loadArchiveFile(env.path("old.p12"), L"");
    archive.login(L"velha");
    EXPECT_EQ(archive.certificate().commonName(), "Antigo");
    if (!loadedBefore) {
        EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 1);
    }
}

} // namespace
