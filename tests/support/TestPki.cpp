// Test certificates: the CertSpec builder and the encoded forms of a TestCert.
#include "tests/support/TestPki.h"
#include "tests/support/TestPkiUtil.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace orvalis_test {

struct TestCert::Data {
    std::shared_ptr<X509> x509;
    TestKey key;
    TestCert issuer;   // empty when self-signed
};

namespace {

using pki::Unique;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("test PKI: " + what + pki::opensslErrors());
}

int asn1Type(StringKind kind)
{
    switch (kind) {
    case StringKind::OctetString: return V_ASN1_OCTET_STRING;
    case StringKind::Printable: return V_ASN1_PRINTABLESTRING;
    case StringKind::Utf8: return V_ASN1_UTF8STRING;
    case StringKind::Ia5: return V_ASN1_IA5STRING;
    }
    return V_ASN1_UTF8STRING;
}

std::string hexPairs(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0x0f];
    }
    return out;
}

std::string timeText(std::time_t t)
{
    Unique<ASN1_TIME, ASN1_TIME_free> at(ASN1_TIME_set(nullptr, t));
    if (!at)
        fail("cannot encode a time");
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(at.get())),
                       static_cast<size_t>(ASN1_STRING_length(at.get())));
}

void addExtension(X509* x, X509V3_CTX* ctx, int nid, const std::string& value)
{
    Unique<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_nconf_nid(nullptr, ctx, nid, value.c_str()));
    if (!ext || !X509_add_ext(x, ext.get(), -1))
        fail("cannot add extension " + std::string(OBJ_nid2sn(nid)) + " = " + value);
}

ASN1_OBJECT* oidObject(const std::string& oid)
{
    ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
    if (!obj)
        fail("bad OID " + oid);
    return obj;
}

void freeCertStack(STACK_OF(X509)* s)
{
    sk_X509_free(s);
}

std::string nameText(const X509_NAME* name)
{
    Unique<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return pki::bioText(bio.get());
}

} // namespace

// ---- CertSpec --------------------------------------------------------------------------------------

CertSpec::CertSpec()
{
    std::time_t now = std::time(nullptr);
    notBefore_ = timeText(now - 24 * 3600);
    notAfter_ = timeText(now + 365L * 24 * 3600);
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1)
        fail("no random bytes");
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x01);
    serial_.assign(reinterpret_cast<char*>(serial), sizeof serial);
}

CertSpec& CertSpec::subjectEntry(const std::string& field, const std::string& value, StringKind kind)
{
    subject_.push_back({field, value, kind});
    return *this;
}

CertSpec& CertSpec::serialHex(const std::string& hex)
{
    std::string digits;
    for (char c : hex)
        if (c != ' ' && c != ':')
            digits += c;
    if (digits.empty() || digits.size() % 2)
        throw std::invalid_argument("test PKI: serial needs whole hexadecimal pairs: " + hex);
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return serialBytes(bytes);
}

CertSpec& CertSpec::serialBytes(const std::string& bytes)
{
    serial_ = bytes;
    return *this;
}

CertSpec& CertSpec::version1()
{
    v1_ = true;
    return *this;
}

CertSpec& CertSpec::validDays(long fromDays, long toDays)
{
    std::time_t now = std::time(nullptr);
    return validity(now + fromDays * 24 * 3600, now + toDays * 24 * 3600);
}

CertSpec& CertSpec::validity(std::time_t notBefore, std::time_t notAfter)
{
    notBefore_ = timeText(notBefore);
    notAfter_ = timeText(notAfter);
    return *this;
}

CertSpec& CertSpec::validityText(const std::string& notBefore, const std::string& notAfter)
{
    notBefore_ = notBefore;
    notAfter_ = notAfter;
    return *this;
}

CertSpec& CertSpec::key(const TestKey& key)
{
    key_ = key;
    return *this;
}

CertSpec& CertSpec::keyType(KeyType type)
{
    key_ = TestKey();
    keyType_ = type;
    return *this;
}

CertSpec& CertSpec::ca(int pathLen)
{
    basic_ = Basic::Ca;
    pathLen_ = pathLen;
    return *this;
}

CertSpec& CertSpec::endEntity()
{
    basic_ = Basic::EndEntity;
    return *this;
}

CertSpec& CertSpec::noBasicConstraints()
{
    basic_ = Basic::None;
    return *this;
}

CertSpec& CertSpec::keyUsage(const std::string& usages)
{
    keyUsageSet_ = true;
    keyUsage_ = usages;
    return *this;
}

CertSpec& CertSpec::extKeyUsage(const std::string& usages)
{
    extKeyUsage_ = usages;
    return *this;
}

CertSpec& CertSpec::policy(const std::string& oid, const std::string& cpsUri)
{
    policies_.emplace_back(oid, cpsUri);
    return *this;
}

CertSpec& CertSpec::otherName(const std::string& oid, const std::string& value, StringKind kind)
{
    altNames_.push_back({GEN_OTHERNAME, oid, value, kind});
    return *this;
}

