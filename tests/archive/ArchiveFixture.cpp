#include "tests/archive/ArchiveFixture.h"

#include "signer/ArchiveRepositoryFiles.h"
#include "tests/support/TestPki.h"

#include <boost/filesystem.hpp>

#include <fstream>

namespace archive_test {

const char* const ArchiveTest::kPassword = "segredo";
const wchar_t* const ArchiveTest::kWidePassword = L"segredo";

namespace {

// modern.p12: key, leaf and chain with OpenSSL 3's defaults (AES-256, PBKDF2); legacy.p12: the same with
// RC2-40 and 3DES; nochain.p12: key and leaf only; certonly.p12: the leaf without a key; keyonly.p12: the
// key without a certificate.
const char* const kScript = R"(set -e
cat > ext.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[inter]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
openssl req -new -x509 -config ext.cnf -extensions root -key root.key -subj "/C=BR/O=Teste/CN=Raiz de Teste" -days 3650 -out root.pem
openssl req -new -config ext.cnf -key inter.key -subj "/C=BR/O=Teste/CN=AC Intermediaria" -out inter.csr
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3000 -extfile ext.cnf -extensions inter -out inter.pem
for k in leaf other; do
  openssl req -new -config ext.cnf -key $k.key -subj "/C=BR/O=Teste/CN=Titular $k" -out $k.csr
  openssl x509 -req -in $k.csr -CA inter.pem -CAkey inter.key -set_serial 0x$(openssl rand -hex 8) -days 1000 -extfile ext.cnf -extensions leaf -out $k.pem
done
cat inter.pem root.pem > chain.pem
openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile chain.pem -name Titular -passout pass:segredo -out modern.p12
openssl pkcs12 -export -legacy -in leaf.pem -inkey leaf.key -certfile chain.pem -name Titular -passout pass:segredo -out legacy.p12
openssl pkcs12 -export -in leaf.pem -inkey leaf.key -passout pass:segredo -out nochain.p12
openssl pkcs12 -export -nokeys -in leaf.pem -passout pass:segredo -out certonly.p12
openssl pkcs12 -export -nocerts -inkey leaf.key -passout pass:segredo -out keyonly.p12
)";

} // namespace

void ArchiveTest::SetUp()
{
    boost::filesystem::create_directories(env.path("pki"));
    // Pooled keys (shared by test processes through the test PKI's cache) save the key generation.
    for (const char* name : {"root", "inter", "leaf", "other"})
        orvalis_test::writeFile(pki(std::string(name) + ".key"),
                                orvalis_test::TestKey::pooled(orvalis_test::KeyType::Rsa2048,
                                                              std::string("archive-") + name).privatePem());
    shell(kScript);
}

std::vector<unsigned char> ArchiveTest::bytes(const std::string& name) const
{
    const std::string text = orvalis_test::readFile(pki(name));
    return std::vector<unsigned char>(text.begin(), text.end());
}

void ArchiveTest::put(const std::string& name, const std::vector<unsigned char>& data) const
{
    orvalis_test::writeFile(pki(name), std::string(data.begin(), data.end()));
}

kestro::signer::ArchiveRepository ArchiveTest::load(const std::string& name) const
{
    return kestro::signer::loadArchiveFile(pki(name), L"");
}

kestro::signer::ArchiveRepository ArchiveTest::leafKey() const
{
    return kestro::signer::ArchiveRepository::fromKeyTexts("", pem("leaf.key"), L"", L"");
}

std::vector<std::string> ArchiveTest::enumerate(kestro::signer::Repository& repository, std::uint8_t mask)
{
    std::vector<std::string> seen;
    repository.forEachCertificate(mask, [&](const kestro::signer::Certificate& c) { seen.push_back(c.fingerprint()); });
    return seen;
}

std::string ArchiveTest::shell(const std::string& line) const
{
    const auto r = orvalis_test::runShell("cd '" + env.path("pki") + "' && { " + line + "\n}");
    EXPECT_EQ(r.exitCode, 0) << line << "\n" << r.err;
    return r.out;
}

} // namespace archive_test
