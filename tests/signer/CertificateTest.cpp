#include "signer/Certificate.h"
#include "signer/Exceptions.h"
#include "signer/OpenSslPtr.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include "host/base/Base64.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kestro::signer;
namespace icp = orvalis_test::icp;

namespace {

const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }

Certificate load(const orvalis_test::TestCert& c) { return Certificate(c.pem()); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        result.push_back(line);
    }
    return result;
}

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::vector<std::string> splitComma(const std::string& s) {
    std::vector<std::string> parts;
    std::string current;
    std::istringstream in(s);
    while (std::getline(in, current, ',')) {
        parts.push_back(trim(current));
    }
    return parts;
}

// What `openssl x509` says about a certificate, in the forms this library uses.
struct ToolView {
    std::map<std::string, std::string> fields;  // subject, serial, fingerprint, notBefore, notAfter
    std::vector<std::string> keyUsage;
    std::vector<std::string> policies;
};

ToolView toolView(const orvalis_test::TempEnv& env, const orvalis_test::TestCert& c) {
    const std::string file = env.path("tool.pem");
    orvalis_test::writeFile(file, c.pem());
    const auto r = orvalis_test::runShell("openssl x509 -in '" + file +
                                          "' -noout -subject -nameopt compat -serial -fingerprint -sha1 -dates "
                                          "-dateopt iso_8601 -text");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ToolView view;
    const auto all = lines(r.out);
    // OpenSSL's key-usage names and ours.
    const std::map<std::string, std::string> usageNames = {
        {"Digital Signature", "Digital Signature"}, {"Non Repudiation", "Non-Repudiation"},
        {"Key Encipherment", "Key Encipherment"},   {"Data Encipherment", "Data Encipherment"},
        {"Key Agreement", "Key Agreement"},         {"Certificate Sign", "Key Cert Sign"},
        {"CRL Sign", "Key CRL Sign"},               {"Encipher Only", "Key Encipher Only"},
        {"Decipher Only", "Key Decipher Only"}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& line = all[i];
        const auto eq = line.find('=');
        if (line.rfind("subject=", 0) == 0 || line.rfind("serial=", 0) == 0 || line.rfind("notBefore=", 0) == 0 ||
            line.rfind("notAfter=", 0) == 0) {
            view.fields[line.substr(0, eq)] = line.substr(eq + 1);
        } else if (line.rfind("sha1 Fingerprint=", 0) == 0) {
            view.fields["fingerprint"] = line.substr(eq + 1);
        } else if (trim(line).rfind("X509v3 Key Usage:", 0) == 0 && i + 1 < all.size()) {
            for (const auto& name : splitComma(all[i + 1])) {
                view.keyUsage.push_back(usageNames.at(name));
            }
        } else if (trim(line).rfind("X509v3 Extended Key Usage:", 0) == 0 && i + 1 < all.size()) {
            for (const auto& name : splitComma(all[i + 1])) {
                view.keyUsage.push_back(name);
            }
        } else if (trim(line).rfind("Policy: ", 0) == 0) {
            view.policies.push_back(trim(line).substr(8));
        }
    }
    return view;
}

// The tool writes bytes above 0x7F of a compat-form name as the text \xHH.
std::string unescapeTool(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "\\x") == 0 && i + 4 <= s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

class CertificateFields : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override { ASSERT_TRUE(orvalis_test::installed("openssl", "openssl")); }
};

