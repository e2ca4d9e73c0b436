#pragma once
// Test PKI: certificates and keys made with OpenSSL for tests and benchmarks.
//
// Ready-made set (built once per process):
//   const orvalis_test::StandardPki& pki = orvalis_test::standardPki();
//   pki.person.pem();                       // end entity with ICP-Brasil person data, serial 05
//   pki.person.pkcs12("senha", orvalis_test::P12Style::Legacy, true);   // RC2-40/3DES, with chain
//   pki.trustedRootsPem();                  // for `openssl verify -CAfile`
//   orvalis_test::writeStandardPki(dir);    // every certificate as files (also: make-test-pki DIR)
//
// Ad-hoc certificate:
//   orvalis_test::TestCert leaf = orvalis_test::CertSpec()
//       .commonName("FULANO:12345678909").serialHex("01 00").policy("2.16.76.1.2.3.9")
//       .otherName(orvalis_test::icp::kPerson, orvalis_test::icp::kPersonData, orvalis_test::StringKind::Printable)
//       .issue(pki.issuingCa);
//
// Defaults of a CertSpec: version 3, end entity (basicConstraints cA false), keyUsage digitalSignature,
// nonRepudiation and keyEncipherment, SKI/AKI, valid from yesterday for a year, a random 8-byte serial,
// SHA-256, and an RSA-2048 key of its own. Keys come from a pool (type + label) generated once and kept on
// disk in ORVALIS_TEST_PKI_CACHE (default: <build folder>/test-pki-cache), so test processes share them.
// Every test made with orvalis_add_gtest links this (library orvalis_testsupport).
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvalis_test {

enum class KeyType { Rsa1024, Rsa2048, EcP256, Dsa1024 };

// How a string value is encoded: otherName values and subject name entries.
enum class StringKind { OctetString, Printable, Utf8, Ia5 };

// Modern: AES-256-CBC with PBKDF2, SHA-256 MAC. Legacy: 3DES key bag, RC2-40 certificates, SHA-1 MAC.
enum class P12Style { Modern, Legacy };

// Loads the "default" and "legacy" providers once (RC2 and friends live in "legacy").
void loadTestProviders();

class TestKey {
public:
    // The same type and label give the same key for the whole process (and across processes through
    // the disk cache).
    static TestKey pooled(KeyType type, const std::string& label);
    // A newly generated key, never cached.
    static TestKey fresh(KeyType type);

    TestKey() = default;
    bool empty() const { return !key_; }
    KeyType type() const { return type_; }
    EVP_PKEY* get() const { return key_.get(); }

    std::string privatePem() const;   // PKCS#8 "PRIVATE KEY"
    std::string privateDer() const;   // PKCS#8 DER
    std::string publicPem() const;    // SubjectPublicKeyInfo "PUBLIC KEY"
    std::string publicDer() const;
    std::string msblob() const;       // PRIVATEKEYBLOB (RSA, DSA), as `openssl rsa -outform MSBLOB`
    std::string msblobPublic() const; // PUBLICKEYBLOB

private:
    TestKey(std::shared_ptr<EVP_PKEY> key, KeyType type) : key_(std::move(key)), type_(type) {}
    std::shared_ptr<EVP_PKEY> key_;
    KeyType type_ = KeyType::Rsa2048;
};

// A certificate with its key and issuer; copies share them. Accessors need a non-empty TestCert.
class TestCert {
public:
    TestCert() = default;
    bool empty() const { return !d_; }

    X509* x509() const;               // owned by this object (shared by its copies)
    EVP_PKEY* key() const;
    const TestKey& testKey() const;

    std::string der() const;
    std::string pem() const;
    std::string keyPem() const { return testKey().privatePem(); }
    std::string keyDer() const { return testKey().privateDer(); }
    std::string msblob() const { return testKey().msblob(); }
    // withChain adds the issuers up to and including the root; friendlyName empty = none.
    std::string pkcs12(const std::string& password, P12Style style = P12Style::Modern, bool withChain = false,
                       const std::string& friendlyName = std::string()) const;

    std::string serialHex() const;     // content bytes, lower-case pairs separated by one blank: "01 00"
    std::string sha1Hex() const;       // SHA-1 of the DER in the same form (59 characters)
    std::string subjectText() const;   // OpenSSL one-line form, UTF-8
    std::string issuerText() const;

    bool selfSigned() const;
    TestCert issuer() const;           // empty for a self-signed certificate
    std::vector<TestCert> issuers() const;   // issuer, its issuer, ..., the root
    // This certificate (optional) followed by its issuers, as concatenated PEM.
    std::string chainPem(bool includeSelf = true) const;

private:
    friend class CertSpec;
    struct Data;
    explicit TestCert(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
    std::shared_ptr<const Data> d_;
};

class CertSpec {
public:
    CertSpec();

    // Subject entries in order; field is a short name ("CN", "O") or a dotted OID.
    CertSpec& subjectEntry(const std::string& field, const std::string& value, StringKind kind = StringKind::Utf8);
    CertSpec& commonName(const std::string& v) { return subjectEntry("CN", v); }
    CertSpec& organization(const std::string& v) { return subjectEntry("O", v); }
    CertSpec& organizationalUnit(const std::string& v) { return subjectEntry("OU", v); }
    CertSpec& country(const std::string& v) { return subjectEntry("C", v, StringKind::Printable); }
    CertSpec& subjectEmail(const std::string& v) { return subjectEntry("emailAddress", v, StringKind::Ia5); }

    // The serial's value, big-endian: leading zero bytes are dropped and a first byte of 0x80 or more
    // gets a 00 in front when encoded. Blanks and colons allowed: "01 00", "0a:1b".
    CertSpec& serialHex(const std::string& hex);
    CertSpec& serialBytes(const std::string& bytes);

    CertSpec& version1();                              // version 1 and no extensions at all
    CertSpec& validDays(long fromDays, long toDays);   // relative to now: (-1, 365) is the default
    CertSpec& validity(std::time_t notBefore, std::time_t notAfter);
    // Raw ASN.1 time texts: 13 characters give a UTCTime ("491231235959Z"), 15 a GeneralizedTime.
    CertSpec& validityText(const std::string& notBefore, const std::string& notAfter);

    CertSpec& key(const TestKey& key);
    CertSpec& keyType(KeyType type);                   // a pooled key of its own of that type

    CertSpec& ca(int pathLen = -1);                    // critical cA true, pathLen -1 = no constraint
    CertSpec& endEntity();                             // cA false (the default)
    CertSpec& noBasicConstraints();
    // OpenSSL's configuration names, "critical," allowed in front; "" leaves the extension out.
    CertSpec& keyUsage(const std::string& usages);
    CertSpec& extKeyUsage(const std::string& usages); // "clientAuth,emailProtection" or dotted OIDs
    CertSpec& policy(const std::string& oid, const std::string& cpsUri = std::string());
    CertSpec& otherName(const std::string& oid, const std::string& value, StringKind kind = StringKind::OctetString);
    CertSpec& email(const std::string& rfc822Name);
    CertSpec& dnsName(const std::string& name);
    CertSpec& keyIdentifiers(bool on);                 // SKI and AKI, on by default
    CertSpec& digest(const std::string& name);         // "sha256" by default

    TestCert selfSign() const;
    TestCert issue(const TestCert& issuer) const;

private:
    struct NameEntry {
        std::string field, value;
        StringKind kind;
    };
    struct AltName {
        int type;                                      // GEN_OTHERNAME, GEN_EMAIL, GEN_DNS
        std::string oid, value;
        StringKind kind;
    };
    enum class Basic { EndEntity, Ca, None };

    TestCert make(const TestCert* issuer) const;

    std::vector<NameEntry> subject_;
    std::string serial_;
    bool v1_ = false;
    std::string notBefore_, notAfter_;                 // ASN.1 time texts
    TestKey key_;
    KeyType keyType_ = KeyType::Rsa2048;
    Basic basic_ = Basic::EndEntity;
    int pathLen_ = -1;
    bool keyUsageSet_ = false;
    std::string keyUsage_, extKeyUsage_;
    std::vector<std::pair<std::string, std::string>> policies_;
    std::vector<AltName> altNames_;
    bool keyIds_ = true;
    std::string digest_ = "sha256";
};

// ICP-Brasil otherName OIDs and sample values of the standard set.
namespace icp {
constexpr const char* kPerson = "2.16.76.1.3.1";            // birth date, CPF, NIS, RG, RG issuer + UF
constexpr const char* kResponsibleName = "2.16.76.1.3.2";
constexpr const char* kCnpj = "2.16.76.1.3.3";
constexpr const char* kResponsible = "2.16.76.1.3.4";       // same layout as kPerson
constexpr const char* kVoter = "2.16.76.1.3.5";             // voter id 12, zone 3, section 4, city + UF 22
constexpr const char* kPersonCei = "2.16.76.1.3.6";
constexpr const char* kCompanyCei = "2.16.76.1.3.7";
constexpr const char* kCompanyName = "2.16.76.1.3.8";

// Pieces of the person value (8 + 11 + 11 + 15 + 6 = 51 characters).
constexpr const char* kBirthDate = "15031980";
constexpr const char* kCpf = "12345678909";
constexpr const char* kNis = "10987654321";
constexpr const char* kRg = "000000012345678";
constexpr const char* kRgIssuer = "DETRRJ";
constexpr const char* kPersonData = "15031980" "12345678909" "10987654321" "000000012345678" "DETRRJ";
// Voter value (12 + 3 + 4 + 22 = 41 characters).
constexpr const char* kVoterId = "012345678901";
constexpr const char* kVoterZone = "123";
constexpr const char* kVoterSection = "0456";
constexpr const char* kVoterCity = "RIO DE JANEIRO      RJ";
constexpr const char* kVoterData = "012345678901" "123" "0456" "RIO DE JANEIRO      RJ";
constexpr const char* kPersonCeiData = "123456789012";
// Company: responsible person (same layout as the person), name, CNPJ, CEI, company name.
constexpr const char* kResponsibleData = "20021975" "98765432100" "12345678901" "000000098765432" "SSPSP ";
constexpr const char* kResponsibleNameData = "MARIA DA SILVA";
constexpr const char* kCnpjData = "11222333000181";
constexpr const char* kCompanyCeiData = "987654321098";
constexpr const char* kCompanyNameData = "EMPRESA DE TESTE LTDA";

constexpr const char* kPolicyA1 = "2.16.76.1.2.1.1";
constexpr const char* kPolicyA3 = "2.16.76.1.2.3.9";
constexpr const char* kPolicyT3 = "2.16.76.1.2.303.1";
constexpr const char* kAnyPolicy = "2.5.29.32.0";
} // namespace icp

// Password of every PKCS#12 file of the standard set written to a folder.
constexpr const char* kStandardPassword = "orvalis-teste";

// The standard set. Chain: root -> intermediate (pathLen 1) -> issuingCa (pathLen 0) -> end entities.
struct StandardPki {
    TestCert root;             // v3 self-signed, cA true pathLen 2
    TestCert rootV1;           // version 1 self-signed, no extensions
    TestCert selfSignedNoBc;   // v3 self-signed, no basicConstraints, no keyUsage
    TestCert intermediate;     // root -> pathLen 1
    TestCert issuingCa;        // intermediate -> pathLen 0
    TestCert secondIssuingCa;  // intermediate -> pathLen 0 (issuer of sameSerialB)
    TestCert untrustedRoot;    // in no trust list
    TestCert untrustedLeaf;    // issued by untrustedRoot

    TestCert person;           // serial 05; 3.1, 3.6, 3.5 as OCTET STRING; e-mail; policy A3; RSA-2048
    TestCert personPrintable;  // serial 01 00; 3.1 and 3.5 as PrintableString; policy A1
    TestCert personUtf8;       // 3.1 as UTF8String only
    TestCert company;          // 3.4, 3.2, 3.3, 3.7, 3.8 as PrintableString; policy A3
    TestCert serial16;         // 16-byte serial
    TestCert sameSerialA;      // serial 2a from issuingCa
    TestCert sameSerialB;      // serial 2a from secondIssuingCa
    TestCert accented;         // UTF8String CN "José da Conceição", O "Associação ..."
    TestCert noCn;             // subject with OU and O, no CN
    TestCert expired;          // ended a year ago
    TestCert notYetValid;      // starts in a year
    TestCert ecLeaf;           // EC P-256
    TestCert rsa1024Leaf;      // RSA-1024
    TestCert v1Leaf;           // issued by rootV1
    TestCert caNoPathLen;      // root -> cA true without pathLenConstraint
    TestCert personShort;      // 3.1 value of 40 bytes only (OCTET STRING)
    TestCert holderSwitch;     // 3.1 followed by 3.3 (person data, then company data)
    TestCert utcTime2049;      // notAfter UTCTime "491231235959Z"
    TestCert utcTime1950;      // notAfter UTCTime "500101000000Z" (1950 by RFC 5280)
    TestCert generalizedTime;  // notAfter GeneralizedTime "20610101000000Z"

    // Every certificate with its file name stem ("person", "issuing-ca", ...).
    std::vector<std::pair<std::string, TestCert>> all() const;
    // root and rootV1 as PEM (untrustedRoot and selfSignedNoBc are left out).
    std::string trustedRootsPem() const;
    // The CAs below root (issuingCa, secondIssuingCa, intermediate, caNoPathLen): `openssl verify -untrusted`.
    std::string intermediatesPem() const;
};

const StandardPki& standardPki();

// Writes the standard set into folder (created if needed): for each certificate NAME.pem, NAME.der,
// NAME.key.pem, NAME.p12 (modern, with chain), NAME-legacy.p12, NAME.msblob (RSA keys); plus
// trusted-roots.pem, ca-chain.pem (intermediatesPem) and index.txt (name, serial, SHA-1, subject, tab-separated).
void writeStandardPki(const std::string& folder);

} // namespace orvalis_test