CertSpec& CertSpec::email(const std::string& rfc822Name)
{
    altNames_.push_back({GEN_EMAIL, std::string(), rfc822Name, StringKind::Ia5});
    return *this;
}

CertSpec& CertSpec::dnsName(const std::string& name)
{
    altNames_.push_back({GEN_DNS, std::string(), name, StringKind::Ia5});
    return *this;
}

CertSpec& CertSpec::keyIdentifiers(bool on)
{
    keyIds_ = on;
    return *this;
}

CertSpec& CertSpec::digest(const std::string& name)
{
    digest_ = name;
    return *this;
}

TestCert CertSpec::selfSign() const
{
    return make(nullptr);
}

TestCert CertSpec::issue(const TestCert& issuer) const
{
    if (issuer.empty())
        throw std::invalid_argument("test PKI: issue() needs an issuer");
    return make(&issuer);
}

TestCert CertSpec::make(const TestCert* issuer) const
{
    static std::atomic<unsigned> autoKeys{0};
    TestKey key = key_;
    if (key.empty())
        key = TestKey::pooled(keyType_, "auto-" + std::to_string(autoKeys++));
    else
        loadTestProviders();

    std::shared_ptr<X509> x(X509_new(), X509_free);
    if (!x || !X509_set_version(x.get(), v1_ ? 0 : 2))
        fail("cannot create a certificate");

    Unique<BIGNUM, BN_free> bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(serial_.data()),
                                         static_cast<int>(serial_.size()), nullptr));
    Unique<ASN1_INTEGER, ASN1_INTEGER_free> serial(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr);
    if (!serial || !X509_set_serialNumber(x.get(), serial.get()))
        fail("cannot set the serial number");

    X509_NAME* name = X509_get_subject_name(x.get());
    for (const NameEntry& e : subject_) {
        if (!X509_NAME_add_entry_by_txt(name, e.field.c_str(), asn1Type(e.kind),
                                        reinterpret_cast<const unsigned char*>(e.value.data()),
                                        static_cast<int>(e.value.size()), -1, 0))
            fail("cannot add name entry " + e.field);
    }
    if (!X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer->x509()) : name))
        fail("cannot set the issuer name");

    if (!ASN1_TIME_set_string(X509_getm_notBefore(x.get()), notBefore_.c_str()) ||
        !ASN1_TIME_set_string(X509_getm_notAfter(x.get()), notAfter_.c_str()))
        fail("bad validity text " + notBefore_ + " / " + notAfter_);

    if (!X509_set_pubkey(x.get(), key.get()))
        fail("cannot set the public key");

    if (!v1_) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer ? issuer->x509() : x.get(), x.get(), nullptr, nullptr, 0);
        if (basic_ == Basic::Ca)
            addExtension(x.get(), &ctx, NID_basic_constraints,
                         "critical,CA:TRUE" + (pathLen_ >= 0 ? ",pathlen:" + std::to_string(pathLen_) : ""));
        else if (basic_ == Basic::EndEntity)
            addExtension(x.get(), &ctx, NID_basic_constraints, "CA:FALSE");

        std::string ku = keyUsageSet_ ? keyUsage_
                         : basic_ == Basic::Ca ? "critical,keyCertSign,cRLSign"
                                               : "critical,digitalSignature,nonRepudiation,keyEncipherment";
        if (!ku.empty())
            addExtension(x.get(), &ctx, NID_key_usage, ku);
        if (!extKeyUsage_.empty())
            addExtension(x.get(), &ctx, NID_ext_key_usage, extKeyUsage_);
        if (keyIds_) {
            addExtension(x.get(), &ctx, NID_subject_key_identifier, "hash");
            // A self-signed certificate names its own key; others fall back to issuer and serial when
            // the issuer has no key identifier (a version 1 root).
            addExtension(x.get(), &ctx, NID_authority_key_identifier, issuer ? "keyid,issuer" : "keyid:always");
        }

        if (!policies_.empty()) {
            Unique<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free> pols(sk_POLICYINFO_new_null());
            for (const auto& p : policies_) {
                POLICYINFO* info = POLICYINFO_new();
                if (!info || !sk_POLICYINFO_push(pols.get(), info)) {
                    POLICYINFO_free(info);
                    fail("cannot build policies");
                }
                info->policyid = oidObject(p.first);
                if (!p.second.empty()) {
                    POLICYQUALINFO* q = POLICYQUALINFO_new();
                    info->qualifiers = sk_POLICYQUALINFO_new_null();
                    if (!q || !info->qualifiers || !sk_POLICYQUALINFO_push(info->qualifiers, q)) {
                        POLICYQUALINFO_free(q);
                        fail("cannot build a policy qualifier");
                    }
                    q->pqualid = OBJ_nid2obj(NID_id_qt_cps);
                    q->d.cpsuri = ASN1_IA5STRING_new();
                    if (!q->d.cpsuri || !ASN1_STRING_set(q->d.cpsuri, p.second.data(), static_cast<int>(p.second.size())))
                        fail("cannot set a CPS URI");
                }
            }
            if (!X509_add1_ext_i2d(x.get(), NID_certificate_policies, pols.get(), 0, X509V3_ADD_DEFAULT))
                fail("cannot add certificate policies");
        }

        if (!altNames_.empty()) {
            Unique<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
            for (const AltName& a : altNames_) {
                GENERAL_NAME* gen = GENERAL_NAME_new();
                if (!gen || !sk_GENERAL_NAME_push(names.get(), gen)) {
                    GENERAL_NAME_free(gen);
                    fail("cannot build subject alternative names");
                }
                ASN1_STRING* str = ASN1_STRING_type_new(asn1Type(a.kind));
                if (!str || !ASN1_STRING_set(str, a.value.data(), static_cast<int>(a.value.size()))) {
                    ASN1_STRING_free(str);
                    fail("cannot encode an alternative name");
                }
                if (a.type == GEN_OTHERNAME) {
                    ASN1_TYPE* value = ASN1_TYPE_new();
                    if (!value) {
                        ASN1_STRING_free(str);
                        fail("cannot encode an otherName");
                    }
                    ASN1_TYPE_set(value, asn1Type(a.kind), str);
                    if (!GENERAL_NAME_set0_othername(gen, oidObject(a.oid), value)) {
                        ASN1_TYPE_free(value);
                        fail("cannot set an otherName");
                    }
                } else {
                    GENERAL_NAME_set0_value(gen, a.type, str);
                }
            }
            if (!X509_add1_ext_i2d(x.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT))
                fail("cannot add subject alternative names");
        }
    }

    const EVP_MD* md = EVP_get_digestbyname(digest_.c_str());
    EVP_PKEY* signer = issuer ? issuer->key() : key.get();
    if (!md || X509_sign(x.get(), signer, md) <= 0)
        fail("cannot sign the certificate");

    auto data = std::make_shared<TestCert::Data>();
    data->x509 = x;
    data->key = key;
    if (issuer)
        data->issuer = *issuer;
    return TestCert(std::move(data));
}

