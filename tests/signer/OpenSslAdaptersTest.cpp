#include "signer/Exceptions.h"
#include "signer/OpenSslPtr.h"
#include "signer/OpenSslSetup.h"
#include "signer/RsaPublicKey.h"
#include "signer/StreamBio.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace kestro::signer;

namespace {

std::string hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// A sink that accepts a few bytes and then fails.
class SmallSink : public std::streambuf {
protected:
    int_type overflow(int_type c) override {
        if (written_ >= 4) {
            return traits_type::eof();
        }
        ++written_;
        return c;
    }

private:
    int written_ = 0;
};

std::vector<unsigned char> bytesOf(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

std::vector<unsigned char> rsaSign(EVP_PKEY* key, const char* digest, const std::vector<unsigned char>& input,
                                   bool raw) {
    EvpKeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    if (!raw) {
        EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digest)), 1);
    }
    size_t size = 0;
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &size, input.data(), input.size()), 1);
    std::vector<unsigned char> signature(size);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), signature.data(), &size, input.data(), input.size()), 1);
    signature.resize(size);
    return signature;
}

} // namespace

TEST(StreamAdapter, ReadsAndWritesThroughStreams) {
    std::istringstream in(std::string("abc\0def", 7));
    std::ostringstream out;
    BioPtr bio = makeStreamBio(&in, &out);
    ASSERT_TRUE(bio);
    EXPECT_EQ(BIO_write(bio.get(), "hello", 5), 5);
    EXPECT_EQ(BIO_puts(bio.get(), " world"), 6);
    EXPECT_EQ(out.str(), "hello world");
    EXPECT_EQ(BIO_write(bio.get(), "x", 0), 0);
    EXPECT_EQ(out.str(), "hello world");

    // gets is a block read counted up to the first zero byte; what follows it is consumed.
    char buffer[16] = {0};
    EXPECT_EQ(BIO_gets(bio.get(), buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(BIO_read(bio.get(), buffer, sizeof buffer), 0);
}

TEST(StreamAdapter, ReadAnswersTheBytesActuallyRead) {
    std::istringstream in("0123456789");
    BioPtr bio = makeStreamBio(&in, nullptr);
    char buffer[4];
    EXPECT_EQ(BIO_read(bio.get(), buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    char rest[32];
    EXPECT_EQ(BIO_read(bio.get(), rest, sizeof rest), 6);
    EXPECT_EQ(BIO_read(bio.get(), rest, sizeof rest), 0);
    // No output stream set: writing fails.
    EXPECT_EQ(BIO_write(bio.get(), "x", 1), -1);
}

TEST(StreamAdapter, FailedOutputStreamMakesEveryWriteFail) {
    SmallSink sink;
    std::ostream out(&sink);
    BioPtr bio = makeStreamBio(nullptr, &out);
    EXPECT_EQ(BIO_write(bio.get(), "123", 3), 3);
    EXPECT_EQ(BIO_write(bio.get(), "456", 3), -1);
    EXPECT_EQ(BIO_write(bio.get(), "7", 1), -1);
    EXPECT_EQ(BIO_puts(bio.get(), "8"), -1);
}

TEST(StreamAdapter, CtrlCodesBelongToTheirMethod) {
    BioPtr stream(BIO_new(stdStreamAdapterMethod()));
    std::istringstream in("x");
    EXPECT_EQ(BIO_ctrl(stream.get(), kBioSetVector, 0, &in), 0);
    EXPECT_EQ(BIO_ctrl(stream.get(), BIO_CTRL_FLUSH, 0, nullptr), 0);
    char c = 0;
    EXPECT_EQ(BIO_read(stream.get(), &c, 1), -1);  // not initialised
    EXPECT_EQ(BIO_ctrl(stream.get(), kBioSetInputStream, 0, &in), 1);
    EXPECT_EQ(BIO_read(stream.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(BIO_method_type(stream.get()), 0x432);

    std::vector<unsigned char> target;
    BioPtr vector(BIO_new(stdVectorStreamAdapterMethod()));
    EXPECT_EQ(BIO_ctrl(vector.get(), kBioSetInputStream, 0, &target), 0);
    EXPECT_EQ(BIO_ctrl(vector.get(), kBioSetVector, 0, &target), 1);
    EXPECT_EQ(BIO_method_type(vector.get()), 0x432);
    EXPECT_STREQ(BIO_method_name(vector.get()), "std_vector_stream_adapter");
    EXPECT_STREQ(BIO_method_name(stream.get()), "std_stream_adapter");
}

TEST(VectorAdapter, AppendsToTheVector) {
    std::vector<unsigned char> target{'>'};
    BioPtr bio = makeVectorBio(&target);
    EXPECT_EQ(BIO_write(bio.get(), "ab", 2), 2);
    EXPECT_EQ(BIO_puts(bio.get(), "cd"), 2);
    EXPECT_EQ(BIO_write(bio.get(), "zz", 0), 0);
    EXPECT_EQ(std::string(target.begin(), target.end()), ">abcd");

    // PEM output of a real key through the adapter matches the memory BIO's output.
    const auto key = orvalis_test::TestKey::pooled(orvalis_test::KeyType::Rsa2048, "signer-adapter");
    std::vector<unsigned char> pem;
    BioPtr pemBio = makeVectorBio(&pem);
    ASSERT_EQ(PEM_write_bio_PUBKEY(pemBio.get(), key.get()), 1);
    EXPECT_EQ(std::string(pem.begin(), pem.end()), key.publicPem());
}

TEST(VectorAdapter, WithoutAVectorWritesFail) {
    BioPtr bio = makeVectorBio(nullptr);
    EXPECT_EQ(BIO_write(bio.get(), "ab", 2), -1);
}

TEST(DigestByName, KnownEmptyAndUnknownNames) {
    EXPECT_EQ(hex(digestByName(nullptr, 0, "SHA1")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const std::string abc = "abc";
    const auto* data = reinterpret_cast<const unsigned char*>(abc.data());
    EXPECT_EQ(hex(digestByName(data, 3, "SHA256")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestByName(data, 3, "sha512").size(), 64u);
    EXPECT_EQ(hex(digestByName(data, 3, "MD5")), "900150983cd24fb0d6963f7d28e17f72");
    // No name is refused like an unknown one: the null digest would sign nothing.
    for (const char* name : {"SHA999", ""}) {
        try {
            digestByName(data, 3, name);
            FAIL() << "no exception for '" << name << "'";
        } catch (const SignatureException& e) {
            EXPECT_STREQ(e.what(), "Error at signing: Invalid option for hash");
        }
    }
}

TEST(RsaPublicKeyRecord, SizesAndEquality) {
    const auto key = orvalis_test::TestKey::pooled(orvalis_test::KeyType::Rsa2048, "signer-adapter");
    const RsaPublicKey record = rsaPublicKeyFromKey(key.get());
    EXPECT_EQ(record.modulus.size(), 256u);
    EXPECT_EQ(record.exponent, (std::vector<unsigned char>{0x01, 0x00, 0x01}));
    EXPECT_TRUE(record.keyId.empty());

    RsaPublicKey padded = record;
    padded.exponent.insert(padded.exponent.begin(), 0x00);
    EXPECT_EQ(record, padded);
    RsaPublicKey other = record;
    other.modulus.back() ^= 1;
    EXPECT_NE(record, other);
    RsaPublicKey shorter = record;
    shorter.modulus.insert(shorter.modulus.begin(), 0x00);  // same number, different length
    EXPECT_NE(record, shorter);

    EvpKeyPtr rebuilt(rsaPublicKeyToKey(record));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(EVP_PKEY_eq(rebuilt.get(), key.get()), 1);
    EXPECT_EQ(rsaPublicKeyFromKey(rebuilt.get()), record);
}

TEST(RsaPublicKeyRecord, NonRsaKeysAreRefused) {
    const auto ec = orvalis_test::TestKey::pooled(orvalis_test::KeyType::EcP256, "signer-adapter");
    try {
        rsaPublicKeyFromKey(ec.get());
        FAIL() << "no exception";
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "Cannot get RSA key from private key");
    }
}

TEST(VerifyRsaSignature, DigestAndRecoveryModes) {
    const auto key = orvalis_test::TestKey::pooled(orvalis_test::KeyType::Rsa2048, "signer-adapter");
    const RsaPublicKey record = rsaPublicKeyFromKey(key.get());
    const std::string text = "mensagem";
    const auto digest = digestByName(reinterpret_cast<const unsigned char*>(text.data()), text.size(), "SHA256");

    const auto signature = rsaSign(key.get(), "SHA256", digest, false);
    EXPECT_TRUE(verifyRsaSignature(record, signature, "SHA256", digest));
    EXPECT_TRUE(verifyRsaSignature(record, signature, "sha256", digest));
    auto wrong = digest;
    wrong[0] ^= 1;
    EXPECT_FALSE(verifyRsaSignature(record, signature, "SHA256", wrong));
    EXPECT_FALSE(verifyRsaSignature(record, signature, "SHA1", digest));

    const auto plain = bytesOf("valor completo");
    const auto rawSignature = rsaSign(key.get(), nullptr, plain, true);
    EXPECT_TRUE(verifyRsaSignature(record, rawSignature, "", plain));
    EXPECT_FALSE(verifyRsaSignature(record, rawSignature, "", bytesOf("valor complet")));
    EXPECT_FALSE(verifyRsaSignature(record, rawSignature, "", bytesOf("valor completo!")));

    try {
        verifyRsaSignature(record, signature, "SHA999", digest);
        FAIL() << "no exception";
    } catch (const SignatureException& e) {
        EXPECT_STREQ(e.what(), "Error at signing: Algoritmo de hash não identificado");
    }
}
