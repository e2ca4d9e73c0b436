// An old-style PKCS#12 (RC2-40 certificates, 3DES key) opens through the archive alone: the archive's
// own OpenSSL set-up loads the legacy provider. No test PKI code runs here, since it loads that provider
// for itself.
#include "signer/ArchiveRepositoryFiles.h"
#include "tests/support/TestEnv.h"

#include <openssl/provider.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace kestro::signer;

namespace {

// Makes a legacy export with the openssl tool and opens it, reporting on standard error whether the
// legacy provider was loaded before and after. 0 when everything ran, 1 on an exception.
int openLegacyExport()
{
    orvalis_test::TempEnv env;
    const auto made = orvalis_test::runShell(
        "cd '" + env.root() + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -subj /CN=Antigo "
        "-days 10 -out c.pem 2>&1 && openssl pkcs12 -export -legacy -in c.pem -inkey k.pem -passout pass:velha "
        "-out old.p12 2>&1");
    if (made.exitCode != 0) {
        std::fprintf(stderr, "openssl failed: %s\n", made.out.c_str());
        return 1;
    }
    const int before = OSSL_PROVIDER_available(nullptr, "legacy");
    try {
        ArchiveRepository archive = loadArchiveFile(env.path("old.p12"), L"");
        archive.login(L"velha");
        const std::string name = archive.certificate().commonName();
        std::fprintf(stderr, "legacy before: %d, name: %s, legacy after: %d\n", before, name.c_str(),
                     OSSL_PROVIDER_available(nullptr, "legacy"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exception: %s\n", e.what());
        return 1;
    }
}

// The check runs in a fresh run of this program (a death test in the "threadsafe" style starts one), so
// no earlier test of the same run can have loaded the provider already.
TEST(LegacyTest, Rc2ExportOpensWithoutOutsideHelp)
{
    ASSERT_TRUE(orvalis_test::installed("openssl", "openssl"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(openLegacyExport()), ::testing::ExitedWithCode(0),
                "legacy before: 0, name: Antigo, legacy after: 1\n");
}

} // namespace
