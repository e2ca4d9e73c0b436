#include "signer/Certificate.h"
#include "signer/IcpBrasil.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestro::signer;
namespace icp = orvalis_test::icp;
using orvalis_test::CertSpec;
using orvalis_test::StringKind;

namespace {

const orvalis_test::StandardPki& pki() { return orvalis_test::standardPki(); }

std::unique_ptr<CertificateDetail> detailOf(const orvalis_test::TestCert& c) { return Certificate(c.pem()).detail(); }

void expectFullPerson(const CertificateDetail& detail) {
    ASSERT_EQ(detail.holderKind, 1);
    const auto person = detail.person();
    ASSERT_TRUE(person);
    EXPECT_EQ(person->birthDate, icp::kBirthDate);
    EXPECT_EQ(person->cpf, icp::kCpf);
    EXPECT_EQ(person->nis, icp::kNis);
    EXPECT_EQ(person->rg, icp::kRg);
    EXPECT_EQ(person->rgIssuer, icp::kRgIssuer);
    EXPECT_EQ(person->cei, icp::kPersonCeiData);
    EXPECT_EQ(person->voterId, icp::kVoterId);
    EXPECT_EQ(person->voterZone, icp::kVoterZone);
    EXPECT_EQ(person->voterSection, icp::kVoterSection);
    EXPECT_EQ(person->voterCity, icp::kVoterCity);
    EXPECT_FALSE(detail.company());
}

} // namespace

TEST(HolderData, PersonFromOctetAndPrintableStrings) {
    expectFullPerson(*detailOf(pki().person));
    expectFullPerson(*detailOf(pki().personPrintable));
}

TEST(HolderData, CompanyFromItsFourValues) {
    const auto detail = detailOf(pki().company);
    ASSERT_EQ(detail->holderKind, 2);
    const auto company = detail->company();
    ASSERT_TRUE(company);
    const std::string responsible = icp::kResponsibleData;
    EXPECT_EQ(company->birthDate, responsible.substr(0, 8));
    EXPECT_EQ(company->cpf, responsible.substr(8, 11));
    EXPECT_EQ(company->nis, responsible.substr(19, 11));
    EXPECT_EQ(company->rg, responsible.substr(30, 15));
    EXPECT_EQ(company->rgIssuer, responsible.substr(45, 6));
    EXPECT_EQ(company->responsibleName, icp::kResponsibleNameData);
    EXPECT_EQ(company->cnpj, icp::kCnpjData);
    EXPECT_EQ(company->cei, icp::kCompanyCeiData);
    EXPECT_FALSE(detail->person());
}

TEST(HolderData, ShortValueSkipsTheCutThatDoesNotFit) {
    const auto detail = detailOf(pki().personShort);
    ASSERT_EQ(detail->holderKind, 1);
    const auto person = detail->person();
    const std::string value = std::string(icp::kPersonData).substr(0, 40);
    EXPECT_EQ(person->birthDate, value.substr(0, 8));
    EXPECT_EQ(person->cpf, value.substr(8, 11));
    EXPECT_EQ(person->nis, value.substr(19, 11));
    EXPECT_EQ(person->rg, "");
    EXPECT_EQ(person->rgIssuer, value.substr(30, 6));  // from the unchanged position
}

TEST(HolderData, LaterKindReplacesTheEarlierOne) {
    const auto detail = detailOf(pki().holderSwitch);
    ASSERT_EQ(detail->holderKind, 2);
    const auto company = detail->company();
    EXPECT_EQ(company->cnpj, icp::kCnpjData);
    EXPECT_EQ(company->birthDate, "");
    EXPECT_EQ(company->cpf, "");
    EXPECT_EQ(company->responsibleName, "");
}

TEST(HolderData, IgnoredValues) {
    EXPECT_EQ(detailOf(pki().personUtf8)->holderKind, 0);
    EXPECT_FALSE(detailOf(pki().personUtf8)->holder);
    EXPECT_EQ(detailOf(pki().root)->holderKind, 0);
    const auto unknownOid = CertSpec().commonName("X").otherName("2.16.76.1.3.99", "123").issue(pki().issuingCa);
    EXPECT_EQ(detailOf(unknownOid)->holderKind, 0);
    const auto ia5 = CertSpec().commonName("X").otherName(icp::kCnpj, icp::kCnpjData, StringKind::Ia5).issue(pki().issuingCa);
    EXPECT_EQ(detailOf(ia5)->holderKind, 0);
    // An empty value still makes the holder; the cuts stay empty.
    const auto empty = CertSpec().commonName("X").otherName(icp::kPerson, "").issue(pki().issuingCa);
    const auto detail = detailOf(empty);
    ASSERT_EQ(detail->holderKind, 1);
    EXPECT_EQ(detail->person()->birthDate, "");
}

