// The test PKI checked by the openssl command-line tool: what each fixture claims to be, it is.
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>
#include <sstream>

using namespace orvalis_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class PkiTest : public TempEnvTest {
protected:
    const StandardPki& pki = standardPki();

    // Writes bytes into the test folder and gives the path.
    std::string put(const std::string& name, const std::string& bytes)
    {
        std::string p = env.path(name);
        writeFile(p, bytes);
        return p;
    }
    std::string putPem(const std::string& name, const TestCert& c) { return put(name + ".pem", c.pem()); }

    ProcessResult sh(const std::string& command)
    {
        ProcessResult r = runShell(command);
        return r;
    }
    std::string x509Text(const TestCert& c, const std::string& options = "-text")
    {
        ProcessResult r = sh("openssl x509 -noout " + options + " -in '" + putPem("x", c) + "'");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    ProcessResult verify(const TestCert& leaf, const std::string& trusted, const std::string& untrusted = "")
    {
        std::string cmd = "openssl verify -CAfile '" + put("trusted.pem", trusted) + "'";
        if (!untrusted.empty())
            cmd += " -untrusted '" + put("untrusted.pem", untrusted) + "'";
        return sh(cmd + " '" + putPem("leaf", leaf) + "' 2>&1");
    }
    // The subject-alternative-name extension of c, as `openssl asn1parse -strparse` shows it.
    std::string sanDump(const TestCert& c)
    {
        std::string file = putPem("san", c);
        ProcessResult all = sh("openssl asn1parse -in '" + file + "'");
        std::istringstream lines(all.out);
        std::string line;
        bool next = false;
        while (std::getline(lines, line)) {
            if (next) {
                std::string offset = line.substr(0, line.find(':'));
                ProcessResult r = sh("openssl asn1parse -in '" + file + "' -strparse " + offset);
                EXPECT_EQ(r.exitCode, 0) << r.err;
                return r.out;
            }
            next = line.find("X509v3 Subject Alternative Name") != std::string::npos;
        }
        ADD_FAILURE() << "no subjectAltName in " << c.subjectText();
        return std::string();
    }
};

// "  34:d=3  hl=2 l=  51 prim: OCTET STRING      :1503..." following the OBJECT line of oid.
std::string otherNameLine(const std::string& dump, const std::string& oid)
{
    std::size_t at = dump.find(":" + oid + "\n");
    if (at == std::string::npos)
        return std::string();
    std::istringstream lines(dump.substr(at));
    std::string line;
    std::getline(lines, line);   // the OBJECT line
    std::getline(lines, line);   // cont [ 0 ]
    std::getline(lines, line);   // the value
    return line;
}

std::string valueOf(const std::string& line)
{
    std::size_t colon = line.find(':', line.find("prim:") + 5);
    return colon == std::string::npos ? std::string() : line.substr(colon + 1);
}

} // namespace

