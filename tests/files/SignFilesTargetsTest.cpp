// signFiles outputs named at the host's own files (vault, key pieces, key containers, settings, the
// program's folder), by any spelling, and at files that are not signatures: refused and left byte for
// byte; earlier signatures and new names are still written. Run through a copy of the built host.
#include "platform/Folders.h"
#include "platform/StandInHooks.h"
#include "signer/ArchiveRepository.h"
#include "signer/ext/OrvalisRepository.h"
#include "signer/ext/VaultStorage.h"
#include "tests/files/FilesSupport.h"
#include "tests/host/HostRun.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

namespace {

namespace si = kplatform::standin;
using files_test::base64;
using files_test::item;
using files_test::itemResult;
using files_test::request;
using orvalis_test::pathExists;
using orvalis_test::readFile;
using orvalis_test::runShell;
using orvalis_test::writeFile;

const char* const kOutputFailed = "Falha gravando arquivo de saída.";

// What is at a path: the link text for a link, the bytes for a file, "<absent>" when nothing is.
std::string stateOf(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "<absent>";
    if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        target.resize(std::size_t(::readlink(path.c_str(), &target[0], target.size())));
        return "<link> " + target;
    }
    if (S_ISDIR(st.st_mode))
        return "<folder>";
    return S_ISREG(st.st_mode) ? readFile(path) : "<special>";
}

class SignFilesTargetsTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        work = env.path("work");
        app = env.path("app");
        runShell("mkdir -p '" + work + "' '" + app + "'");
        program = app + "/OrvaliserHost";
        ASSERT_EQ(runShell("cp '" + std::string(ORVALIS_HOST_BIN) + "' '" + program + "'").exitCode, 0);
        writeFile(program + ".ini", "[CertLog]\nLogLevel=0\n");
        writeFile(app + "/libOrvaliserHostUI.so", "dialog library");
        writeFile(app + "/getmac", "#!/bin/sh\n");

        signer = std::make_unique<files_test::Signer>(env.path("pki"));
        data = work + "/contrato.pdf";
        writeFile(data, files_test::randomBytes(50000, 28));
        signature = signer->detachedSignature(data);

        // A vault with one entry, and a key container with the person's key.
        kestro::signer::ext::OrvalisRepository vault;
        std::istringstream in(orvalis_test::standardPki().person.pkcs12("p12", orvalis_test::P12Style::Modern, true));
        kestro::signer::ArchiveRepository archive(in, L"");
        archive.login(L"p12");
        vault.addPkcs12Entry(archive, L"senha da entrada", 1);
        si::SeedKey key;
        key.kind = si::KeyKind::CryptoApi;
        key.container = "titular";
        const std::string pkcs8 = orvalis_test::standardPki().person.keyDer();
        key.pkcs8.assign(pkcs8.begin(), pkcs8.end());
        si::seedKey(key);
        containerFile = si::keyFile(si::KeyKind::CryptoApi, "titular");
        ASSERT_TRUE(pathExists(containerFile));
    }

    Json::Value ask(const Json::Value& r)
    {
        return orvalis_test::framedJson(host_test::runHost(program, {"chrome-extension://orvaliserextensionid/"},
                                                           host_test::frame(orvalis_test::compact(r))));
    }

    // Each target named as the output of a detached item (one request) and of an attached item (one
    // request each): every one refused, nothing at any target changed.
    void expectRefused(const std::vector<std::string>& targets)
    {
        std::map<std::string, std::string> before;
        for (const std::string& t : targets)
            before[t] = stateOf(t);
        Json::Value items(Json::arrayValue);
        Json::Value expected(Json::objectValue);
        for (const std::string& t : targets) {
            items.append(item(data, "detached", base64(signature), "", t));
            expected["result"].append(itemResult(data, false, kOutputFailed));
        }
        EXPECT_EQ(files_test::compact(ask(request(items))), files_test::compact(expected));
        for (const std::string& t : targets) {
            EXPECT_EQ(files_test::compact(ask(request(files_test::list(item(data, "attached", base64(signature), "", t))))),
                      files_test::compact(orvalis_test::errorAnswer("14", "falha criando arquivo attached.")))
                << t;
        }
        for (const std::string& t : targets)
            EXPECT_EQ(stateOf(t), before[t]) << t;
    }

    // The vault still opens and lists its entry.
    void expectVaultListsItsEntry()
    {
        Json::Value list(Json::objectValue);
        list["action"] = "listCertificates";
        list["repository"] = "REPO";
        const Json::Value answer = ask(list);
        ASSERT_TRUE(answer["result"].isArray()) << files_test::compact(answer);
        EXPECT_EQ(answer["result"].size(), 1u) << files_test::compact(answer);
    }

    std::string work, app, program, data, signature, containerFile;
    std::unique_ptr<files_test::Signer> signer;
};