TEST(CertificateType, PolicyPrefixes) {
    const struct {
        const char* policy;
        int type;
    } cases[] = {
        {"2.16.76.1.2.3.9", 3}, {"2.16.76.1.2.1", 1},       {"2.16.76.1.2.5", 0},     {"2.16.76.1.2.101.1", 1},
        {"2.16.76.1.2.303.1", 3}, {"2.16.76.1.2.4.1", 4},   {"2.16.76.1.2.2.7", 2},   {"2.16.76.1.1.0", 0},
    };
    for (const auto& c : cases) {
        const auto cert = CertSpec().commonName("T").policy(c.policy).issue(pki().issuingCa);
        EXPECT_EQ(Certificate(cert.pem()).certificateType(), c.type) << c.policy;
    }
    const auto two = CertSpec().commonName("T").policy("1.2.3.4").policy("2.16.76.1.2.2.1").issue(pki().issuingCa);
    EXPECT_EQ(Certificate(two.pem()).certificateType(), 2);
    EXPECT_EQ(Certificate(pki().root.pem()).certificateType(), 0);
    EXPECT_EQ(Certificate(pki().person.pem()).certificateType(), 3);
}

TEST(OidOrder, ComponentsCompareAsNumbers) {
    const struct {
        const wchar_t* left;
        const wchar_t* right;
        bool less;
    } cases[] = {
        {L"2.16.76.1.2.3", L"2.16.76.1.2.101", true},
        {L"2.16.76.1.2.101", L"2.16.76.1.2.3", false},
        {L"2.16.76.1.2", L"2.16.76.1.2.1", true},
        {L"2.16.76.1.2.1", L"2.16.76.1.2", false},
        {L"2.16.76.1.2.1", L"2.16.76.1.2.1", false},
        {L"2.16.76.1.1.35", L"2.16.76.1.2", true},
        {L"2..16", L"2.16", false},          // empty components are not produced
        {L"2.16", L"2..16", false},
        {L"2.16.x", L"2.16.1", true},        // not a number: less, whichever side
        {L"2.16.1", L"2.16.x", true},
        {L"2.40000", L"2.1", true},          // above 32767: not a 16-bit number
        {L"2.32767", L"2.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oidLess(c.left, c.right), c.less) << std::string(c.left, c.left + wcslen(c.left)) << " < "
                                                    << std::string(c.right, c.right + wcslen(c.right));
    }
}

TEST(PolicyNames, UnknownPolicyIsShownAsItsOid) {
    EXPECT_EQ(policyName(L"1.2.3.4.5"), L"");
    EXPECT_EQ(policyName(L""), L"");
    EXPECT_EQ(policyName(L"2.16.76.1.2.999"), L"");
    const auto cert = CertSpec().commonName("P").policy("1.3.6.1.4.1.99999.1").policy(icp::kAnyPolicy).issue(pki().issuingCa);
    EXPECT_EQ(Certificate(cert.pem()).detail()->policies,
              (std::vector<std::wstring>{L"(1.3.6.1.4.1.99999.1)", L"(X509v3 Any Policy)"}));
}

TEST(PolicyNames, TableIsSortedUniqueAndInsideTheIcpBrasilArcs) {
    const PolicyNameRow* rows = policyNameTable();
    const std::size_t size = policyNameTableSize();
    for (std::size_t i = 0; i < size; ++i) {
        const std::wstring oid = rows[i].oid;
        SCOPED_TRACE(std::string(oid.begin(), oid.end()));
        ASSERT_NE(rows[i].name, nullptr);
        EXPECT_NE(std::wstring(rows[i].name), L"");
        EXPECT_TRUE(oid.rfind(L"2.16.76.1.1", 0) == 0 || oid.rfind(L"2.16.76.1.2", 0) == 0);
        if (i > 0) {
            EXPECT_TRUE(oidLess(rows[i - 1].oid, rows[i].oid));
        }
        EXPECT_EQ(policyName(oid), rows[i].name);
    }
}
