#include "signer/CmsSignature.h"

#include "signer/Exceptions.h"
#include "signer/OpenSslPtr.h"
#include "signer/OpenSslSetup.h"
#include "signer/Repository.h"
#include "signer/StreamBio.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace kestro {
namespace signer {

namespace {

using Bytes = std::vector<unsigned char>;

struct CmsFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(ASN1_TIME* p) const { ASN1_TIME_free(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using TimePtr = std::unique_ptr<ASN1_TIME, CmsFree>;

[[noreturn]] void fail(const std::string& text)
{
    throw SignatureException(text);
}

// The DER encoding of one attribute.
Bytes attributeDer(X509_ATTRIBUTE* attribute)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_ATTRIBUTE(attribute, &der);
    if (length <= 0)
        return Bytes();
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

void appendLength(Bytes& out, std::size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    Bytes digits;
    for (std::size_t rest = length; rest != 0; rest >>= 8)
        digits.insert(digits.begin(), static_cast<unsigned char>(rest & 0xFF));
    out.push_back(static_cast<unsigned char>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

// The signed attributes as the DER SET OF that the signature covers: elements in ascending order of
// their encodings (a shorter encoding first when it is a prefix of a longer one), as DER requires and
// as OpenSSL orders them when it encodes the SignerInfo.
Bytes signedAttributesDer(CMS_SignerInfo* signerInfo)
{
    std::vector<Bytes> elements;
    const int count = CMS_signed_get_attr_count(signerInfo);
    for (int i = 0; i < count; ++i) {
        Bytes der = attributeDer(CMS_signed_get_attr(signerInfo, i));
        if (der.empty())
            return Bytes();
        elements.push_back(std::move(der));
    }
    if (elements.empty())
        return Bytes();
    std::sort(elements.begin(), elements.end(), [](const Bytes& a, const Bytes& b) {
        const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return order != 0 ? order < 0 : a.size() < b.size();
    });
    std::size_t total = 0;
    for (const Bytes& element : elements)
        total += element.size();
    Bytes set{0x31};
    appendLength(set, total);
    for (const Bytes& element : elements)
        set.insert(set.end(), element.begin(), element.end());
    return set;
}

// The whole build: steps in the order of the structure; `mode` is checked after the signer is set.
template <class WriteDer>
void buildSignature(Repository& repository, const Certificate& signer, const char* digestName, int mode,
                    const Bytes& content, bool contentIsData, WriteDer writeDer)
{
    initOpenSslOnce();

    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    if (!cms)
        fail("CMS: Erro ao criar CMS_sign");

    const EVP_MD* md = (digestName != nullptr && *digestName != '\0') ? EVP_get_digestbyname(digestName) : nullptr;
    if (md == nullptr)
        fail("CMS: DigestName inválido");

    // The signer with its public key only: OpenSSL sets the identifier (issuer and serial number,
    // version 1), adds the certificate and the digest algorithm, and signs nothing (partial).
    X509* certificate = signer.x509();
    EVP_PKEY* publicKey = certificate != nullptr ? X509_get0_pubkey(certificate) : nullptr;
    if (publicKey == nullptr)
        fail("CMS: Erro ao adicionar certificado");
    CMS_SignerInfo* signerInfo =
        CMS_add1_signer(cms.get(), certificate, publicKey, md, CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP);
    if (signerInfo == nullptr)
        fail("CMS: Erro ao criar/adicionar - stack de CMS_SignerInfo");

    // rsaEncryption with NULL parameters, whatever the digest.
    X509_ALGOR* signatureAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, nullptr, &signatureAlgorithm);
    if (signatureAlgorithm == nullptr ||
        X509_ALGOR_set0(signatureAlgorithm, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr) != 1)
        fail("CMS: Erro ao alocar X509_ALGOR");

    if (mode != kCmsAttached && mode != kCmsDetached)
        fail("cmsSignatureMode está com valor inválido");
    if (CMS_set_detached(cms.get(), mode == kCmsDetached ? 1 : 0) != 1)
        fail("CMS: Erro ao obter referência a conteúdo CMS");
    if (mode == kCmsAttached) {
        ASN1_OCTET_STRING** slot = CMS_get0_content(cms.get());
        if (slot == nullptr || *slot == nullptr ||
            ASN1_OCTET_STRING_set(*slot, content.data(), static_cast<int>(content.size())) != 1)
            fail("CMS: Erro ao obter referência a conteúdo CMS");
    }

    if (CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                    OBJ_nid2obj(NID_pkcs7_data), -1) != 1)
        fail("CMS: Erro ao setar contentType");

    Bytes digest;
    if (contentIsData) {
        digest = digestByName(content.data(), content.size(), digestName);
    } else {
        // A digest of another size would give a signature that verifies nowhere.
        if (content.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
            fail("CMS: Tamanho do hash informado inválido para " + std::string(digestName));
        digest = content;
    }
    if (CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                                    static_cast<int>(digest.size())) != 1)
        fail("CMS: Erro ao atribuir ao CMS o hash");

    // UTCTime until 2049, GeneralizedTime from 2050 on.
    TimePtr now(X509_gmtime_adj(nullptr, 0));
    if (!now)
        fail("CMS: Erro ao criar timestamp");
    if (CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_signingTime, ASN1_STRING_type(now.get()), now.get(), -1) !=
        1)
        fail("CMS: Erro ao setar signingTime");

    const Bytes signedAttributes = signedAttributesDer(signerInfo);
    if (signedAttributes.empty())
        fail("CMS: Não foi possível obter signedAttrs");
    const Bytes signature = repository.sign(signedAttributes, signer, digestName);
    ASN1_OCTET_STRING* signatureValue = CMS_SignerInfo_get0_signature(signerInfo);
    if (signatureValue == nullptr ||
        ASN1_OCTET_STRING_set(signatureValue, signature.data(), static_cast<int>(signature.size())) != 1)
        fail("CMS: Erro ao atribuir a assinatura");

    writeDer(cms.get());
}

} // namespace

void createCmsSignatureFromStream(Repository& repository, const Certificate& signer, int mode,
                                  const char* digestName, std::istream& content, std::ostream& output)
{
    const Bytes bytes{std::istreambuf_iterator<char>(content), std::istreambuf_iterator<char>()};
    buildSignature(repository, signer, digestName, mode, bytes, true, [&output](CMS_ContentInfo* cms) {
        BioPtr bio = makeStreamBio(nullptr, &output);
        if (!bio || i2d_CMS_bio(bio.get(), cms) != 1)
            fail("CMS: Erro ao gravar a assinatura");
    });
}

void createCmsSignature(Repository& repository, const Certificate& signer, const char* digestName,
                        const std::vector<unsigned char>& content, std::vector<unsigned char>& output,
                        bool contentIsData)
{
    buildSignature(repository, signer, digestName, kCmsDetached, content, contentIsData,
                   [&output](CMS_ContentInfo* cms) {
                       BioPtr bio = makeVectorBio(&output);
                       if (!bio || i2d_CMS_bio(bio.get(), cms) != 1)
                           fail("CMS: Erro ao gravar a assinatura");
                   });
}

} // namespace signer
} // namespace kestro