TEST_F(SignFilesTargetsTest, TheHostsOwnFilesAreNeverReplaced)
{
    using namespace kestro::signer::ext;
    const std::string vaultFolder = env.home() + "/.Orvalis";
    const std::string pieceFolder1 = kplatform::appDataFolder() + "/Orvalis";
    const std::string pieceFolder2 = env.home() + "/{71192FE0-B7F9-4B0D-762B-0FC432265431}";
    const std::string settings = kplatform::settingsFolder();
    runShell("mkdir -p '" + settings + "/registry' '" + vaultFolder + "/pending'");
    writeFile(settings + "/pkcs11-modules", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so\n");
    writeFile(settings + "/registry/HKEY_CURRENT_USER", "[Software\\Orvalis]\n\"Nome\"=\"valor\"\n");
    writeFile(vaultFolder + "/pending/empty", "");
    // An earlier signature inside a kept folder is refused too: the folder decides, not the content.
    const std::vector<std::string> planted = {vaultFolder + "/old.p7s", pieceFolder1 + "/old.p7s",
                                              si::rootFolder() + "/Crypto/old.p7s", settings + "/old.p7s",
                                              app + "/old.p7s"};
    for (const std::string& p : planted)
        writeFile(p, signature);

    std::vector<std::string> targets = {vaultFilePath(), vaultPiecePaths()[0], vaultPiecePaths()[3], containerFile,
                                        program + ".ini", program, app + "/libOrvaliserHostUI.so", app + "/getmac",
                                        settings + "/pkcs11-modules", settings + "/registry/HKEY_CURRENT_USER",
                                        vaultFolder + "/pending/empty", vaultFolder + "/new.p7s",
                                        pieceFolder2 + "/new.p7s", si::rootFolder() + "/SystemCertificates/new.p7s",
                                        settings + "/new.p7s", app + "/OrvaliserHost.log"};
    targets.insert(targets.end(), planted.begin(), planted.end());
    expectRefused(targets);
    expectVaultListsItsEntry();
    for (const std::string& folder : {vaultFolder, pieceFolder1, pieceFolder2, settings, app})
        EXPECT_EQ(runShell("ls -A '" + folder + "' | grep -c tmp").out, "0\n") << folder;
}

TEST_F(SignFilesTargetsTest, EverySpellingIntoAKeptFolderIsRefused)
{
    using namespace kestro::signer::ext;
    const std::string documents = env.home() + "/Documents";
    runShell("mkdir -p '" + documents + "'");
    // A link to the vault folder, links to the vault file (also through a second link), a dangling link
    // to a new name in the vault folder, ".." spellings.
    ASSERT_EQ(::symlink((env.home() + "/.Orvalis").c_str(), (documents + "/cofre").c_str()), 0);
    ASSERT_EQ(::symlink(vaultFilePath().c_str(), (work + "/assinatura.p7s").c_str()), 0);
    ASSERT_EQ(::symlink("assinatura.p7s", (work + "/outra.p7s").c_str()), 0);
    ASSERT_EQ(::symlink((env.home() + "/.Orvalis/nova.p7s").c_str(), (work + "/pendente.p7s").c_str()), 0);
    ASSERT_EQ(::symlink(containerFile.c_str(), (work + "/chave.p7s").c_str()), 0);
    expectRefused({documents + "/cofre/repo.jks", documents + "/cofre/nova.p7s", work + "/assinatura.p7s",
                   work + "/outra.p7s", work + "/pendente.p7s", work + "/chave.p7s",
                   work + "/../home/.Orvalis/repo.jks", work + "/../home/./Documents/../.Orvalis/nova.p7s",
                   work + "/../app/OrvaliserHost.ini", work + "/nada/../../app/nova.p7s"});
    EXPECT_FALSE(pathExists(env.home() + "/.Orvalis/nova.p7s"));
    expectVaultListsItsEntry();
}

TEST_F(SignFilesTargetsTest, OnlyEarlierSignaturesAndEmptyFilesAreReplaced)
{
    writeFile(work + "/notas.txt", "texto do usuário, que não é assinatura");
    writeFile(work + "/quase.p7s", signature + "x");   // a signature with a byte after it is none
    runShell("mkfifo '" + work + "/fifo' && mkdir '" + work + "/pasta'");
    expectRefused({work + "/notas.txt", work + "/quase.p7s", work + "/fifo", work + "/pasta"});

    // Earlier signatures (longer ones: attached over a larger file) are replaced; empty files too.
    const std::string larger = work + "/maior.bin";
    writeFile(larger, std::string(300000, 'M'));
    const std::string earlier = signer->detachedSignature(larger, "-nodetach");
    for (const char* name : {"/antiga.detached.p7s", "/antiga.attach.p7s"})
        writeFile(work + name, earlier);
    writeFile(work + "/vazia.p7s", "");
    Json::Value items(Json::arrayValue);
    items.append(item(data, "detached", base64(signature), "", work + "/antiga.detached.p7s"));
    items.append(item(data, "attached", base64(signature), "", work + "/antiga.attach.p7s"));
    items.append(item(data, "detached", base64(signature), "", work + "/vazia.p7s"));
    const Json::Value answer = ask(request(items));
    for (Json::Value::ArrayIndex i = 0; i < 3; ++i)
        EXPECT_TRUE(answer["result"][i]["status"].asBool()) << files_test::compact(answer);
    for (const char* name : {"/antiga.detached.p7s", "/vazia.p7s"}) {
        EXPECT_EQ(readFile(work + name), signature);
        const auto verified = runShell("openssl cms -verify -binary -inform DER -in '" + work + name + "' -content '" +
                                       data + "' -CAfile '" + env.path("pki") + "/root.pem' -purpose any -out /dev/null");
        EXPECT_EQ(verified.exitCode, 0) << name << ": " << verified.err;
    }
    signer->expectAttachedVerifies(work + "/antiga.attach.p7s", data);
}

} // namespace
