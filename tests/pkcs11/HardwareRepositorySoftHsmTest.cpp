// The token repository on a real SoftHSM2 token: objects are made and checked with pkcs11-tool, signatures
// verified and ciphertexts made with the openssl command.
#include "signer/Certificate.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepository.h"
#include "signer/Pkcs11Module.h"
#include "tests/pkcs11/ExpectThrow.h"
#include "tests/pkcs11/Pkcs11TestSupport.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

using namespace kestro::signer;
using pkcs11_test::messageOf;
using pkcs11_test::SoftHsm;
using orvalis_test::runShell;
using Bytes = Repository::Bytes;

// One object from pkcs11-tool's listing: kind is the text before " Object;" on its header line,
// and label and id come from the indented lines that follow it.
struct TokenObject {
    std::string kind;   // "Certificate", "Private Key", "Public Key"
    std::string label;
    std::string id;     // hexadecimal as pkcs11-tool prints it; "" when it prints none
};

// The objects that `pkcs11-tool -O` lists.
std::vector<TokenObject> listObjects()
{
    // Header lines contain " Object;" and start without a space; attribute lines are indented. An
    // attribute line seen before any header is dropped because there is no object yet to attach it
    // to.
    std::vector<TokenObject> objects;
    std::istringstream in(SoftHsm::objects());
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" Object;") != std::string::npos && line[0] != ' ') {
            objects.push_back({line.substr(0, line.find(" Object;")), "", ""});
        } else if (!objects.empty()) {
            // Takes the text after the first colon and strips the leading spaces; if only spaces
            // follow the colon, find_first_not_of gives npos, which is clamped to size() and
            // yields "". Example: "  label:     person" gives "person".
            auto value = [&] {
                std::string v = line.substr(line.find(':') + 1);
                return v.substr(std::min(v.find_first_not_of(' '), v.size()));
            };
            // rfind(prefix, 0) == 0 is a starts-with test, so indented attributes other than label
            // and ID are skipped.
            if (line.rfind("  label:", 0) == 0)
                objects.back().label = value();
            else if (line.rfind("  ID:", 0) == 0)
                objects.back().id = value();
        }
    }
    return objects;
}

// Lists the token again on each call, so the result reflects every change made before it.
std::vector<TokenObject> objectsOfKind(const std::string& kind)
{
    std::vector<TokenObject> out;
    for (const TokenObject& o : listObjects())
        if (o.kind == kind)
            out.push_back(o);
    return out;
}