// ---- TestCert --------------------------------------------------------------------------------------

X509* TestCert::x509() const
{
    return d_->x509.get();
}

EVP_PKEY* TestCert::key() const
{
    return d_->key.get();
}

const TestKey& TestCert::testKey() const
{
    return d_->key;
}

std::string TestCert::der() const
{
    unsigned char* buf = nullptr;
    int n = i2d_X509(x509(), &buf);
    if (n <= 0)
        fail("cannot encode the certificate");
    std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
    return out;
}

std::string TestCert::pem() const
{
    Unique<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), x509()))
        fail("cannot write the certificate PEM");
    return pki::bioText(bio.get());
}

std::string TestCert::pkcs12(const std::string& password, P12Style style, bool withChain,
                             const std::string& friendlyName) const
{
    loadTestProviders();
    Unique<STACK_OF(X509), freeCertStack> chain(sk_X509_new_null());
    if (withChain)
        for (const TestCert& c : issuers())
            if (!sk_X509_push(chain.get(), c.x509()))
                fail("cannot build the PKCS#12 chain");

    bool legacy = style == P12Style::Legacy;
    int nidKey = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    int nidCert = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    Unique<PKCS12, PKCS12_free> p12(PKCS12_create(password.c_str(), friendlyName.empty() ? nullptr : friendlyName.c_str(),
                                                  key(), x509(), chain.get(), nidKey, nidCert, 2048, -1, 0));
    if (!p12 || !PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, 2048, legacy ? EVP_sha1() : EVP_sha256()))
        fail("cannot create the PKCS#12");
    Unique<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    if (!bio || i2d_PKCS12_bio(bio.get(), p12.get()) <= 0)
        fail("cannot encode the PKCS#12");
    return pki::bioText(bio.get());
}

std::string TestCert::serialHex() const
{
    const ASN1_INTEGER* s = X509_get0_serialNumber(x509());
    return hexPairs(ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s)));
}

std::string TestCert::sha1Hex() const
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!X509_digest(x509(), EVP_sha1(), md, &n))
        fail("cannot digest the certificate");
    return hexPairs(md, n);
}

std::string TestCert::subjectText() const
{
    return nameText(X509_get_subject_name(x509()));
}

std::string TestCert::issuerText() const
{
    return nameText(X509_get_issuer_name(x509()));
}

bool TestCert::selfSigned() const
{
    return d_->issuer.empty();
}

TestCert TestCert::issuer() const
{
    return d_->issuer;
}

std::vector<TestCert> TestCert::issuers() const
{
    std::vector<TestCert> out;
    for (TestCert c = issuer(); !c.empty(); c = c.issuer())
        out.push_back(c);
    return out;
}

std::string TestCert::chainPem(bool includeSelf) const
{
    std::string out = includeSelf ? pem() : std::string();
    for (const TestCert& c : issuers())
        out += c.pem();
    return out;
}

} // namespace orvalis_test