TEST_F(CertificateFields, AgreeWithTheOpensslToolOverTheStandardSet) {
    for (const auto& [name, testCert] : pki().all()) {
        SCOPED_TRACE(name);
        const Certificate certificate = load(testCert);
        const ToolView tool = toolView(env, testCert);
        const auto detail = certificate.detail();

        EXPECT_EQ(certificate.serialNumber(), normalizeHexString(tool.fields.at("serial")));
        EXPECT_EQ(certificate.serialNumber(), testCert.serialHex());
        EXPECT_EQ(certificate.fingerprint(), normalizeHexString(tool.fields.at("fingerprint")));
        EXPECT_EQ(certificate.fingerprint().size(), 59u);
        EXPECT_EQ(detail->serialNumber, certificate.serialNumber());
        EXPECT_EQ(detail->fingerprint, certificate.fingerprint());
        EXPECT_EQ(certificate.subject().toString(), unescapeTool(tool.fields.at("subject")));
        if (name != "utc-time-1950") {  // the tool reads that one as 1950, this library as 2050
            EXPECT_EQ(detail->validity.formatNotBefore("%Y-%m-%d %H:%M:%SZ"), tool.fields.at("notBefore"));
            EXPECT_EQ(detail->validity.formatNotAfter("%Y-%m-%d %H:%M:%SZ"), tool.fields.at("notAfter"));
        }
        EXPECT_EQ(detail->keyUsage, tool.keyUsage);
        std::vector<std::wstring> policies;
        for (const auto& oid : tool.policies) {
            // No name in the table for the test policies: shown as "(" + OID + ")".
            policies.push_back(L"(" + std::wstring(oid.begin(), oid.end()) + L")");
        }
        EXPECT_EQ(detail->policies, policies);
        EXPECT_EQ(certificate.toPem(), testCert.pem());
        const std::string der = testCert.der();
        EXPECT_EQ(certificate.toDer(), std::vector<unsigned char>(der.begin(), der.end()));
        EXPECT_EQ(certificate.subjectDer(), certificate.subject().der());
    }
}

TEST_F(CertificateFields, KeyUsageBitsAndExtendedUsagesInOrder) {
    const auto c = orvalis_test::CertSpec()
                       .commonName("Uso")
                       .keyUsage("critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,"
                                 "keyAgreement,keyCertSign,cRLSign,encipherOnly,decipherOnly")
                       .extKeyUsage("clientAuth,emailProtection,1.3.6.1.4.1.99999.1")
                       .issue(pki().issuingCa);
    const auto detail = load(c).detail();
    EXPECT_EQ(detail->keyUsage, (std::vector<std::string>{
                                    "Digital Signature", "Non-Repudiation", "Key Encipherment", "Data Encipherment",
                                    "Key Agreement", "Key Cert Sign", "Key CRL Sign", "Key Encipher Only",
                                    "Key Decipher Only", "TLS Web Client Authentication", "E-mail Protection",
                                    "1.3.6.1.4.1.99999.1"}));
    EXPECT_EQ(detail->keyUsage, toolView(env, c).keyUsage);

    const auto none = orvalis_test::CertSpec().commonName("Sem uso").keyUsage("").issue(pki().issuingCa);
    EXPECT_TRUE(load(none).detail()->keyUsage.empty());
}

