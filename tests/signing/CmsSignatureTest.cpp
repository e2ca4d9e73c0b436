// The CMS builder on its own, with a PKCS#12 archive's key: the structure, the failures that sign nothing,
// and a ready digest.
#include "signer/ArchiveRepository.h"
#include "signer/CmsSignature.h"
#include "signer/Exceptions.h"
#include "signer/OpenSslSetup.h"
#include "tests/signing/SigningSupport.h"

#include <openssl/cms.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <functional>

#include <ctime>
#include <sstream>

namespace {

using namespace signing_test;
using kestro::signer::Certificate;
using Bytes = std::vector<unsigned char>;

// Counts the signatures asked of the key.
class CountingArchive : public kestro::signer::ArchiveRepository {
public:
    using ArchiveRepository::ArchiveRepository;
    // Each call is counted before it reaches the real key. A zero or unchanged count therefore
    // shows that a refused request never used the key.
    Bytes sign(const Bytes& data, const Certificate& certificate, const char* digestName) override
    {
        ++signatures;
        return ArchiveRepository::sign(data, certificate, digestName);
    }
    // Starts at zero for each test, because SetUp builds a new archive. The three tests expect it
    // to end at 2, 0 and 1.
    int signatures = 0;
};

// Deleter that releases a parsed structure with CMS_ContentInfo_free when its CmsPtr leaves scope,
// even after a failed ASSERT.
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// Decodes DER held in a string; d2i advances only the local pointer. Input that cannot be parsed
// gives an empty pointer, which the tests ASSERT against before use.
CmsPtr parse(const std::string& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

// Returns the raw 32-byte SHA-256 digest as a binary string. This is the form in which the
// messageDigest attribute is compared and a ready digest is handed to the builder.
std::string sha256Of(const std::string& bytes)
{
    unsigned char digest[32];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Expects exactly one signer and returns the first. The check does not stop the test, so with an
// empty stack the OpenSSL accessor yields null instead of failing here.
CMS_SignerInfo* onlySigner(CMS_ContentInfo* cms)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    EXPECT_EQ(sk_CMS_SignerInfo_num(signers), 1);
    return sk_CMS_SignerInfo_value(signers, 0);
}

std::string attributeBytes(CMS_SignerInfo* signer, int nid, int type)
{
    auto* value = static_cast<ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(signer, OBJ_nid2obj(nid), -3, type));
    return value ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value))
                 : std::string("<none>");
}

class CmsSignatureTest : public SigningTest {
protected:
    // The archive is read from the person's PKCS#12 encoded with password "p12" and logged in with
    // that password, so its key matches the signer certificate below. OpenSSL is set up before the
    // archive is built.
    void SetUp() override
    {
        SigningTest::SetUp();
        kestro::signer::initOpenSslOnce();
        std::istringstream in(pki().person.pkcs12("p12"));
        archive = std::make_unique<CountingArchive>(in, L"");
        archive->login(L"p12");
    }

    // Signs through the streaming entry point and returns whatever DER was written to the output
    // stream; an empty string means nothing was written.
    std::string streamSign(int mode, const char* digest, const std::string& content)
    {
        std::istringstream in(content);
        std::ostringstream out;
        kestro::signer::createCmsSignatureFromStream(*archive, signer, mode, digest, in, out);
        return out.str();
    }

    // Returns the message of a SignatureException thrown by action, or "no failure" when action
    // returns normally. Any other exception escapes and fails the test.
    std::string failure(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const kestro::signer::SignatureException& e) {
            return e.what();
        }
        return "no failure";
    }

    std::unique_ptr<CountingArchive> archive;
    // PEM of the same person whose key the archive holds, so each signature verifies against the
    // certificate it carries.
    Certificate signer{pki().person.pem()};
};

