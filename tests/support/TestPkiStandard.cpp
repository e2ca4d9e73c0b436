// The standard test PKI: one chain, its end entities and the odd certificates tests ask for by name.
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <boost/filesystem.hpp>

namespace orvalis_test {
namespace {

TestKey rsaKey(const std::string& label)
{
    return TestKey::pooled(KeyType::Rsa2048, "std-" + label);
}

// C=BR, O, OU, CN in the order ICP-Brasil certificates use.
CertSpec named(const std::string& cn, const std::string& ou = "Autoridade de Testes Orvalis")
{
    CertSpec s;
    s.country("BR").organization("ICP-Brasil Teste").organizationalUnit(ou).commonName(cn);
    return s;
}

const char* const kCps = "http://repositorio.example.invalid/dpc/ac-teste.pdf";

StandardPki build()
{
    StandardPki p;
    p.root = named("Autoridade Certificadora Raiz de Teste v3")
                 .serialHex("01").validDays(-1, 3650).ca(2).key(rsaKey("root")).selfSign();
    p.rootV1 = CertSpec()
                   .country("BR").organization("Orvalis Teste").commonName("Raiz Legada de Teste v1")
                   .serialHex("02").validDays(-1, 3650).version1().key(rsaKey("root-v1")).selfSign();
    p.selfSignedNoBc = CertSpec()
                           .country("BR").organization("Orvalis Teste").commonName("Autoassinado sem Restricoes Basicas")
                           .serialHex("03").noBasicConstraints().keyUsage("").key(rsaKey("self-signed-no-bc"))
                           .selfSign();
    p.intermediate = named("AC Intermediaria de Teste")
                         .serialHex("10").validDays(-1, 3000).ca(1).key(rsaKey("intermediate")).issue(p.root);
    p.issuingCa = named("AC Emissora de Teste")
                      .serialHex("11").validDays(-1, 2000).ca(0).key(rsaKey("issuing-ca")).issue(p.intermediate);
    p.secondIssuingCa = named("AC Emissora de Teste 2")
                            .serialHex("12").validDays(-1, 2000).ca(0).key(rsaKey("second-issuing-ca"))
                            .issue(p.intermediate);
    p.untrustedRoot = CertSpec()
                          .country("BR").organization("Desconhecida").commonName("Raiz Nao Confiavel de Teste")
                          .serialHex("04").validDays(-1, 3650).ca(1).key(rsaKey("untrusted-root")).selfSign();
    p.untrustedLeaf = named("USUARIO NAO CONFIAVEL", "Desconhecida")
                          .serialHex("15").key(rsaKey("untrusted-leaf")).issue(p.untrustedRoot);

    p.person = named("FULANO DE TAL:12345678909")
                   .serialHex("05").key(rsaKey("person"))
                   .extKeyUsage("clientAuth,emailProtection")
                   .policy(icp::kPolicyA3, kCps)
                   .email("fulano@example.com")
                   .otherName(icp::kPerson, icp::kPersonData, StringKind::OctetString)
                   .otherName(icp::kPersonCei, icp::kPersonCeiData, StringKind::OctetString)
                   .otherName(icp::kVoter, icp::kVoterData, StringKind::OctetString)
                   .issue(p.issuingCa);
    p.personPrintable = named("BELTRANO DE TAL:12345678909")
                            .subjectEmail("beltrano.assunto@example.com")
                            .serialHex("01 00").key(rsaKey("person-printable"))
                            .extKeyUsage("clientAuth,emailProtection")
                            .policy(icp::kPolicyA1, kCps)
                            .otherName(icp::kPerson, icp::kPersonData, StringKind::Printable)
                            .email("beltrano@example.com")
                            .otherName(icp::kPersonCei, icp::kPersonCeiData, StringKind::Printable)
                            .otherName(icp::kVoter, icp::kVoterData, StringKind::Printable)
                            .issue(p.issuingCa);
    p.personUtf8 = named("CICLANO DE TAL:12345678909")
                       .serialHex("06").key(rsaKey("person-utf8"))
                       .policy(icp::kPolicyT3)
                       .otherName(icp::kPerson, icp::kPersonData, StringKind::Utf8)
                       .issue(p.issuingCa);
    p.company = named("EMPRESA DE TESTE LTDA:11222333000181")
                    .serialHex("07").key(rsaKey("company"))
                    .extKeyUsage("clientAuth,emailProtection")
                    .policy(icp::kPolicyA3, kCps)
                    .email("contato@empresa.example.com")
                    .otherName(icp::kResponsible, icp::kResponsibleData, StringKind::Printable)
                    .otherName(icp::kResponsibleName, icp::kResponsibleNameData, StringKind::Printable)
                    .otherName(icp::kCnpj, icp::kCnpjData, StringKind::Printable)
                    .otherName(icp::kCompanyCei, icp::kCompanyCeiData, StringKind::Printable)
                    .otherName(icp::kCompanyName, icp::kCompanyNameData, StringKind::Printable)
                    .issue(p.issuingCa);
    p.serial16 = named("SERIAL DE DEZESSEIS BYTES")
                     .serialHex("3c 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f").key(rsaKey("serial16"))
                     .issue(p.issuingCa);
    p.sameSerialA = named("MESMO SERIAL A").serialHex("2a").key(rsaKey("same-serial-a")).issue(p.issuingCa);
    p.sameSerialB = named("MESMO SERIAL B").serialHex("2a").key(rsaKey("same-serial-b")).issue(p.secondIssuingCa);
    p.accented = CertSpec()
                     .country("BR").organization("Associação Brasileira de Certificação")
                     .organizationalUnit("Educação").commonName("José da Conceição")
                     .serialHex("08").key(rsaKey("accented")).policy(icp::kAnyPolicy).email("jose@example.com")
                     .issue(p.issuingCa);
    p.noCn = CertSpec()
                 .country("BR").organization("Organização Sem Nome Comum").organizationalUnit("Unidade de Testes")
                 .serialHex("09").key(rsaKey("no-cn")).issue(p.issuingCa);
    p.expired = named("CERTIFICADO EXPIRADO").serialHex("0a").validDays(-730, -365).key(rsaKey("expired"))
                    .issue(p.issuingCa);
    p.notYetValid = named("CERTIFICADO AINDA NAO VALIDO").serialHex("0b").validDays(365, 730)
                        .key(rsaKey("not-yet-valid")).issue(p.issuingCa);
    p.ecLeaf = named("CHAVE EC P-256").serialHex("0c").key(TestKey::pooled(KeyType::EcP256, "std-ec-leaf"))
                   .keyUsage("critical,digitalSignature,nonRepudiation").issue(p.issuingCa);
    p.rsa1024Leaf = named("CHAVE RSA 1024").serialHex("0d").key(TestKey::pooled(KeyType::Rsa1024, "std-rsa1024-leaf"))
                        .issue(p.issuingCa);
    p.v1Leaf = named("EMITIDO PELA RAIZ V1").serialHex("0e").key(rsaKey("v1-leaf")).issue(p.rootV1);
    p.caNoPathLen = named("AC Sem Limite de Caminho")
                        .serialHex("13").validDays(-1, 2000).ca().key(rsaKey("ca-no-path-len")).issue(p.root);
    p.personShort = named("VALOR CURTO:12345678909")
                        .serialHex("20").key(rsaKey("person-short"))
                        .otherName(icp::kPerson, std::string(icp::kPersonData).substr(0, 40))
                        .issue(p.issuingCa);
    p.holderSwitch = named("PESSOA E EMPRESA")
                         .serialHex("21").key(rsaKey("holder-switch"))
                         .otherName(icp::kPerson, icp::kPersonData)
                         .otherName(icp::kCnpj, icp::kCnpjData)
                         .issue(p.issuingCa);
    p.utcTime2049 = named("VALIDADE UTC 2049").serialHex("22").key(rsaKey("utc-2049"))
                        .validityText("240101000000Z", "491231235959Z").issue(p.issuingCa);
    p.utcTime1950 = named("VALIDADE UTC 50").serialHex("23").key(rsaKey("utc-1950"))
                        .validityText("240101000000Z", "500101000000Z").issue(p.issuingCa);
    p.generalizedTime = named("VALIDADE GENERALIZADA 2061").serialHex("24").key(rsaKey("generalized-time"))
                            .validityText("240101000000Z", "20610101000000Z").issue(p.issuingCa);
    return p;
}

} // namespace

std::vector<std::pair<std::string, TestCert>> StandardPki::all() const
{
    return {{"root", root},
            {"root-v1", rootV1},
            {"self-signed-no-bc", selfSignedNoBc},
            {"intermediate", intermediate},
            {"issuing-ca", issuingCa},
            {"second-issuing-ca", secondIssuingCa},
            {"untrusted-root", untrustedRoot},
            {"untrusted-leaf", untrustedLeaf},
            {"person", person},
            {"person-printable", personPrintable},
            {"person-utf8", personUtf8},
            {"company", company},
            {"serial16", serial16},
            {"same-serial-a", sameSerialA},
            {"same-serial-b", sameSerialB},
            {"accented", accented},
            {"no-cn", noCn},
            {"expired", expired},
            {"not-yet-valid", notYetValid},
            {"ec-leaf", ecLeaf},
            {"rsa1024-leaf", rsa1024Leaf},
            {"v1-leaf", v1Leaf},
            {"ca-no-path-len", caNoPathLen},
            {"person-short", personShort},
            {"holder-switch", holderSwitch},
            {"utc-time-2049", utcTime2049},
            {"utc-time-1950", utcTime1950},
            {"generalized-time", generalizedTime}};
}

std::string StandardPki::trustedRootsPem() const
{
    return root.pem() + rootV1.pem();
}

std::string StandardPki::intermediatesPem() const
{
    return issuingCa.pem() + secondIssuingCa.pem() + intermediate.pem() + caNoPathLen.pem();
}

const StandardPki& standardPki()
{
    static const StandardPki pki = build();
    return pki;
}

void writeStandardPki(const std::string& folder)
{
    boost::filesystem::create_directories(folder);
    const StandardPki& pki = standardPki();
    std::string index;
    for (const auto& entry : pki.all()) {
        const std::string base = folder + "/" + entry.first;
        const TestCert& c = entry.second;
        writeFile(base + ".pem", c.pem());
        writeFile(base + ".der", c.der());
        writeFile(base + ".key.pem", c.keyPem());
        writeFile(base + ".chain.pem", c.chainPem());
        writeFile(base + ".p12", c.pkcs12(kStandardPassword, P12Style::Modern, true, entry.first));
        writeFile(base + "-legacy.p12", c.pkcs12(kStandardPassword, P12Style::Legacy, true, entry.first));
        if (EVP_PKEY_get_base_id(c.key()) == EVP_PKEY_RSA) {
            writeFile(base + ".msblob", c.testKey().msblob());
            writeFile(base + ".pub.msblob", c.testKey().msblobPublic());
        }
        index += entry.first + "\t" + c.serialHex() + "\t" + c.sha1Hex() + "\t" + c.subjectText() + "\n";
    }
    TestKey dsa = TestKey::pooled(KeyType::Dsa1024, "std-dsa");
    writeFile(folder + "/dsa1024.key.pem", dsa.privatePem());
    writeFile(folder + "/dsa1024.msblob", dsa.msblob());
    writeFile(folder + "/dsa1024.pub.msblob", dsa.msblobPublic());
    writeFile(folder + "/trusted-roots.pem", pki.trustedRootsPem());
    writeFile(folder + "/ca-chain.pem", pki.intermediatesPem());
    writeFile(folder + "/index.txt", index);
}

} // namespace orvalis_test