TEST(CertificateText, PemBase64AndRawDerGiveTheSameCertificate) {
    const auto& c = pki().person;
    const std::string der = c.der();
    const Certificate fromPem(c.pem());
    const Certificate fromBase64(OrvalisLibrary::vectorToBase64(std::vector<unsigned char>(der.begin(), der.end())));
    const Certificate fromRaw(der);
    const Certificate fromBytes(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
    const Certificate fromX509(c.x509());
    EXPECT_EQ(fromPem.fingerprint(), c.sha1Hex());
    EXPECT_EQ(fromBase64.fingerprint(), c.sha1Hex());
    EXPECT_EQ(fromRaw.fingerprint(), c.sha1Hex());
    EXPECT_EQ(fromBytes.fingerprint(), c.sha1Hex());
    EXPECT_EQ(fromX509.fingerprint(), c.sha1Hex());
    EXPECT_TRUE(fromPem == fromBase64);
    EXPECT_TRUE(fromRaw == fromX509);
    EXPECT_NE(fromX509.x509(), c.x509());  // a copy, not the caller's object
    EXPECT_FALSE(fromPem == Certificate(pki().company.pem()));

    const Certificate copy = fromPem;
    EXPECT_EQ(copy.x509(), fromPem.x509());  // copies share the parsed object

    // Sharing takes a reference on the caller's object: it stays usable after the caller frees it.
    X509* own = X509_dup(c.x509());
    const Certificate shared = Certificate::sharing(own);
    EXPECT_EQ(shared.x509(), own);
    X509_free(own);
    EXPECT_EQ(shared.fingerprint(), c.sha1Hex());
    EXPECT_THROW(Certificate::sharing(nullptr), std::invalid_argument);
}

TEST(CertificateText, TextThatIsNoCertificate) {
    const std::string notACertificate = "aGVsbG8gd29ybGQ=";  // Base64 of "hello world"
    try {
        Certificate c(notACertificate);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Base64 passado [" + notACertificate + "] n\xEF\xBF\xBDo \xEF\xBF\xBD v\xEF\xBF\xBDlido");
    }
    // Outside the Base64 alphabet: the decoder's own exception, not invalid_argument.
    bool decoderFailed = false;
    try {
        Certificate c("isto n\xC3\xA3o \xC3\xA9 base64!");
    } catch (const std::invalid_argument&) {
        ADD_FAILURE() << "invalid_argument instead of the decoder's exception";
    } catch (const std::exception&) {
        decoderFailed = true;
    }
    EXPECT_TRUE(decoderFailed);

    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_THROW(Certificate(junk, sizeof junk), std::invalid_argument);
    EXPECT_THROW(Certificate(junk, 0), std::invalid_argument);
}

TEST(CertificateSerial, EveryForm) {
    EXPECT_EQ(load(pki().person).serialNumber(), "05");
    EXPECT_EQ(load(pki().personPrintable).serialNumber(), "01 00");
    const std::string serial16 = load(pki().serial16).serialNumber();
    EXPECT_EQ(serial16.size(), 47u);
    EXPECT_EQ(serial16, normalizeHexString(serial16));
    const auto a = load(pki().sameSerialA);
    const auto b = load(pki().sameSerialB);
    EXPECT_EQ(a.serialNumber(), "2a");
    EXPECT_EQ(a.serialNumber(), b.serialNumber());
    EXPECT_FALSE(a.issuer() == b.issuer());
    EXPECT_FALSE(a == b);
    const auto threeBytes = orvalis_test::CertSpec().commonName("S").serialHex("0a 1b c2").issue(pki().issuingCa);
    EXPECT_EQ(load(threeBytes).serialNumber(), "0a 1b c2");
}

TEST(CertificateTextForms, NormalizeHexString) {
    const std::pair<const char*, const char*> cases[] = {
        {"AB:CD:EF", "ab cd ef"}, {"ab cd ef", "ab cd ef"}, {"ABCDEF", "ab cd ef"}, {"A1:B2:C3", "a1 b2 c3"},
        {"", ""},                 {"abc", "ab c"},          {"  :: ", ""},          {"0A 1b:C2", "0a 1b c2"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalizeHexString(in), out) << in;
    }
}

TEST(CertificateTextForms, FingerprintToBytes) {
    const std::string fingerprint = load(pki().person).fingerprint();
    const auto bytes = fingerprintToBytes(fingerprint);
    ASSERT_TRUE(bytes.has_value());
    const std::string der = pki().person.der();
    std::string hex;
    for (unsigned char b : *bytes) {
        static const char d[] = "0123456789abcdef";
        hex += std::string{d[b >> 4], d[b & 15]} + " ";
    }
    EXPECT_EQ(hex.substr(0, 59), fingerprint);

    std::string upper = fingerprint;
    for (auto& ch : upper) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(fingerprintToBytes(upper), bytes);
    EXPECT_EQ(fingerprintToBytes("\t" + fingerprint + "\n"), bytes);

    const std::string nineteen = fingerprint.substr(0, 56);
    const char* bad[] = {"", "zz", "0a 1b", "not a fingerprint at all"};
    for (const char* text : bad) {
        EXPECT_FALSE(fingerprintToBytes(text).has_value()) << text;
    }
    EXPECT_FALSE(fingerprintToBytes(nineteen).has_value());
    EXPECT_FALSE(fingerprintToBytes(fingerprint + " 00").has_value());
    EXPECT_FALSE(fingerprintToBytes(fingerprint.substr(0, 57) + "g0").has_value());
}

TEST(CertificateNames, EntriesValuesAndEquality) {
    const auto accented = load(pki().accented);
    const auto subject = accented.subject();
    bool found = false;
    for (const auto& entry : subject.entries()) {
        if (entry.first == "2.5.4.3") {
            EXPECT_EQ(entry.second, "Jos\xC3\xA9 da Concei\xC3\xA7\xC3\xA3o");
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(accented.commonName(), "Jos\xC3\xA9 da Concei\xC3\xA7\xC3\xA3o");
    EXPECT_EQ(accented.detail()->subject, "Jos\xC3\xA9 da Concei\xC3\xA7\xC3\xA3o");

    auto name = [](std::vector<std::pair<const char*, const char*>> entries) {
        X509NamePtr n(X509_NAME_new());
        for (const auto& [field, value] : entries) {
            X509_NAME_add_entry_by_txt(n.get(), field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value),
                                       -1, -1, 0);
        }
        return DistinguishedName(n.get());
    };
    const auto ab = name({{"CN", "a"}, {"O", "b"}});
    const auto ba = name({{"O", "b"}, {"CN", "a"}});
    const auto abc = name({{"CN", "a"}, {"O", "b"}, {"OU", "c"}});
    EXPECT_TRUE(ab == ba);
    EXPECT_FALSE(ab == abc);
    EXPECT_FALSE(abc == ab);
    EXPECT_TRUE(ab == name({{"CN", "a"}, {"O", "b"}}));      // equal entries in a separate name
    EXPECT_FALSE(ab == name({{"CN", "a"}, {"O", "c"}}));     // same fields, another value
    EXPECT_EQ(ab.toString(), "/CN=a/O=b");
    EXPECT_EQ(name({}).toString(), "");
    EXPECT_EQ(name({{"1.3.6.1.4.1.99999.7", "x"}, {"emailAddress", "e@x"}}).toString(),
              "/1.3.6.1.4.1.99999.7=x/emailAddress=e@x");
    EXPECT_EQ(ab.entries().front().first, "2.5.4.3");
    EXPECT_FALSE(ab.der().empty());
}

TEST(CertificateNames, DisplayNameFallsBackToUnitThenOrganization) {
    const auto noCn = load(pki().noCn);
    const auto detail = noCn.detail();
    std::string unit;
    const DistinguishedName subject = noCn.subject();
    for (const auto& entry : subject.entries()) {
        if (entry.first == "2.5.4.11") {
            unit = entry.second;
        }
    }
    EXPECT_FALSE(unit.empty());
    EXPECT_EQ(detail->subject, unit);
    try {
        noCn.commonName();
        FAIL() << "no exception";
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "Name Entry Not Found");
    }

    const auto onlyO = orvalis_test::CertSpec().organization("Empresa").issue(pki().issuingCa);
    EXPECT_EQ(load(onlyO).detail()->subject, "Empresa");
    const auto twoCn = orvalis_test::CertSpec().commonName("primeiro").commonName("ultimo").issue(pki().issuingCa);
    EXPECT_EQ(load(twoCn).detail()->subject, "ultimo");
    EXPECT_EQ(load(twoCn).commonName(), "primeiro");
    const auto nothing = orvalis_test::CertSpec().country("BR").issue(pki().issuingCa);
    EXPECT_EQ(load(nothing).detail()->subject, "");
    EXPECT_EQ(load(pki().person).detail()->issuer, load(pki().issuingCa).commonName());
}

TEST(CertificateEmail, SubjectAltNameBeforeSubjectEntry) {
    const auto both = orvalis_test::CertSpec()
                          .commonName("E")
                          .subjectEmail("sujeito@exemplo.com.br")
                          .email("alt@exemplo.com.br")
                          .issue(pki().issuingCa);
    EXPECT_EQ(load(both).detail()->email, "alt@exemplo.com.br");
    const auto subjectOnly =
        orvalis_test::CertSpec().commonName("E").subjectEmail("sujeito@exemplo.com.br").issue(pki().issuingCa);
    EXPECT_EQ(load(subjectOnly).detail()->email, "sujeito@exemplo.com.br");
    const auto none = orvalis_test::CertSpec().commonName("E").issue(pki().issuingCa);
    EXPECT_EQ(load(none).detail()->email, "");
}

TEST(CertificateValidity, TwoAndFourDigitYears) {
    EXPECT_EQ(load(pki().utcTime2049).detail()->validity.formatNotAfter("%d/%m/%Y %H:%M:%S"), "31/12/2049 23:59:59");
    EXPECT_EQ(load(pki().utcTime1950).detail()->validity.formatNotAfter("%d/%m/%Y"), "01/01/2050");
    EXPECT_EQ(load(pki().generalizedTime).detail()->validity.formatNotAfter("%Y-%m-%d"), "2061-01-01");
    const DateTimeInterval empty;
    EXPECT_TRUE(empty.notBefore().is_not_a_date_time());
    EXPECT_TRUE(empty.notAfter().is_not_a_date_time());
}

TEST(CertificateDetailPolicies, TableNamesAndOtherOidsInTheCertificatesOrder) {
    const auto c = orvalis_test::CertSpec()
                       .commonName("Politicas")
                       .policy("2.16.76.1.2.3.999")
                       .policy("2.16.76.1.2.3.36")
                       .issue(pki().issuingCa);
    EXPECT_EQ(load(c).detail()->policies,
              (std::vector<std::wstring>{L"(2.16.76.1.2.3.999)",
                                         L"Pol\u00edtica de Certificado A3 da Autoridade Certificadora VALID RFB"}));
}

TEST(CertificateKey, PublicKeyOfRsaAndEcCertificates) {
    const auto person = load(pki().person);
    const RsaPublicKey key = person.publicKey();
    EXPECT_EQ(key.modulus.size(), 256u);
    EXPECT_EQ(key, rsaPublicKeyFromKey(pki().person.key()));
    try {
        load(pki().ecLeaf).publicKey();
        FAIL() << "no exception";
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "Cannot get RSA key from private key");
    }
}

