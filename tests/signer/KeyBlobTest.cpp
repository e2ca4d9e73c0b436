#include "signer/KeyBlob.h"

#include "signer/OpenSslPtr.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace kestro::signer;
using orvalis_test::runShell;

namespace {

class KeyBlobTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { ERR_clear_error(); }

    EvpKeyPtr convert(const std::string& blob) {
        return EvpKeyPtr(privateKeyFromBlob(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()));
    }
};

// Blobs written by the openssl tool, and signatures it makes and checks.
class KeyBlobFromToolTest : public KeyBlobTest {
protected:
    void SetUp() override {
        KeyBlobTest::SetUp();
        ASSERT_TRUE(orvalis_test::installed("openssl", "openssl"));
    }

    std::string sh(const std::string& command) {
        auto r = runShell("cd '" + env.root() + "' && " + command);
        EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
        return r.out;
    }

    // Signs a payload with the source key through the openssl tool, then checks the signature with the
    // converted key's public part, also through the tool.
    void expectVerifies(EVP_PKEY* converted, const std::string& sourceKey) {
        ASSERT_NE(converted, nullptr);
        orvalis_test::writeFile(env.path("payload"), "conteudo assinado");
        sh("openssl dgst -sha256 -sign " + sourceKey + " -out payload.sig payload");
        BioPtr out(BIO_new_file(env.path("converted-pub.pem").c_str(), "w"));
        ASSERT_TRUE(out);
        ASSERT_EQ(PEM_write_bio_PUBKEY(out.get(), converted), 1);
        out.reset();
        const std::string verdict = sh("openssl dgst -sha256 -verify converted-pub.pem -signature payload.sig payload");
        EXPECT_NE(verdict.find("Verified OK"), std::string::npos) << verdict;
    }
};

std::string littleEndianWord(std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

std::string header(unsigned char type, unsigned char version, const char* magic, std::uint32_t bits) {
    std::string h;
    h += static_cast<char>(type);
    h += static_cast<char>(version);
    h += std::string(2, '\0');
    h += littleEndianWord(0x0000A400);
    h += std::string(magic, 4);
    h += littleEndianWord(bits);
    return h;
}

} // namespace

TEST_F(KeyBlobFromToolTest, RsaBlobFromTheOpensslToolSignsLikeTheSourceKey) {
    sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem 2>/dev/null");
    sh("openssl rsa -in rsa.pem -outform MSBLOB -out rsa.blob 2>/dev/null");
    const std::string blob = orvalis_test::readFile(env.path("rsa.blob"));
    ASSERT_EQ(blob.size(), 1172u);
    EvpKeyPtr key = convert(blob);
    expectVerifies(key.get(), "rsa.pem");

    // The private parts are the source's: the converted key signs what the source key verifies.
    BioPtr out(BIO_new_file(env.path("converted.pem").c_str(), "w"));
    ASSERT_TRUE(out);
    ASSERT_EQ(PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    out.reset();
    sh("openssl pkey -in rsa.pem -pubout -out rsa-pub.pem");
    sh("openssl dgst -sha256 -sign converted.pem -out back.sig payload");
    EXPECT_NE(sh("openssl dgst -sha256 -verify rsa-pub.pem -signature back.sig payload").find("Verified OK"),
              std::string::npos);
    EXPECT_EQ(sh("openssl rsa -in converted.pem -check -noout 2>&1"), "RSA key ok\n");
}

TEST_F(KeyBlobFromToolTest, OddBitLengthUsesRoundedUpSizes) {
    sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1023 -out rsa1023.pem 2>/dev/null");
    sh("openssl rsa -in rsa1023.pem -outform MSBLOB -out rsa1023.blob 2>/dev/null");
    const std::string blob = orvalis_test::readFile(env.path("rsa1023.blob"));
    ASSERT_EQ(blob.size(), 16u + 4 + 2 * 128 + 5 * 64);
    EvpKeyPtr key = convert(blob);
    expectVerifies(key.get(), "rsa1023.pem");
}

TEST_F(KeyBlobFromToolTest, DsaBlobFromTheOpensslToolVerifiesAndHasYEqualToGPowXModP) {
    // The blob format holds a 160-bit q only.
    sh("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 "
       "-out dsaparam.pem 2>/dev/null");
    sh("openssl genpkey -paramfile dsaparam.pem -out dsa.pem");
    sh("openssl dsa -in dsa.pem -outform MSBLOB -out dsa.blob 2>/dev/null");
    const std::string blob = orvalis_test::readFile(env.path("dsa.blob"));
    ASSERT_EQ(blob.size(), 16u + 64 + 2 * 128);
    EvpKeyPtr key = convert(blob);
    expectVerifies(key.get(), "dsa.pem");

    BioPtr in(BIO_new_file(env.path("dsa.pem").c_str(), "r"));
    EvpKeyPtr source(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(source);
    BIGNUM* y1 = nullptr;
    BIGNUM* y2 = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(source.get(), OSSL_PKEY_PARAM_PUB_KEY, &y1), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, &y2), 1);
    BignumPtr a(y1), b(y2);
    EXPECT_EQ(BN_cmp(a.get(), b.get()), 0);
}