TEST_F(CmsSignatureTest, StructureOfAttachedAndDetachedSignatures)
{
    const std::string content = binaryBytes();
    // Taken before signing, so the signingTime attribute checked below must lie within 60 seconds
    // of this instant.
    const std::time_t before = std::time(nullptr);
    const std::string attached = streamSign(kestro::signer::kCmsAttached, "SHA256", content);
    const std::string detached = streamSign(kestro::signer::kCmsDetached, "SHA256", content);
    // One key signature per structure: the attached one and the detached one.
    EXPECT_EQ(archive->signatures, 2);
    const Verified attachedCheck = opensslVerify(attached);
    EXPECT_TRUE(attachedCheck.ok) << attachedCheck.detail;
    // The detached structure verifies only when the content is supplied beside it.
    EXPECT_TRUE(opensslVerify(detached, &content).ok);

    for (const std::string& der : {attached, detached}) {
        CmsPtr cms = parse(der);
        ASSERT_TRUE(cms);
        CMS_SignerInfo* si = onlySigner(cms.get());
        X509_ALGOR* digest = nullptr;
        X509_ALGOR* signature = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, &signature);
        int paramType = 0;
        const ASN1_OBJECT* oid = nullptr;
        X509_ALGOR_get0(&oid, &paramType, nullptr, digest);
        EXPECT_EQ(OBJ_obj2nid(oid), NID_sha256);
        EXPECT_EQ(paramType, V_ASN1_UNDEF);   // parameters absent for SHA-2
        X509_ALGOR_get0(&oid, &paramType, nullptr, signature);
        EXPECT_EQ(OBJ_obj2nid(oid), NID_rsaEncryption);
        // The RSA signature algorithm carries an explicit NULL parameter, unlike the digest
        // algorithm checked just above.
        EXPECT_EQ(paramType, V_ASN1_NULL);
        // Only the signer's certificate is embedded. CMS_get1_certs returns a new stack holding
        // references, hence the pop_free.
        STACK_OF(X509)* certificates = CMS_get1_certs(cms.get());
        EXPECT_EQ(sk_X509_num(certificates), 1);
        sk_X509_pop_free(certificates, X509_free);
        // Signed attributes: contentType, messageDigest, signingTime.
        EXPECT_EQ(CMS_signed_get_attr_count(si), 3);
        EXPECT_EQ(OBJ_obj2nid(static_cast<ASN1_OBJECT*>(
                      CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_contentType), -3, V_ASN1_OBJECT))),
                  NID_pkcs7_data);
        EXPECT_EQ(attributeBytes(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING), sha256Of(content));
        auto* time = static_cast<ASN1_TIME*>(
            CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_signingTime), -3, V_ASN1_UTCTIME));
        ASSERT_NE(time, nullptr);
        struct tm when {};
        ASSERT_EQ(ASN1_TIME_to_tm(time, &when), 1);
        // timegm reads the decoded fields as UTC, so the difference from before is in seconds.
        EXPECT_LE(std::abs(timegm(&when) - before), 60);
    }
    // The content is embedded only in the attached one.
    const CmsPtr attachedCms = parse(attached);
    const CmsPtr detachedCms = parse(detached);
    ASN1_OCTET_STRING** embedded = CMS_get0_content(attachedCms.get());
    ASSERT_TRUE(embedded != nullptr && *embedded != nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*embedded)), ASN1_STRING_length(*embedded)),
              content);
    ASN1_OCTET_STRING** absent = CMS_get0_content(detachedCms.get());
    EXPECT_TRUE(absent == nullptr || *absent == nullptr);
}

TEST_F(CmsSignatureTest, FailuresBeforeSigningWriteNothing)
{
    // An unknown name and an empty name get the same refusal from both the stream and the byte
    // entry points, before any output is produced.
    for (const char* digest : {"SHA999", ""}) {
        std::istringstream in("abc");
        std::ostringstream out;
        EXPECT_EQ(failure([&] {
                      kestro::signer::createCmsSignatureFromStream(*archive, signer, kestro::signer::kCmsAttached,
                                                                   digest, in, out);
                  }),
                  "Error at signing: CMS: DigestName inválido")
            << digest;
        EXPECT_TRUE(out.str().empty());
        Bytes output;
        EXPECT_EQ(failure([&] {
                      kestro::signer::createCmsSignature(*archive, signer, digest, Bytes{1, 2}, output, true);
                  }),
                  "Error at signing: CMS: DigestName inválido");
        EXPECT_TRUE(output.empty());
    }
    std::istringstream in("abc");
    std::ostringstream out;
    // Mode 2 is refused as an invalid mode before the input is read.
    EXPECT_EQ(failure([&] { kestro::signer::createCmsSignatureFromStream(*archive, signer, 2, "SHA256", in, out); }),
              "Error at signing: cmsSignatureMode está com valor inválido");
    EXPECT_TRUE(out.str().empty());
    // None of the refusals above reached the key.
    EXPECT_EQ(archive->signatures, 0);
}

TEST_F(CmsSignatureTest, ReadyDigestIsCarriedExactlyAndMustHaveTheDigestSize)
{
    const std::string content = "conteúdo assinado em outro lugar";
    const std::string digest = sha256Of(content);
    Bytes output{0xAA};   // appended to, not replaced
    // The false flag marks the bytes as an already computed digest. It is placed in messageDigest
    // unchanged, and no content is carried.
    kestro::signer::createCmsSignature(*archive, signer, "SHA256", Bytes(digest.begin(), digest.end()), output, false);
    ASSERT_GT(output.size(), 1u);
    EXPECT_EQ(output[0], 0xAA);
    const std::string der(output.begin() + 1, output.end());
    CmsPtr cms = parse(der);
    ASSERT_TRUE(cms);
    EXPECT_EQ(attributeBytes(onlySigner(cms.get()), NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING), digest);
    // The structure verifies against the original content because the digest it carries is that
    // content's digest.
    EXPECT_TRUE(opensslVerify(der, &content).ok);

    // Every size other than 32, the SHA-256 length, is refused, from empty up to twice the size,
    // and the output stays empty.
    for (const std::size_t size : {0u, 20u, 31u, 33u, 64u}) {
        Bytes wrong(size, 7);
        Bytes none;
        EXPECT_EQ(failure([&] { kestro::signer::createCmsSignature(*archive, signer, "SHA256", wrong, none, false); }),
                  "Error at signing: CMS: Tamanho do hash informado inválido para SHA256")
            << size;
        EXPECT_TRUE(none.empty());
    }
    // Only the single correctly sized digest was signed.
    EXPECT_EQ(archive->signatures, 1);
}

} // namespace