TEST(CertificateCategories, PredicatesOverTheStandardSet) {
    struct Case {
        const char* name;
        const orvalis_test::TestCert& cert;
        bool legacyRoot, root, ca, mayIssueCa, lastCa;
    } cases[] = {
        {"root", pki().root, false, true, true, true, false},
        // OpenSSL's CA check answers 3 for a v1 self-signed certificate, so it is a root without being
        // a "legacy" root.
        {"root v1", pki().rootV1, false, true, true, true, false},
        {"v3 self-signed without basicConstraints", pki().selfSignedNoBc, true, true, true, true, false},
        {"intermediate pathLen 1", pki().intermediate, false, false, true, true, false},
        {"issuing CA pathLen 0", pki().issuingCa, false, false, true, false, true},
        {"CA without pathLen", pki().caNoPathLen, false, false, true, true, false},
        {"end entity", pki().person, false, false, false, false, false},
        {"end entity under the v1 root", pki().v1Leaf, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificate = load(c.cert);
        EXPECT_EQ(certificate.isLegacyRoot(), c.legacyRoot);
        EXPECT_EQ(certificate.isRoot(), c.root);
        EXPECT_EQ(certificate.isCa(), c.ca);
        EXPECT_EQ(certificate.mayIssueCaCertificates(), c.mayIssueCa);
        EXPECT_EQ(certificate.isLastCa(), c.lastCa);
    }
}