TEST_F(KeyBlobTest, PoolKeyBlobsOfTheTestPkiConvert) {
    for (auto type : {orvalis_test::KeyType::Rsa2048, orvalis_test::KeyType::Dsa1024}) {
        const auto source = orvalis_test::TestKey::pooled(type, "signer-blob");
        EvpKeyPtr key = convert(source.msblob());
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_eq(key.get(), source.get()), 1);
    }
}

TEST_F(KeyBlobTest, PublicBlobsThroughTheSteps) {
    for (auto type : {orvalis_test::KeyType::Rsa2048, orvalis_test::KeyType::Dsa1024}) {
        const auto source = orvalis_test::TestKey::pooled(type, "signer-blob");
        const std::string blob = source.msblobPublic();
        const auto* cursor = reinterpret_cast<const unsigned char*>(blob.data());
        int expectPublic = 1;
        const BlobHeader h = readBlobHeader(cursor, blob.size(), expectPublic);
        EvpKeyPtr key(h.isDsa ? blobToDsa(cursor, h.bitLength, true) : blobToRsa(cursor, h.bitLength, true));
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_eq(key.get(), source.get()), 1);
        // The DSA seed structure at the end is skipped, not read.
        EXPECT_EQ(static_cast<std::size_t>(cursor - reinterpret_cast<const unsigned char*>(blob.data())),
                  h.isDsa ? blob.size() - 24 : blob.size());
    }
}

TEST_F(KeyBlobTest, HeaderErrorsAreThrownWithTheirTexts) {
    std::string rsaMaterial(4 + 2 * 64 + 5 * 32, '\x01');
    const struct Case {
        const char* name;
        std::string blob;
        const char* message;
    } cases[] = {
        {"15 bytes", std::string(15, '\x07'), "Invalid length of key"},
        {"public blob", header(6, 2, "RSA1", 512) + std::string(4 + 64, '\x01'), "Expecting private key"},
        {"private type, public magic", header(7, 2, "RSA1", 512) + rsaMaterial, "Expecting private key"},
        {"private type, DSS1", header(7, 2, "DSS1", 512) + rsaMaterial, "Expecting private key"},
        {"type 8", header(8, 2, "RSA2", 512) + rsaMaterial, "Invalid key type"},
        {"type 0", header(0, 2, "RSA2", 512) + rsaMaterial, "Invalid key type"},
        {"version 3", header(7, 3, "RSA2", 512) + rsaMaterial, "Invalid version"},
        {"magic ABCD", header(7, 2, "ABCD", 512) + rsaMaterial, "Invalid magic number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            convert(c.blob);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST_F(KeyBlobTest, ReadBlobHeaderHonoursAPublicExpectation) {
    const std::string privateBlob = header(7, 2, "RSA2", 512);
    const auto* cursor = reinterpret_cast<const unsigned char*>(privateBlob.data());
    int expectPublic = 1;
    EXPECT_THROW(
        {
            try {
                readBlobHeader(cursor, privateBlob.size(), expectPublic);
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "Expecting public key");
                throw;
            }
        },
        std::runtime_error);

    const std::string publicBlob = header(6, 2, "DSS1", 1024);
    cursor = reinterpret_cast<const unsigned char*>(publicBlob.data());
    expectPublic = 1;
    const BlobHeader h = readBlobHeader(cursor, publicBlob.size(), expectPublic);
    EXPECT_TRUE(h.isDsa);
    EXPECT_EQ(h.bitLength, 1024u);
    EXPECT_EQ(expectPublic, 1);
    EXPECT_EQ(cursor, reinterpret_cast<const unsigned char*>(publicBlob.data()) + 16);
}

TEST_F(KeyBlobTest, ShortBlobAnswersNullWithAQueueEntry) {
    const auto source = orvalis_test::TestKey::pooled(orvalis_test::KeyType::Rsa2048, "signer-blob");
    for (const std::string& full : {source.msblob(),
                                    orvalis_test::TestKey::pooled(orvalis_test::KeyType::Dsa1024, "signer-blob").msblob()}) {
        ERR_clear_error();
        const std::string shortBlob = full.substr(0, full.size() - 1);
        EXPECT_EQ(convert(shortBlob), nullptr);
        const char* file = nullptr;
        int line = 0;
        const unsigned long code = ERR_peek_error_all(&file, &line, nullptr, nullptr, nullptr);
        EXPECT_EQ(ERR_GET_LIB(code), ERR_LIB_PEM);
        EXPECT_EQ(ERR_GET_REASON(code), 123);  // keyblob too short
        EXPECT_STREQ(file, "SystemRepository");
        EXPECT_EQ(line, 134);
        ERR_clear_error();
    }
}

TEST(KeyBlobNumbers, LittleEndianNumberDropsTopZeroBytesAndMovesTheCursor) {
    const unsigned char bytes[] = {0x01, 0x02, 0x00, 0x00, 0xFF};
    const unsigned char* cursor = bytes;
    BignumPtr n(readLittleEndianNumber(cursor, 4));
    ASSERT_TRUE(n);
    EXPECT_EQ(BN_get_word(n.get()), 0x0201u);
    EXPECT_EQ(BN_num_bytes(n.get()), 2);
    EXPECT_EQ(cursor, bytes + 4);
}
