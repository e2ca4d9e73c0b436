// A vault whose key pieces are gone or damaged, listed through the built host: the vault is refused and
// left as it is, no piece is made for a vault that holds content, and the answers name the files by
// their role, never by a path that shows the user's folders.
#include "signer/ArchiveRepository.h"
#include "signer/ArchiveRepositoryFiles.h"
#include "signer/Exceptions.h"
#include "signer/ext/OrvalisRepository.h"
#include "signer/ext/VaultStorage.h"
#include "platform/AtomicFile.h"
#include "tests/host/HostRun.h"
#include "tests/listing/ListingSupport.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace kestro::signer;
using namespace kestro::signer::ext;
using listing_test::hostAnswer;
using listing_test::listRequest;
using listing_test::parsedAnswer;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class VaultDamageTest : public orvalis_test::TempEnvTest {
protected:
    // A vault holding one entry, written under the current pieces.
    void makeVaultWithEntry()
    {
        OrvalisRepository vault;
        std::istringstream in(orvalis_test::standardPki().person.pkcs12("p12", orvalis_test::P12Style::Modern, true));
        ArchiveRepository archive(in, L"");
        archive.login(L"p12");
        vault.addPkcs12Entry(archive, L"senha da entrada", 1);
    }

    void removePieces()
    {
        for (const std::string& piece : vaultPiecePaths())
            ASSERT_EQ(0, ::unlink(piece.c_str())) << piece;
    }

    bool anyPieceExists()
    {
        for (const std::string& piece : vaultPiecePaths())
            if (orvalis_test::pathExists(piece))
                return true;
        return false;
    }

    // The listing's error text; fails the test when the answer is not an error.
    std::string listingError()
    {
        const Json::Value answer = parsedAnswer(hostAnswer(listRequest("REPO")));
        EXPECT_TRUE(answer.isMember("error")) << answer.toStyledString();
        return answer["error"].asString();
    }
};

TEST_F(VaultDamageTest, VaultWithContentAndNoPiecesIsRefusedAndNoPieceIsMade)
{
    makeVaultWithEntry();
    const std::string vaultBytes = orvalis_test::readFile(vaultFilePath());
    ASSERT_FALSE(vaultBytes.empty());
    removePieces();

    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string error = listingError();
        EXPECT_THAT(error, HasSubstr("Vault key storage is damaged"));
        EXPECT_THAT(error, HasSubstr("none of its 4 key pieces"));
        EXPECT_FALSE(anyPieceExists()) << "attempt " << attempt;
    }
    EXPECT_EQ(vaultBytes, orvalis_test::readFile(vaultFilePath()));
    EXPECT_THROW(readOrMakeVaultKeyText(), BaseException);
    EXPECT_FALSE(anyPieceExists());
}

TEST_F(VaultDamageTest, EmptyOrMissingVaultFileStillGetsANewKey)
{
    // No vault file at all: the first use makes the pieces.
    EXPECT_EQ(host_test::frame("{\"result\":null}\n"), hostAnswer(listRequest("REPO")));
    EXPECT_FALSE(readOrMakeVaultKeyText().empty());
    // A vault file of 0 bytes was never encrypted with any key: new pieces lose nothing.
    removePieces();
    orvalis_test::writeFile(vaultFilePath(), "");
    EXPECT_EQ(host_test::frame("{\"result\":null}\n"), hostAnswer(listRequest("REPO")));
    for (const std::string& piece : vaultPiecePaths())
        EXPECT_TRUE(orvalis_test::pathExists(piece)) << piece;
}

TEST_F(VaultDamageTest, AnswersNameDamagedFilesByRoleNotByPath)
{
    struct Damage {
        const char* name;
        std::function<void(const std::string& home)> apply;
        const char* role;
    };
    const std::vector<Damage> damages = {
        {"a piece is a folder",
         [](const std::string&) {
             const std::string piece = vaultPiecePaths()[2];
             ::unlink(piece.c_str());
             ::mkdir(piece.c_str(), 0700);
         },
         "vault key piece 3"},
        {"the second piece folder is a file",
         [](const std::string& home) {
             for (const std::string& piece : vaultPiecePaths())
                 ::unlink(piece.c_str());
             const std::string folder2 = home + "/{71192FE0-B7F9-4B0D-762B-0FC432265431}";
             ::rmdir(folder2.c_str());
             orvalis_test::writeFile(folder2, "in the way");
         },
         "vault key piece 3: Not a directory"},
        {"the vault file is a folder",
         [](const std::string&) {
             ::unlink(vaultFilePath().c_str());
             ::mkdir(vaultFilePath().c_str(), 0700);
         },
         "the vault file"},
        {"the vault lock is a folder while a piece is missing",
         [](const std::string& home) {
             ::unlink(vaultPiecePaths()[0].c_str());
             const std::string lock = home + "/.Orvalis/repo.lock";
             ::unlink(lock.c_str());
             ::mkdir(lock.c_str(), 0700);
         },
         "vault lock"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        orvalis_test::TempEnv fresh;
        makeVaultWithEntry();
        damage.apply(fresh.home());
        const std::string error = listingError();
        EXPECT_THAT(error, HasSubstr(damage.role));
        EXPECT_THAT(error, Not(HasSubstr(fresh.root())));
        EXPECT_THAT(error, Not(HasSubstr("/"))) << "a path in the answer";
    }
}

TEST_F(VaultDamageTest, FailedReadsAndWritesOfKeyFilesNameTheFileByRole)
{
    const std::string missingFolder = env.path("no/such/folder");
    try {
        kplatform::writeFileAtomically(missingFolder + "/file", "x", 0600);
        ADD_FAILURE() << "the write succeeded";
    } catch (const kplatform::FileWriteError& e) {
        EXPECT_THAT(e.what(), HasSubstr(missingFolder));   // the log and local callers keep the path
        EXPECT_EQ(e.reason(), "cannot create a temporary file: No such file or directory");
    }

    ArchiveRepository pair(L"");
    pair.generateKeyPair(L"", 2048);
    const std::vector<std::function<void()>> writes = {
        [&] { saveKeyPairPemFile(pair, L"x", missingFolder + "/k.pem"); },
        [&] { loadKeyPairPemFile(L"x", missingFolder + "/k.pem", L""); },
        [&] { loadArchiveFile(missingFolder + "/a.p12", L""); },
        [&] { encryptVaultFile(randomKeyBytes(), missingFolder + "/repo.jks", ByteVector(5, 1)); },
    };
    for (const auto& write : writes) {
        try {
            write();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), Not(HasSubstr("/"))) << e.what();
            EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
        }
    }
}

} // namespace
