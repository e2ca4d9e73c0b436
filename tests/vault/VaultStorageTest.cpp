// Vault folders, key pieces and the encryption of the vault file.
#include "tests/support/TestEnv.h"
#include "signer/Exceptions.h"
#include "signer/ext/VaultStorage.h"
#include "tests/vault/VaultTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>

using namespace kestro::signer;
using namespace kestro::signer::ext;
using namespace vault_test;

namespace {

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

class VaultStorageTest : public orvalis_test::TempEnvTest {};

TEST_F(VaultStorageTest, FirstUseMakesFourPrivatePiecesAndLaterUseReadsThem)
{
    std::vector<std::string> pieces = vaultPiecePaths();
    ASSERT_EQ(4u, pieces.size());
    EXPECT_EQ(env.path("data") + "/Orvalis/504752455050", pieces[0]);
    EXPECT_EQ(env.path("data") + "/Orvalis/504752455053", pieces[1]);
    EXPECT_EQ(env.home() + "/{71192FE0-B7F9-4B0D-762B-0FC432265431}/504752455054", pieces[2]);
    EXPECT_EQ(env.home() + "/{71192FE0-B7F9-4B0D-762B-0FC432265431}/504752455051", pieces[3]);

    std::string key = readOrMakeVaultKeyText();
    ASSERT_EQ(32u, key.size());
    for (char c : key)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(key.substr(i * 8, 8) + "\n", orvalis_test::readFile(pieces[i]));
        EXPECT_EQ(0600u, orvalis_test::modeOf(pieces[i]));
        EXPECT_EQ(0700u, orvalis_test::modeOf(folderOf(pieces[i])));
    }
    EXPECT_EQ(0700u, orvalis_test::modeOf(env.home() + "/.Orvalis"));
    EXPECT_EQ(key, readOrMakeVaultKeyText());

    // The cached values agree with the pieces, and the store password is Base64 of the 16 key bytes.
    EXPECT_EQ(key, vaultKeyText());
    EXPECT_EQ(hexToBytes(key), vaultKeyBytes());
    EXPECT_EQ(24u, vaultPassword().size());
    auto decoded = orvalis_test::runShell("printf %s " + shellQuoted(vaultPassword()) + " | base64 -d | xxd -p");
    EXPECT_EQ(key + "\n", decoded.out);
    EXPECT_EQ(env.home() + "/.Orvalis/repo.jks", vaultFilePath());
}

TEST_F(VaultStorageTest, AppDataVariableMovesTheFirstPieceFolder)
{
    ::setenv("AppData", env.path("roaming").c_str(), 1);
    std::vector<std::string> pieces = vaultPiecePaths();
    EXPECT_EQ(env.path("roaming") + "/Orvalis/504752455050", pieces[0]);
    ::unsetenv("AppData");
}

TEST_F(VaultStorageTest, PartialOrUnreadablePiecesAreRefusedAndLeftAlone)
{
    const std::string key = readOrMakeVaultKeyText();
    const std::vector<std::string> pieces = vaultPiecePaths();
    for (size_t missing = 0; missing < pieces.size(); ++missing) {
        SCOPED_TRACE(pieces[missing]);
        std::string saved = orvalis_test::readFile(pieces[missing]);
        ASSERT_EQ(0, ::unlink(pieces[missing].c_str()));
        try {
            readOrMakeVaultKeyText();
            ADD_FAILURE() << "a missing piece was accepted";
        } catch (const BaseException& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("Vault key storage is damaged")) << e.what();
        }
        EXPECT_FALSE(orvalis_test::pathExists(pieces[missing]));   // no new piece made
        for (size_t i = 0; i < pieces.size(); ++i)
            if (i != missing) {
                EXPECT_EQ(key.substr(i * 8, 8) + "\n", orvalis_test::readFile(pieces[i]));
            }
        orvalis_test::writeFile(pieces[missing], saved);
    }
    // A piece that cannot be read as a file.
    ASSERT_EQ(0, ::unlink(pieces[2].c_str()));
    ASSERT_EQ(0, ::mkdir(pieces[2].c_str(), 0700));
    EXPECT_THROW(readOrMakeVaultKeyText(), BaseException);
    ASSERT_EQ(0, ::rmdir(pieces[2].c_str()));
    // A piece with characters that are not hexadecimal.
    orvalis_test::writeFile(pieces[2], "zz112233\n");
    EXPECT_THROW(hexToBytes(readOrMakeVaultKeyText()), BaseException);
}

TEST_F(VaultStorageTest, EditedShortPiecesArePaddedWithZeros)
{
    readOrMakeVaultKeyText();
    const std::vector<std::string> pieces = vaultPiecePaths();
    const char* texts[] = {"0123abcd\n", "ef\n", "45\r\n67\n", "\n"};
    for (size_t i = 0; i < 4; ++i)
        orvalis_test::writeFile(pieces[i], texts[i]);
    EXPECT_EQ("0123abcdef4567" + std::string(18, '0'), readOrMakeVaultKeyText());
}

TEST_F(VaultStorageTest, VaultFileIsAes128CbcUnderThePieceKey)
{
    const ByteVector key = vaultKeyBytes();
    const std::string path = vaultFilePath();
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        SCOPED_TRACE(length);
        ByteVector plain(length);
        for (size_t i = 0; i < length; ++i)
            plain[i] = static_cast<unsigned char>(i * 7 + 3);
        encryptVaultFile(key, path, plain);
        EXPECT_EQ(0600u, orvalis_test::modeOf(path));
        const size_t padded = (length / 16 + 1) * 16;
        EXPECT_EQ(padded, orvalis_test::readFile(path).size());

        ByteVector back = decryptVaultFile(key, path);
        ASSERT_EQ(padded, back.size());   // the padding stays
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
        EXPECT_EQ(padded - length, back.back());

        auto dec = orvalis_test::runShell("openssl enc -d -aes-128-cbc -nopad -K " + toHex(key) + " -iv " +
                                          toHex(vaultInitVector) + " -in " + shellQuoted(path) + " | xxd -p | tr -d '\\n'");
        EXPECT_EQ(toHex(back), dec.out);
    }
}

TEST_F(VaultStorageTest, DecryptionEdgeCases)
{
    const ByteVector key = vaultKeyBytes();
    const std::string path = vaultFilePath();
    EXPECT_TRUE(decryptVaultFile(key, path).empty());   // no file yet
    orvalis_test::writeFile(path, "");
    EXPECT_TRUE(decryptVaultFile(key, path).empty());
    orvalis_test::writeFile(path, std::string(17, 'x'));
    try {
        decryptVaultFile(key, path);
        ADD_FAILURE() << "17 bytes decrypted";
    } catch (const BaseException& e) {
        EXPECT_STREQ("Could not decrypt content", e.what());
    }
    // A vault file that exists but cannot be read is an error, never an empty vault.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
    EXPECT_THROW(decryptVaultFile(key, path), BaseException);
}

TEST_F(VaultStorageTest, WriteFailuresAreReported)
{
    const ByteVector key = vaultKeyBytes();
    EXPECT_THROW(encryptVaultFile(key, env.path("no-such-folder/repo.jks"), ByteVector(5, 1)), BaseException);
}

} // namespace
