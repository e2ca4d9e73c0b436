// Several request processes changing the vault at once, and a writer killed while it saves.
#include "signer/Exceptions.h"
#include "signer/OpenSslSetup.h"
#include "signer/ext/OrvalisRepository.h"
#include "signer/ext/PendingKeyPair.h"
#include "signer/ext/VaultStorage.h"
#include "tests/support/TestPki.h"
#include "tests/vault/VaultTestUtil.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <memory>

#include <algorithm>
#include <regex>
#include <set>

using namespace kestro::signer;
using namespace kestro::signer::ext;
using namespace vault_test;
using orvalis_test::CertSpec;
using orvalis_test::TestCert;

namespace {

const TestCert& concurrencyCa()
{
    static const TestCert ca = CertSpec().commonName("AC Concorrente").ca(0).selfSign();
    return ca;
}

std::set<std::string> fingerprintsInVault()
{
    OrvalisRepository vault;
    std::set<std::string> out;
    vault.forEachCertificate(kAllMask, [&out](const Certificate& c) { out.insert(c.fingerprint()); });
    return out;
}

class VaultConcurrencyTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { initOpenSslOnce(); }

    std::string writeP12(const TestCert& cert, const std::string& name)
    {
        std::string path = env.path(name + ".p12");
        orvalis_test::writeFile(path, cert.pkcs12("p12"));
        return path;
    }
};

TEST_F(VaultConcurrencyTest, ProcessesAddingAtOnceLoseNoEntry)
{
    // No key pieces yet either: the writers also race to make the vault key.
    const int kWriters = 8;
    std::string script = "pids=''; ";
    std::set<std::string> expected;
    for (int i = 0; i < kWriters; ++i) {
        TestCert cert = CertSpec().commonName("PARALELO " + std::to_string(i)).issue(concurrencyCa());
        expected.insert(Certificate(cert.pem()).fingerprint());
        script += std::string(VAULT_WRITER_BIN) + " add " + shellQuoted(writeP12(cert, "w" + std::to_string(i))) +
                  " p12 senha" + std::to_string(i) + " & pids=\"$pids $!\"; ";
    }
    script += "rc=0; for p in $pids; do wait $p || rc=1; done; exit $rc";
    auto r = orvalis_test::runShell(script);
    ASSERT_EQ(0, r.exitCode) << r.err;

    EXPECT_EQ(size_t(kWriters), expected.size());
    EXPECT_EQ(expected, fingerprintsInVault());
}

TEST_F(VaultConcurrencyTest, WriterKilledMidSaveLeavesAReadableVault)
{
    TestCert kept = CertSpec().commonName("ENTRADA PERMANENTE").issue(concurrencyCa());
    TestCert churned = CertSpec().commonName("ENTRADA VAI E VEM").issue(concurrencyCa());
    const std::string keptFingerprint = Certificate(kept.pem()).fingerprint();
    const std::string churnedFingerprint = Certificate(churned.pem()).fingerprint();
    {
        auto r = orvalis_test::runShell(std::string(VAULT_WRITER_BIN) + " add " + shellQuoted(writeP12(kept, "kept")) +
                                        " p12 senha");
        ASSERT_EQ(0, r.exitCode) << r.err;
    }
    const std::string churnP12 = writeP12(churned, "churn");
    for (int delayMs : {5, 13, 29, 41, 67, 83, 101, 127, 151, 197}) {
        SCOPED_TRACE(delayMs);
        // Wait until the writer is in its loop, then kill it at some point of a save.
        auto r = orvalis_test::runShell(
            "(" + std::string(VAULT_WRITER_BIN) + " churn " + shellQuoted(churnP12) + " p12 > " +
            shellQuoted(env.path("churn.out")) + " 2>&1 & pid=$!; " +
            "while ! grep -q running " + shellQuoted(env.path("churn.out")) + " 2>/dev/null; do " +
            "kill -0 $pid 2>/dev/null || exit 3; sleep 0.01; done; sleep " + std::to_string(delayMs / 1000.0) +
            "; kill -9 $pid; wait $pid; exit 0)");
        ASSERT_EQ(0, r.exitCode) << orvalis_test::readFile(env.path("churn.out"));

        std::set<std::string> found;
        ASSERT_NO_THROW(found = fingerprintsInVault());
        EXPECT_EQ(1u, found.count(keptFingerprint));
        found.erase(churnedFingerprint);
        EXPECT_EQ(std::set<std::string>{keptFingerprint}, found);
    }
    // The lock died with the writer: a change goes through at once.
    OrvalisRepository vault;
    EXPECT_TRUE(vault.removeEntry(Certificate(kept.pem())));
}

