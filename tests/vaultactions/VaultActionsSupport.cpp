#include "tests/vaultactions/VaultActionsSupport.h"

#include "signer/ArchiveRepository.h"
#include "signer/OpenSslSetup.h"
#include "signer/ext/OrvalisRepository.h"
#include "signer/ext/VaultStorage.h"
#include "tests/vault/VaultTestUtil.h"

#include <json/reader.h>

#include <sstream>
#include <stdexcept>

namespace vault_actions_test {

using namespace signing_test;
namespace ext = kestro::signer::ext;
using vault_test::shellQuoted;

const char* const kCancelReply = R"({"result":{"pin":"","pressButton":"IDCANCEL"}})";

std::string pinReply(const std::string& pin)
{
    Json::Value result(Json::objectValue);
    result["pin"] = pin;
    result["pressButton"] = "IDOK";
    Json::Value reply(Json::objectValue);
    reply["result"] = result;
    return compact(reply);
}

std::string dialogErrorReply(const std::string& id, const std::string& message)
{
    return compact(errorAnswer(id, message));
}

Json::Value criteriaRequest(const std::string& action, const Json::Value& criteria)
{
    Json::Value request(Json::objectValue);
    request["action"] = action;
    if (!criteria.isNull())
        request["criteria"] = criteria;
    return request;
}

namespace {

// Reads a Java KeyStore's fields (big-endian) and remembers where each entry starts and ends.
class JksReader {
public:
    explicit JksReader(const std::string& bytes) : bytes(bytes) {}

    std::uint64_t number(int size)
    {
        need(static_cast<std::size_t>(size));
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at++]);
        return value;
    }
    std::string block(std::size_t size)
    {
        need(size);
        std::string out = bytes.substr(at, size);
        at += size;
        return out;
    }
    std::string utf() { return block(static_cast<std::size_t>(number(2))); }
    std::size_t position() const { return at; }

private:
    void need(std::size_t size) const
    {
        if (bytes.size() - at < size)
            throw std::runtime_error("key store cut short");
    }
    const std::string& bytes;
    std::size_t at = 0;
};

} // namespace

std::string VaultActionsTest::vaultFileBytes()
{
    const std::string path = ext::vaultFilePath();
    return orvalis_test::pathExists(path) ? orvalis_test::readFile(path) : std::string();
}

std::string VaultActionsTest::decryptedVaultFile()
{
    const std::string out = writeTemp("vault-plain.jks", "");
    const auto run = orvalis_test::runShell("openssl enc -d -aes-128-cbc -nopad -K " + ext::toHex(ext::vaultKeyBytes()) +
                                            " -iv " + ext::toHex(ext::vaultInitVector) + " -in " +
                                            shellQuoted(ext::vaultFilePath()) + " -out " + shellQuoted(out));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return out;
}

std::map<std::string, std::string> VaultActionsTest::vaultEntries()
{
    std::map<std::string, std::string> entries;
    const std::string bytes = orvalis_test::readFile(decryptedVaultFile());
    JksReader in(bytes);
    EXPECT_EQ(in.number(4), 0xFEEDFEEDu);
    EXPECT_EQ(in.number(4), 2u);
    const std::uint64_t count = in.number(4);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t start = in.position();
        const std::uint64_t tag = in.number(4);
        const std::string alias = in.utf();
        in.number(8);  // date
        if (tag == 1) {
            in.block(static_cast<std::size_t>(in.number(4)));
            const std::uint64_t chain = in.number(4);
            for (std::uint64_t c = 0; c < chain; ++c) {
                in.utf();
                in.block(static_cast<std::size_t>(in.number(4)));
            }
        } else {
            in.utf();
            in.block(static_cast<std::size_t>(in.number(4)));
        }
        entries[alias] = bytes.substr(start, in.position() - start);
    }
    return entries;
}

std::string VaultActionsTest::keytoolList()
{
    EXPECT_TRUE(orvalis_test::installed("keytool", "default-jdk-headless"));
    const auto list = vault_test::keytool("-list -v -storetype JKS -keystore " + shellQuoted(decryptedVaultFile()) +
                                          " -storepass " + shellQuoted(ext::vaultPassword()));
    EXPECT_EQ(list.exitCode, 0) << list.out;
    return list.out;
}

void VaultActionsTest::addVaultEntry(const orvalis_test::TestCert& certificate, const std::wstring& password,
                                     bool requireCompleteChain)
{
    kestro::signer::initOpenSslOnce();
    ext::OrvalisRepository vault;
    std::istringstream in(certificate.pkcs12("p12", orvalis_test::P12Style::Modern, true));
    kestro::signer::ArchiveRepository archive(in, L"");
    archive.login(L"p12");
    vault.addPkcs12Entry(archive, password, requireCompleteChain ? 1 : 0);
}

bool VaultActionsTest::entryOpensWith(const orvalis_test::TestCert& certificate, const std::wstring& password)
{
    kestro::signer::initOpenSslOnce();
    ext::OrvalisRepository vault;
    try {
        vault.extractEntry(kestro::signer::Certificate(certificate.pem()), password);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string VaultActionsTest::opensslPkcs12(const orvalis_test::TestCert& certificate, const std::string& password,
                                            bool withIssuers)
{
    const std::string out = writeTemp("openssl.p12", "");
    std::string line = "openssl pkcs12 -export -in " + shellQuoted(writeTemp("cert.pem", certificate.pem())) +
                       " -inkey " + shellQuoted(writeTemp("key.pem", certificate.keyPem())) + " -passout " +
                       shellQuoted("pass:" + password) + " -out " + shellQuoted(out);
    if (withIssuers)
        line += " -certfile " + shellQuoted(writeTemp("issuers.pem", certificate.chainPem(false)));
    const auto made = orvalis_test::runShell(line);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return out;
}

std::vector<std::string> VaultActionsTest::dialogCallNames()
{
    std::vector<std::string> names;
    for (const Json::Value& call : dialogCalls())
        names.push_back(call["call"].asString());
    return names;
}

std::vector<Json::Value> VaultActionsTest::getPinParams()
{
    std::vector<Json::Value> params;
    Json::CharReaderBuilder builder;
    for (const Json::Value& call : dialogCalls()) {
        if (call["call"].asString() != "executeCommand")
            continue;
        Json::Value request;
        std::string errors;
        std::istringstream in(call["request"].asString());
        EXPECT_TRUE(Json::parseFromStream(builder, in, &request, &errors)) << errors;
        params.push_back(request["messageParams"]["commandParams"]);
    }
    return params;
}

void VaultActionsTest::clearDialogRecord()
{
    orvalis_test::writeFile(env.path("dialog-record"), "");
}

bool VaultActionsTest::signsWithVaultEntry(const orvalis_test::TestCert& certificate, const std::string& password)
{
    Json::Value criteria(Json::objectValue);
    criteria["fingerprint"] = certificate.sha1Hex();
    const Json::Value answer =
        runHost(signRequest("REPO", "text", "attached", "SHA256", criteria, {{"conteúdo assinado", "1"}}),
                {pinReply(password)});
    if (!answer["result"].isArray())
        return false;
    const Verified verified = opensslVerify(unbase64(answer["result"][0]["value"].asString()));
    return verified.ok && verified.content == "conteúdo assinado";
}

} // namespace vault_actions_test