TEST_F(PkiTest, SerialsAreTheChosenBytes)
{
    struct Case {
        const TestCert* cert;
        const char* ours;
        const char* openssl;
    } cases[] = {
        {&pki.person, "05", "serial=05"},
        {&pki.personPrintable, "01 00", "serial=0100"},
        {&pki.serial16, "3c 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f", "serial=3C0102030405060708090A0B0C0D0E0F"},
        {&pki.sameSerialA, "2a", "serial=2A"},
        {&pki.sameSerialB, "2a", "serial=2A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cert->serialHex(), c.ours);
        EXPECT_EQ(x509Text(*c.cert, "-serial"), std::string(c.openssl) + "\n");
    }
    EXPECT_EQ(pki.serial16.serialHex().size(), 47u);
    // One serial, two issuers.
    EXPECT_NE(pki.sameSerialA.issuerText(), pki.sameSerialB.issuerText());
    EXPECT_NE(pki.sameSerialA.sha1Hex(), pki.sameSerialB.sha1Hex());
}

TEST_F(PkiTest, FingerprintMatchesOpenssl)
{
    std::string out = x509Text(pki.person, "-fingerprint -sha1");
    std::string expected = pki.person.sha1Hex();
    for (char& ch : expected)
        ch = ch == ' ' ? ':' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(out, "sha1 Fingerprint=" + expected + "\n");
    EXPECT_EQ(pki.person.sha1Hex().size(), 59u);
}

TEST_F(PkiTest, VersionsAndBasicConstraints)
{
    std::string v1 = x509Text(pki.rootV1);
    EXPECT_THAT(v1, HasSubstr("Version: 1 (0x0)"));
    EXPECT_THAT(v1, Not(HasSubstr("X509v3")));
    EXPECT_TRUE(pki.rootV1.selfSigned());

    struct Case {
        const TestCert* cert;
        const char* constraint;
    } cases[] = {
        {&pki.root, "CA:TRUE, pathlen:2"},
        {&pki.intermediate, "CA:TRUE, pathlen:1"},
        {&pki.issuingCa, "CA:TRUE, pathlen:0"},
        {&pki.untrustedRoot, "CA:TRUE, pathlen:1"},
        {&pki.person, "CA:FALSE"},
    };
    for (const Case& c : cases) {
        std::string text = x509Text(*c.cert);
        EXPECT_THAT(text, HasSubstr("Version: 3 (0x2)"));
        EXPECT_THAT(text, HasSubstr(c.constraint)) << c.cert->subjectText();
    }
    std::string noLimit = x509Text(pki.caNoPathLen, "-ext basicConstraints");
    EXPECT_THAT(noLimit, HasSubstr("CA:TRUE"));
    EXPECT_THAT(noLimit, Not(HasSubstr("pathlen")));
    std::string noBc = x509Text(pki.selfSignedNoBc);
    EXPECT_THAT(noBc, Not(HasSubstr("Basic Constraints")));
    EXPECT_THAT(noBc, Not(HasSubstr("Key Usage")));
}

TEST_F(PkiTest, ChainsVerifyOnlyWhereTheyShould)
{
    const std::string roots = pki.trustedRootsPem();
    const std::string cas = pki.intermediatesPem();
    struct Case {
        const TestCert* leaf;
        const char* expect;   // "OK" or the verifier's error text
    } cases[] = {
        {&pki.person, "OK"},
        {&pki.company, "OK"},
        {&pki.accented, "OK"},
        {&pki.noCn, "OK"},
        {&pki.ecLeaf, "OK"},
        {&pki.rsa1024Leaf, "OK"},
        {&pki.sameSerialA, "OK"},
        {&pki.sameSerialB, "OK"},
        {&pki.v1Leaf, "OK"},
        {&pki.expired, "certificate has expired"},
        {&pki.notYetValid, "certificate is not yet valid"},
        {&pki.untrustedLeaf, "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        ProcessResult r = verify(*c.leaf, roots, cas);
        EXPECT_THAT(r.out, HasSubstr(c.expect)) << c.leaf->subjectText();
        EXPECT_EQ(r.exitCode == 0, std::string(c.expect) == "OK") << r.out;
    }
    // The untrusted root's own chain is sound: trusting it makes its leaf verify.
    EXPECT_EQ(verify(pki.untrustedLeaf, pki.untrustedRoot.pem()).exitCode, 0);
    // chainPem carries the issuers up to the root.
    EXPECT_EQ(verify(pki.person, pki.root.pem(), pki.person.chainPem(false)).exitCode, 0);
    ASSERT_EQ(pki.person.issuers().size(), 3u);
    EXPECT_TRUE(pki.person.issuers().back().selfSigned());
}

TEST_F(PkiTest, PathLengthZeroIsEnforced)
{
    TestCert tooDeep = CertSpec().commonName("AC abaixo do limite").ca().issue(pki.issuingCa);
    TestCert leaf = CertSpec().commonName("FOLHA").issue(tooDeep);
    ProcessResult r = verify(leaf, pki.root.pem(), tooDeep.pem() + pki.issuingCa.pem() + pki.intermediate.pem());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr("path length constraint exceeded"));
}

TEST_F(PkiTest, IcpBrasilOtherNamesAsEncoded)
{
    struct Case {
        const TestCert* cert;
        const char* oid;
        const char* type;   // as asn1parse names it
        std::string value;
    } cases[] = {
        {&pki.person, icp::kPerson, "OCTET STRING", icp::kPersonData},
        {&pki.person, icp::kPersonCei, "OCTET STRING", icp::kPersonCeiData},
        {&pki.person, icp::kVoter, "OCTET STRING", icp::kVoterData},
        {&pki.personPrintable, icp::kPerson, "PRINTABLESTRING", icp::kPersonData},
        {&pki.personPrintable, icp::kVoter, "PRINTABLESTRING", icp::kVoterData},
        {&pki.personUtf8, icp::kPerson, "UTF8STRING", icp::kPersonData},
        {&pki.company, icp::kResponsible, "PRINTABLESTRING", icp::kResponsibleData},
        {&pki.company, icp::kResponsibleName, "PRINTABLESTRING", icp::kResponsibleNameData},
        {&pki.company, icp::kCnpj, "PRINTABLESTRING", icp::kCnpjData},
        {&pki.company, icp::kCompanyCei, "PRINTABLESTRING", icp::kCompanyCeiData},
        {&pki.company, icp::kCompanyName, "PRINTABLESTRING", icp::kCompanyNameData},
        {&pki.personShort, icp::kPerson, "OCTET STRING", std::string(icp::kPersonData).substr(0, 40)},
        {&pki.holderSwitch, icp::kCnpj, "OCTET STRING", icp::kCnpjData},
    };
    for (const Case& c : cases) {
        std::string line = otherNameLine(sanDump(*c.cert), c.oid);
        EXPECT_THAT(line, HasSubstr("prim: " + std::string(c.type))) << c.oid << " in " << c.cert->subjectText();
        EXPECT_EQ(valueOf(line), c.value) << c.oid;
        EXPECT_THAT(line, HasSubstr("l=" + std::string(c.value.size() < 10 ? "   " : "  ") + std::to_string(c.value.size())))
            << line;
    }
    // Fixed layouts: 8 + 11 + 11 + 15 + 6 and 12 + 3 + 4 + 22.
    EXPECT_EQ(std::string(icp::kPersonData),
              std::string(icp::kBirthDate) + icp::kCpf + icp::kNis + icp::kRg + icp::kRgIssuer);
    EXPECT_EQ(std::string(icp::kPersonData).size(), 51u);
    EXPECT_EQ(std::string(icp::kResponsibleData).size(), 51u);
    EXPECT_EQ(std::string(icp::kVoterData),
              std::string(icp::kVoterId) + icp::kVoterZone + icp::kVoterSection + icp::kVoterCity);
    EXPECT_EQ(std::string(icp::kVoterData).size(), 41u);
    // Order inside holderSwitch: person data first, then the CNPJ.
    std::string dump = sanDump(pki.holderSwitch);
    EXPECT_LT(dump.find(icp::kPerson), dump.find(icp::kCnpj));
}

TEST_F(PkiTest, EmailPoliciesAndUsages)
{
    std::string person = x509Text(pki.person);
    EXPECT_THAT(person, HasSubstr("email:fulano@example.com"));
    EXPECT_THAT(person, HasSubstr("Policy: " + std::string(icp::kPolicyA3)));
    EXPECT_THAT(person, HasSubstr("CPS: http://repositorio.example.invalid/dpc/ac-teste.pdf"));
    EXPECT_THAT(person, HasSubstr("Digital Signature, Non Repudiation, Key Encipherment"));
    EXPECT_THAT(person, HasSubstr("TLS Web Client Authentication, E-mail Protection"));

    std::string both = x509Text(pki.personPrintable);
    EXPECT_THAT(both, HasSubstr("emailAddress = beltrano.assunto@example.com"));
    EXPECT_THAT(both, HasSubstr("email:beltrano@example.com"));
    EXPECT_THAT(both, HasSubstr("Policy: " + std::string(icp::kPolicyA1)));

    EXPECT_THAT(x509Text(pki.personUtf8), HasSubstr("Policy: " + std::string(icp::kPolicyT3)));
    EXPECT_THAT(x509Text(pki.accented), HasSubstr("Policy: X509v3 Any Policy"));
    EXPECT_THAT(x509Text(pki.issuingCa), HasSubstr("Certificate Sign, CRL Sign"));
    EXPECT_THAT(x509Text(pki.ecLeaf), HasSubstr("Digital Signature, Non Repudiation\n"));

    // Options the standard set does not show.
    TestCert custom = CertSpec().commonName("USOS").keyUsage("digitalSignature,keyAgreement")
                          .extKeyUsage("1.3.6.1.5.5.7.3.4,codeSigning").dnsName("host.example.com")
                          .policy("2.16.76.1.2.5").keyIdentifiers(false).issue(pki.issuingCa);
    std::string text = x509Text(custom);
    EXPECT_THAT(text, HasSubstr("Digital Signature, Key Agreement"));
    EXPECT_THAT(text, HasSubstr("E-mail Protection, Code Signing"));
    EXPECT_THAT(text, HasSubstr("DNS:host.example.com"));
    EXPECT_THAT(text, HasSubstr("Policy: 2.16.76.1.2.5"));
    EXPECT_THAT(text, Not(HasSubstr("Key Identifier")));
}

TEST_F(PkiTest, KeyIdentifiersLinkToTheIssuer)
{
    auto keyId = [&](const TestCert& c, const char* ext) {
        std::string out = x509Text(c, std::string("-ext ") + ext);
        std::smatch m;
        EXPECT_TRUE(std::regex_search(out, m, std::regex("([0-9A-F]{2}(:[0-9A-F]{2}){19})"))) << out;
        return m.size() ? m.str(1) : std::string();
    };
    EXPECT_EQ(keyId(pki.person, "authorityKeyIdentifier"), keyId(pki.issuingCa, "subjectKeyIdentifier"));
    EXPECT_EQ(keyId(pki.issuingCa, "authorityKeyIdentifier"), keyId(pki.intermediate, "subjectKeyIdentifier"));
    EXPECT_EQ(keyId(pki.root, "authorityKeyIdentifier"), keyId(pki.root, "subjectKeyIdentifier"));
    // The v1 root has no key identifier: its leaf names the root by issuer and serial.
    EXPECT_THAT(x509Text(pki.v1Leaf, "-ext authorityKeyIdentifier"), HasSubstr("serial:02"));
}

TEST_F(PkiTest, NamesKeepTheirEncoding)
{
    ProcessResult r = sh("openssl asn1parse -in '" + putPem("accented", pki.accented) + "'");
    EXPECT_THAT(r.out, HasSubstr("UTF8STRING        :José da Conceição"));
    EXPECT_THAT(r.out, HasSubstr("UTF8STRING        :Associação Brasileira de Certificação"));
    EXPECT_THAT(r.out, HasSubstr("PRINTABLESTRING   :BR"));
    EXPECT_THAT(pki.accented.subjectText(), HasSubstr("CN = José da Conceição"));

    std::string subject = x509Text(pki.noCn, "-subject -nameopt RFC2253,-esc_msb");
    EXPECT_EQ(subject, "subject=OU=Unidade de Testes,O=Organização Sem Nome Comum,C=BR\n");
}

TEST_F(PkiTest, ValidityForms)
{
    EXPECT_EQ(sh("openssl x509 -noout -checkend 0 -in '" + putPem("e", pki.expired) + "'").exitCode, 1);
    EXPECT_EQ(sh("openssl x509 -noout -checkend 86400 -in '" + putPem("p", pki.person) + "'").exitCode, 0);

    struct Case {
        const TestCert* cert;
        const char* line;
    } cases[] = {
        {&pki.utcTime2049, "UTCTIME           :491231235959Z"},
        {&pki.utcTime1950, "UTCTIME           :500101000000Z"},
        {&pki.generalizedTime, "GENERALIZEDTIME   :20610101000000Z"},
        {&pki.person, "UTCTIME"},
    };
    for (const Case& c : cases) {
        ProcessResult r = sh("openssl asn1parse -in '" + putPem("t", *c.cert) + "'");
        EXPECT_THAT(r.out, HasSubstr(c.line));
    }
    // Starts in a year: still "not valid" a day from now, valid (by date) after 366 days.
    std::string notYet = putPem("n", pki.notYetValid);
    EXPECT_NE(sh("openssl verify -attime " + std::to_string(std::time(nullptr) + 86400) + " -CAfile '" +
                 put("r.pem", pki.trustedRootsPem()) + "' -untrusted '" + put("i.pem", pki.intermediatesPem()) +
                 "' '" + notYet + "'").exitCode, 0);
    EXPECT_EQ(sh("openssl verify -attime " + std::to_string(std::time(nullptr) + 366L * 86400) + " -CAfile '" +
                 env.path("r.pem") + "' -untrusted '" + env.path("i.pem") + "' '" + notYet + "'").exitCode, 0);
}

TEST_F(PkiTest, KeyTypesAndKeyFiles)
{
    EXPECT_THAT(x509Text(pki.person), HasSubstr("Public-Key: (2048 bit)"));
    EXPECT_THAT(x509Text(pki.rsa1024Leaf), HasSubstr("Public-Key: (1024 bit)"));
    std::string ec = x509Text(pki.ecLeaf);
    EXPECT_THAT(ec, HasSubstr("ASN1 OID: prime256v1"));
    EXPECT_THAT(ec, HasSubstr("Public Key Algorithm: id-ecPublicKey"));
    for (const TestCert* c : {&pki.person, &pki.ecLeaf, &pki.rsa1024Leaf}) {
        std::string fromCert = sh("openssl x509 -noout -pubkey -in '" + putPem("k", *c) + "'").out;
        std::string fromKey = sh("openssl pkey -pubout -in '" + put("k.key", c->keyPem()) + "'").out;
        EXPECT_FALSE(fromCert.empty());
        EXPECT_EQ(fromCert, fromKey);
        EXPECT_EQ(fromKey, c->testKey().publicPem());
        ProcessResult der = sh("openssl pkey -inform DER -noout -in '" + put("k.der", c->keyDer()) + "'");
        EXPECT_EQ(der.exitCode, 0) << der.err;
    }
    // Certificates of one CA are all signed with its RSA key.
    EXPECT_THAT(x509Text(pki.ecLeaf, "-text"), HasSubstr("Signature Algorithm: sha256WithRSAEncryption"));
}