// A writer killed at each step of a save (strace sends SIGKILL as the step's call begins): with the new vault
// written but not yet synced, synced but not yet named, named but not yet renamed over the vault. The vault
// keeps its content and its folders gain no file; the name the last kill left goes with the next change.
TEST_F(VaultConcurrencyTest, WriterKilledAtEachStepOfASaveAddsNoFile)
{
    ASSERT_TRUE(orvalis_test::installed("strace", "strace"));
    TestCert kept = CertSpec().commonName("ENTRADA ANTERIOR").issue(concurrencyCa());
    TestCert added = CertSpec().commonName("ENTRADA INTERROMPIDA").issue(concurrencyCa());
    auto r = orvalis_test::runShell(std::string(VAULT_WRITER_BIN) + " add " + shellQuoted(writeP12(kept, "kept")) +
                                    " p12 senha");
    ASSERT_EQ(0, r.exitCode) << r.err;
    const std::string addition = std::string(VAULT_WRITER_BIN) + " add " + shellQuoted(writeP12(added, "added")) +
                                 " p12 senha";
    const std::string vault = orvalis_test::readFile(vaultFilePath());
    auto listing = [] {
        std::string all;
        for (const std::string& folder : vaultKeptFolders())
            all += folder + ":\n" + orvalis_test::runShell("ls -A " + shellQuoted(folder)).out;
        return all;
    };
    const std::string before = listing();

    for (const char* step : {"fsync", "linkat", "renameat,renameat2"}) {
        SCOPED_TRACE(step);
        // LeakSanitizer cannot run under ptrace, and a killed process has nothing to check.
        r = orvalis_test::runShell("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -o /dev/null -e trace=" +
                                   std::string(step) + " -e inject=" + step + ":signal=KILL:when=1 " + addition);
        EXPECT_NE(0, r.exitCode) << r.err;
        EXPECT_TRUE(vault == orvalis_test::readFile(vaultFilePath())) << "the vault file changed";
        const std::string after = listing();
        if (std::string(step) == "fsync" || std::string(step) == "linkat") {
            EXPECT_EQ(before, after);
        } else {
            // Killed between naming and renaming: one temporary file of the writer's naming in the vault folder.
            EXPECT_NE(before, after);
            EXPECT_TRUE(std::regex_search(after, std::regex(R"(\n\.tmp-[A-Za-z0-9]{12}\n)"))) << after;
        }
    }
    EXPECT_EQ(std::set<std::string>{Certificate(kept.pem()).fingerprint()}, fingerprintsInVault());

    r = orvalis_test::runShell(addition);
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(before, listing());
    EXPECT_EQ(2u, fingerprintsInVault().size());
}

// A process whose file writes fail (size limit) reports the failure, leaves the vault file as it was,
// and keeps the pending key pair of a join whose vault could not be saved.
TEST_F(VaultConcurrencyTest, FailedSavesAreReportedAndLoseNothing)
{
    TestCert first = CertSpec().commonName("PRIMEIRA").issue(concurrencyCa());
    TestCert second = CertSpec().commonName("SEGUNDA").issue(concurrencyCa());
    auto limited = [](const std::string& args) {
        // dash counts the limit in 512-byte blocks; the ignored SIGXFSZ makes write() fail with EFBIG.
        return orvalis_test::runShell("trap '' XFSZ; ulimit -f 1; " + std::string(VAULT_WRITER_BIN) + " " + args);
    };
    auto r = orvalis_test::runShell(std::string(VAULT_WRITER_BIN) + " add " + shellQuoted(writeP12(first, "a")) +
                                    " p12 senha");
    ASSERT_EQ(0, r.exitCode) << r.err;
    const std::string before = orvalis_test::readFile(vaultFilePath());

    r = limited("add " + shellQuoted(writeP12(second, "b")) + " p12 senha");
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("Could not save the vault")) << r.err;
    EXPECT_EQ(before, orvalis_test::readFile(vaultFilePath()));

    // A join whose save fails keeps its pending key pair; the next attempt succeeds.
    OrvalisRepository vault;
    KeyPair pair = vault.generateKeyPair(L"pedido", 2048);
    const std::string pending = pendingKeyPairPath(pair.publicKey);
    ArchiveRepository pendingArchive = loadPendingKeyPair(pair.publicKey);
    std::vector<unsigned char> der = pendingArchive.privateKeyDer();
    const unsigned char* p = der.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_AutoPrivateKey(nullptr, &p, long(der.size())),
                                                            EVP_PKEY_free);
    TestCert issued = CertSpec().commonName("EMITIDA").issue(concurrencyCa());
    // Re-sign a certificate for the pending key with the CA's key.
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_dup(issued.x509()), X509_free);
    ASSERT_EQ(1, X509_set_pubkey(x.get(), key.get()));
    ASSERT_GT(X509_sign(x.get(), concurrencyCa().key(), EVP_sha256()), 0);
    const std::string certPath = env.path("issued.pem");
    orvalis_test::writeFile(certPath, Certificate(x.get()).toPem());

    r = limited("join " + shellQuoted(certPath) + " senha");
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Could not save the vault")) << r.err;
    EXPECT_TRUE(orvalis_test::readFile(pending).size() > 0);
    EXPECT_EQ(before, orvalis_test::readFile(vaultFilePath()));

    r = orvalis_test::runShell(std::string(VAULT_WRITER_BIN) + " join " + shellQuoted(certPath) + " senha");
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_THROW(loadPendingKeyPair(pair.publicKey), KeyPairFileNotFoundException);
    EXPECT_EQ(2u, fingerprintsInVault().size());
}

} // namespace