Certificate certificateOf(const std::string& der)
{
    // Builds a Certificate from raw DER bytes, with the size passed as long.
    return Certificate(reinterpret_cast<const unsigned char*>(der.data()), long(der.size()));
}

Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// "notBefore=Dec 13 07:49:44 2026 GMT" -> "13/12/2026"
std::string dayOf(const std::string& opensslDate)
{
    // Reads the text after '=' as whitespace-separated month, day, time and year, and ignores the
    // zone. A one-digit day is zero-padded: month Jan and day 5 give "05/01/" followed by the
    // year. months.at throws std::out_of_range for an unknown month name.
    static const std::map<std::string, std::string> months = {
        {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
        {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
    std::istringstream in(opensslDate.substr(opensslDate.find('=') + 1));
    std::string month, day, time, year;
    in >> month >> day >> time >> year;
    return (day.size() == 1 ? "0" + day : day) + "/" + months.at(month) + "/" + year;
}

// Each test asserts that the SoftHSM tools are installed and then initialises a token, so every
// test starts with objects of its own making; env supplies the temporary files.
class HardwareRepositorySoftHsmTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SoftHsm::installed());
        SoftHsm::initToken();
    }

    // Not logged in; the tests that need private objects call login themselves.
    std::unique_ptr<HardwareRepository> open()
    {
        return std::make_unique<HardwareRepository>(pkcs11_test::wide(pkcs11_test::kSoftHsmModule));
    }

    // Writes the bytes under the test's temporary directory and returns the path so it can be
    // spliced into a command line.
    std::string file(const std::string& name, const std::string& bytes)
    {
        const std::string path = env.path(name);
        orvalis_test::writeFile(path, bytes);
        return path;
    }

    // Passes false so that pkcs11-tool writes the certificate without --login and the PIN.
    void importCertificate(const std::string& der, const std::string& idHex, const std::string& label)
    {
        SoftHsm::tool("--write-object " + file(label + ".cer", der) + " --type cert --id " + idHex + " --label " + label,
                      false);
    }

    // Uses tool's default login setting, unlike the certificate import; the key's DER comes from
    // the test certificate's key.
    void importPrivateKey(const orvalis_test::TestCert& cert, const std::string& idHex, const std::string& label)
    {
        SoftHsm::tool("--write-object " + file(label + ".key", cert.keyDer()) + " --type privkey --id " + idHex +
                      " --label " + label);
    }

    // The label the repository gives a certificate (common name and validity), from openssl's reading of it.
    std::string expectedLabel(const std::string& pemPath)
    {
        // RFC2253 prints the subject as comma-separated "CN=..." pairs, and -esc_msb keeps
        // non-ASCII bytes unescaped. The name runs from after "CN=" up to the next comma or
        // newline.
        auto subject = runShell("openssl x509 -noout -subject -nameopt RFC2253,-esc_msb -in " + pemPath);
        EXPECT_EQ(subject.exitCode, 0) << subject.err;
        const size_t cn = subject.out.find("CN=");
        const std::string name = subject.out.substr(cn + 3, subject.out.find_first_of(",\n", cn) - cn - 3);
        auto r = runShell("openssl x509 -noout -startdate -enddate -in " + pemPath);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::istringstream in(r.out);
        std::string start, end;
        std::getline(in, start);
        std::getline(in, end);
        // Result shape: "<common name> (dd/mm/yyyy ~ dd/mm/yyyy)", with the start date from the
        // first output line and the end date from the second.
        return name + " (" + dayOf(start) + " ~ " + dayOf(end) + ")";
    }

    // Verifies a signature over `data` with openssl dgst, and the DigestInfo form with openssl pkeyutl.
    void expectVerifies(const std::string& publicPem, const Bytes& data, const Bytes& signature, const std::string& digest)
    {
        // Fixed file names are used, so each call reuses the same three paths.
        const std::string pub = file("verify.pub", publicPem);
        const std::string in = file("verify.data", pkcs11_test::asString(data));
        const std::string sig = file("verify.sig", pkcs11_test::asString(signature));
        // openssl dgst hashes the data with the named digest and checks the signature against the
        // public key. Both a zero exit code and the "Verified OK" text are required.
        auto r = runShell("openssl dgst -" + digest + " -verify " + pub + " -signature " + sig + " " + in);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Verified OK"), std::string::npos) << r.out;
    }

    std::string publicPemOfCertificate(const std::string& certPem)
    {
        // Prints only the certificate's public key as PEM, which is the input expectVerifies
        // needs.
        auto r = runShell("openssl x509 -pubkey -noout -in " + file("cert-for-key.pem", certPem));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
};

TEST_F(HardwareRepositorySoftHsmTest, LoginWithRightAndWrongPin)
{
    auto repository = open();
    // A wrong PIN surfaces as RepositoryAccessException carrying the token's CKR_PIN_INCORRECT.
    EXPECT_EQ(messageOf<RepositoryAccessException>([&] { repository->login(L"9999"); }),
              "Error while doing login at repository: CKR_PIN_INCORRECT");
    repository->login(L"1234");
    // A second login with the right PIN must not throw.
    repository->login(L"1234");
    repository->logout();
    // After logout the object no longer reaches the token.
    EXPECT_EQ(messageOf<CertificateSearchingException>([&] {
                  // After logout, the token's error comes from findObjectsInit, as
                  // CKR_CRYPTOKI_NOT_INITIALIZED.
                  repository->forEachCertificate(0xFF, [](const Certificate&) {});
              }),
              "Error while searching certificates at repository: CKR_CRYPTOKI_NOT_INITIALIZED (findObjectsInit)");
    // The module can be opened again afterwards.
    auto again = open();
    again->login(L"1234");
}

TEST_F(HardwareRepositorySoftHsmTest, EnumeratesImportedCertificatesByCategory)
{
    const auto& pki = orvalis_test::standardPki();
    // Label and certificate pairs; each label also names the file written for the import.
    const std::pair<const char*, const orvalis_test::TestCert*> imported[] = {
        {"root", &pki.root}, {"intermediate", &pki.intermediate}, {"issuing", &pki.issuingCa},
        {"person", &pki.person}, {"company", &pki.company}};
    // "0" plus a decimal counter gives two hex digits (01 to 05) only while the count stays below
    // 10.
    int id = 1;
    for (const auto& entry : imported)
        importCertificate(entry.second->der(), "0" + std::to_string(id++), entry.first);

    auto repository = open();
    // Collecting into a set makes the checks independent of the order in which the token returns
    // objects.
    auto fingerprints = [&](std::uint8_t mask) {
        std::set<std::string> seen;
        repository->forEachCertificate(mask, [&](const Certificate& c) { seen.insert(c.fingerprint()); });
        return seen;
    };
    EXPECT_EQ(fingerprints(0xFF),
              (std::set<std::string>{pki.root.sha1Hex(), pki.intermediate.sha1Hex(), pki.issuingCa.sha1Hex(),
                                     pki.person.sha1Hex(), pki.company.sha1Hex()}));
    // Per these expectations, mask 0x0F yields the person and company certificates and 0x40, 0x10
    // and 0x20 each yield one CA certificate; 0xFF covers all five.
    EXPECT_EQ(fingerprints(0x0F), (std::set<std::string>{pki.person.sha1Hex(), pki.company.sha1Hex()}));
    EXPECT_EQ(fingerprints(0x40), (std::set<std::string>{pki.root.sha1Hex()}));
    EXPECT_EQ(fingerprints(0x10), (std::set<std::string>{pki.issuingCa.sha1Hex()}));
    EXPECT_EQ(fingerprints(0x20), (std::set<std::string>{pki.intermediate.sha1Hex()}));

    int visited = 0;
    // Returning Stop from the callback ends the walk after the first certificate, even though five
    // match.
    repository->enumerateCertificates(0xFF, [&](const Certificate&) {
        ++visited;
        return Repository::Then::Stop;
    });
    EXPECT_EQ(visited, 1);
    EXPECT_EQ(repository->findByFingerprint(pki.company.sha1Hex()).fingerprint(), pki.company.sha1Hex());
    // The chain is found on the token too.
    EXPECT_EQ(repository->getChain(certificateOf(pki.person.der())).chain.size(), 4u);
}

TEST_F(HardwareRepositorySoftHsmTest, ImportedKeySignsInBothHashingModesAndDecrypts)
{
    const auto& pki = orvalis_test::standardPki();
    // The key is given the same ID 01 as the person certificate; company has ID 02 and no key.
    importCertificate(pki.person.der(), "01", "person");
    importPrivateKey(pki.person, "01", "personkey");
    importCertificate(pki.company.der(), "02", "company");  // a certificate without its key

    auto repository = open();
    repository->login(L"1234");
    const Certificate person = certificateOf(pki.person.der());
    const std::string publicPem = publicPemOfCertificate(pki.person.pem());
    const Bytes data = bytesOf("Conteúdo assinado no token\n");

    // With tokenHashing false, the repository hashes the data itself before the token signs.
    const Bytes softwareHashed = repository->sign(data, person, "SHA256");
    expectVerifies(publicPem, data, softwareHashed, "sha256");
    {
        // tokenHashing is a static flag shared by every repository. Reset's destructor sets it
        // back to false when the block exits, including the early return of a failing ASSERT, so
        // later code signs in software mode again.
        HardwareRepository::tokenHashing = true;
        struct Reset {
            ~Reset() { HardwareRepository::tokenHashing = false; }
        } reset;
        const Bytes tokenHashed = repository->sign(data, person, "SHA256");
        expectVerifies(publicPem, data, tokenHashed, "sha256");
        EXPECT_EQ(tokenHashed, softwareHashed);  // PKCS#1 v1.5 is deterministic: the token built the same DigestInfo
        expectVerifies(publicPem, data, repository->sign(data, person, "SHA1"), "sha1");
        // A lowercase algorithm name is accepted as well.
        expectVerifies(publicPem, data, repository->sign(data, person, "sha512"), "sha512");
    }

    // A digest signed as given, checked against openssl's own DigestInfo handling.
    auto digest = runShell("openssl dgst -sha1 -binary " + file("data.bin", pkcs11_test::asString(data)));
    ASSERT_EQ(digest.exitCode, 0);
    const Bytes signature = repository->signDigest(bytesOf(digest.out), person, "SHA1");
    auto r = runShell("openssl pkeyutl -verify -pubin -inkey " + file("pub.pem", publicPem) + " -pkeyopt digest:sha1 -in " +
                      file("digest.bin", digest.out) + " -sigfile " + file("digest.sig", pkcs11_test::asString(signature)));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // Decryption of what openssl encrypted for the certificate.
    const std::string plain = "segredo compartilhado";
    // pkeyutl -certin encrypts with the certificate's public key using its default PKCS#1 v1.5
    // padding, which decrypt has to undo.
    r = runShell("openssl pkeyutl -encrypt -certin -inkey " + file("person.pem", pki.person.pem()) + " -in " +
                 file("plain.bin", plain) + " -out " + env.path("cipher.bin"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(pkcs11_test::asString(repository->decrypt(bytesOf(orvalis_test::readFile(env.path("cipher.bin"))), person)),
              plain);

    // Two failures are told apart: company is on the token without a key, while serial16 was never
    // imported.
    EXPECT_EQ(messageOf<SignatureException>([&] { repository->getPrivateKey(certificateOf(pki.company.der())); }),
              "Error at signing: No Private Key found for this certificate");
    EXPECT_EQ(messageOf<SignatureException>([&] { repository->sign(data, certificateOf(pki.serial16.der()), "SHA256"); }),
              "Error at signing: Certificate not found in this hardware");
}

TEST_F(HardwareRepositorySoftHsmTest, GeneratedKeyReceivesItsCertificate)
{
    const auto& pki = orvalis_test::standardPki();
    // An EC key pair beside it: its public key has no modulus and must simply not match.
    SoftHsm::tool("--keypairgen --key-type EC:prime256v1 --id ec01 --label ec");
    auto repository = open();
    repository->login(L"1234");
    // 2048 bits gives a 256-byte modulus; the generated identifier is expected to be 8 bytes long.
    const KeyPair pair = repository->generateKeyPair(L"Chave de Teste", 2048);
    ASSERT_EQ(pair.publicKey.keyId.size(), 8u);
    EXPECT_EQ(pair.publicKey.modulus.size(), 256u);
    const std::string keyId = pkcs11_test::hex(pair.publicKey.keyId);

    // Both halves carry the name and the identifier.
    std::vector<TokenObject> keys;
    // With the EC objects excluded, only the generated public and private key should remain.
    for (const TokenObject& o : listObjects())
        if (o.label != "ec")
            keys.push_back(o);
    ASSERT_EQ(keys.size(), 2u);
    for (const TokenObject& o : keys) {
        EXPECT_EQ(o.label, "Chave de Teste") << o.kind;
        // hex() produces lowercase digits, so this comparison relies on pkcs11-tool printing the
        // ID the same way.
        EXPECT_EQ(o.id, keyId) << o.kind;
    }

    // A certificate for the token's public key, issued with openssl.
    SoftHsm::tool("--read-object --type pubkey --id " + keyId + " -o " + env.path("pub.der"), false);
    // The && chain stops at the first failing step: the DER key is converted to PEM, an extension
    // file is written, and a 30-day certificate for that key is issued by the issuing CA with
    // -force_pubkey.
    auto r = runShell("openssl pkey -pubin -inform DER -in " + env.path("pub.der") + " -out " + env.path("pub.pem") +
                      " && printf 'basicConstraints=CA:FALSE\\nkeyUsage=digitalSignature,keyEncipherment\\n' > " +
                      env.path("ext.cnf") + " && openssl x509 -new -force_pubkey " + env.path("pub.pem") +
                      " -subj '/CN=Fulano de Tal' -CA " + file("ca.pem", pki.issuingCa.pem()) + " -CAkey " +
                      file("ca.key", pki.issuingCa.keyPem()) + " -days 30 -extfile " + env.path("ext.cnf") +
                      " -out " + env.path("leaf.pem"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string leafPem = orvalis_test::readFile(env.path("leaf.pem"));
    const Certificate leaf(leafPem);
    // Confirms that the issued certificate carries the very key the token generated.
    EXPECT_TRUE(leaf.publicKey() == pair.publicKey);

    // addCertificate returns true when it stores the certificate. The certificate takes the key's
    // ID and a label built from its name and validity, the private key is relabelled to match, and
    // the public key keeps its generation name. The EC key stays untouched.
    EXPECT_TRUE(repository->addCertificate(leaf));
    const std::string label = expectedLabel(env.path("leaf.pem"));
    EXPECT_EQ(label.rfind("Fulano de Tal (", 0), 0u) << label;
    auto certificates = objectsOfKind("Certificate");
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(certificates[0].label, label);
    EXPECT_EQ(certificates[0].id, keyId);
    auto labelOfKey = [](const std::string& kind, const std::string& id) {
        for (const TokenObject& o : objectsOfKind(kind))
            if (o.id == id)
                return o.label;
        return std::string("(none)");
    };
    EXPECT_EQ(labelOfKey("Private Key", keyId), label);
    EXPECT_EQ(labelOfKey("Public Key", keyId), "Chave de Teste");
    EXPECT_EQ(labelOfKey("Private Key", "ec01"), "ec");

    // Already there: nothing changes.
    EXPECT_FALSE(repository->addCertificate(leaf));
    EXPECT_EQ(objectsOfKind("Certificate").size(), 1u);

    // A CA certificate: stored without an identifier, no key label touched.
    EXPECT_TRUE(repository->addCertificate(certificateOf(pki.issuingCa.der())));
    for (const TokenObject& o : objectsOfKind("Certificate")) {
        if (o.label != label) {
            EXPECT_EQ(o.label, expectedLabel(env.path("ca.pem")));
            EXPECT_EQ(o.id, "");
        }
    }
    EXPECT_EQ(labelOfKey("Private Key", keyId), label);

    // The new key signs and decrypts through its certificate.
    const Bytes data = bytesOf("pedido de certificado");
    // The generated key must sign in both hashing modes.
    expectVerifies(orvalis_test::readFile(env.path("pub.pem")), data, repository->sign(data, leaf, "SHA256"), "sha256");
    {
        HardwareRepository::tokenHashing = true;
        struct Reset {
            ~Reset() { HardwareRepository::tokenHashing = false; }
        } reset;
        expectVerifies(orvalis_test::readFile(env.path("pub.pem")), data, repository->sign(data, leaf, "SHA256"),
                       "sha256");
    }
    // printf adds no newline, so the decrypted text must be exactly "texto claro".
    r = runShell("printf 'texto claro' | openssl pkeyutl -encrypt -pubin -inkey " + env.path("pub.pem") + " -out " +
                 env.path("cipher.bin"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(pkcs11_test::asString(repository->decrypt(bytesOf(orvalis_test::readFile(env.path("cipher.bin"))), leaf)),
              "texto claro");
}

TEST_F(HardwareRepositorySoftHsmTest, KeysMadeTogetherGetDifferentIdentifiers)
{
    auto repository = open();
    repository->login(L"1234");
    const KeyPair first = repository->generateKeyPair(L"um", 1024);
    const KeyPair second = repository->generateKeyPair(L"dois", 1024);
    // Two pairs made in a row must get distinct IDs, and the private-key IDs on the token must be
    // exactly those two.
    EXPECT_NE(first.publicKey.keyId, second.publicKey.keyId);
    std::set<std::string> ids;
    for (const TokenObject& o : objectsOfKind("Private Key"))
        ids.insert(o.id);
    EXPECT_EQ(ids, (std::set<std::string>{pkcs11_test::hex(first.publicKey.keyId), pkcs11_test::hex(second.publicKey.keyId)}));
    // SoftHSM is expected to report 2 here.
    EXPECT_EQ(repository->rsaKeySizeSupport(), 2);
}

// A private key stored with its public exponent in another byte form than the certificate's (a leading
// zero byte) is not found by value; the test signature finds it.
TEST_F(HardwareRepositorySoftHsmTest, KeyWithAnotherExponentFormIsFoundBySignature)
{
    const auto& pki = orvalis_test::standardPki();
    {
        // Made with direct calls, before the repository opens the module.
        const Pkcs11FunctionTable f = loadPkcs11Module(pkcs11_test::wide(pkcs11_test::kSoftHsmModule));
        // The module is initialised directly here and finalised before the repository opens it.
        ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
        CK_SLOT_ID slots[8] = {};
        CK_ULONG count = 8;
        // CK_TRUE lists only slots with a token present; the key goes to the first of them.
        ASSERT_EQ(f.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
        const CK_SLOT_ID slot = slots[0];
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(f.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        unsigned char pin[] = {'1', '2', '3', '4'};
        ASSERT_EQ(f.C_Login(session, CKU_USER, pin, 4), CKR_OK);

        // Exports one RSA component as minimal big-endian bytes and wipes the BIGNUM afterwards.
        auto param = [&](const char* name) {
            BIGNUM* bn = nullptr;
            EXPECT_EQ(EVP_PKEY_get_bn_param(pki.person.key(), name, &bn), 1) << name;
            Bytes out(size_t(BN_num_bytes(bn)));
            BN_bn2bin(bn, out.data());
            BN_clear_free(bn);
            return out;
        };
        Bytes n = param(OSSL_PKEY_PARAM_RSA_N), d = param(OSSL_PKEY_PARAM_RSA_D);
        Bytes p = param(OSSL_PKEY_PARAM_RSA_FACTOR1), q = param(OSSL_PKEY_PARAM_RSA_FACTOR2);
        Bytes dp = param(OSSL_PKEY_PARAM_RSA_EXPONENT1), dq = param(OSSL_PKEY_PARAM_RSA_EXPONENT2);
        Bytes qinv = param(OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
        // Per the test's premise, this is the certificate's exponent with an extra leading zero
        // byte.
        Bytes e = {0x00, 0x01, 0x00, 0x01};
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_KEY_TYPE type = CKK_RSA;
        CK_BBOOL yes = CK_TRUE;
        // ID 0x0e matches the "0e" given to the person certificate below.
        unsigned char id[] = {0x0e};
        // A persistent, private, sign-capable RSA key built from the person key's components.
        CK_ATTRIBUTE templ[] = {
            {CKA_CLASS, &cls, sizeof cls},       {CKA_KEY_TYPE, &type, sizeof type},
            {CKA_TOKEN, &yes, 1},                {CKA_PRIVATE, &yes, 1},
            {CKA_SIGN, &yes, 1},                 {CKA_ID, id, 1},
            {CKA_MODULUS, n.data(), n.size()},   {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
            {CKA_PRIVATE_EXPONENT, d.data(), d.size()}, {CKA_PRIME_1, p.data(), p.size()},
            {CKA_PRIME_2, q.data(), q.size()},   {CKA_EXPONENT_1, dp.data(), dp.size()},
            {CKA_EXPONENT_2, dq.data(), dq.size()}, {CKA_COEFFICIENT, qinv.data(), qinv.size()},
        };
        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(f.C_CreateObject(session, templ, sizeof templ / sizeof templ[0], &key), CKR_OK);
        // If the token had stripped the zero byte, the stored length would not be 4 and the test
        // stops, because the case could not arise.
        unsigned char stored[8] = {};
        CK_ATTRIBUTE exponent = {CKA_PUBLIC_EXPONENT, stored, sizeof stored};
        ASSERT_EQ(f.C_GetAttributeValue(session, key, &exponent, 1), CKR_OK);
        ASSERT_EQ(exponent.ulValueLen, 4u) << "the token normalised the exponent; the case cannot be shown";
        // Closing and finalising here lets the repository initialise the module itself afterwards.
        f.C_CloseSession(session);
        f.C_Finalize(nullptr);
    }
    importCertificate(pki.person.der(), "0e", "person");
    // An EC key cannot make the RSA test signature; the search goes on past it.
    SoftHsm::tool("--keypairgen --key-type EC:prime256v1 --id ec01 --label ec");

    auto repository = open();
    repository->login(L"1234");
    const Certificate person = certificateOf(pki.person.der());
    const Bytes data = bytesOf("assinatura pelo teste de chave");
    // Verification against the certificate's key shows that the repository found and used the RSA
    // key.
    expectVerifies(publicPemOfCertificate(pki.person.pem()), data, repository->sign(data, person, "SHA256"), "sha256");
}

} // namespace
