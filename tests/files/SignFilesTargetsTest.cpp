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

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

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

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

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

    orvalis_test::ProcessResult run(const Json::Value& r)
    {
        const std::string input = host_test::frame(orvalis_test::compact(r));
        if (killAfterSeconds > 0)
            return orvalis_test::runProcess({"timeout", "--signal=KILL", std::to_string(killAfterSeconds), program,
                                             "chrome-extension://orvaliserextensionid/"},
                                            input);
        return host_test::runHost(program, {"chrome-extension://orvaliserextensionid/"}, input);
    }

    Json::Value ask(const Json::Value& r) { return orvalis_test::framedJson(run(r)); }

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
    int killAfterSeconds = 0;  // a host still running then is killed and answers nothing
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
    const std::string pendingKey = env.home() + "/pedido.pfxk";  // a certificate request's key pair
    writeFile(pendingKey, signature);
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
                                        settings + "/new.p7s", app + "/OrvaliserHost.log", pendingKey,
                                        env.home() + "/novo.pfxk"};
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
    killAfterSeconds = 10;  // the FIFO must never hold a request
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

// Whether an existing output is an earlier signature is read from its structure: a certificate bundle
// (a SignedData without signers) and a cut signature are kept; a streamed (BER) signature and one far
// larger than anything the host would read whole are replaced.
TEST_F(SignFilesTargetsTest, ExistingOutputsAreJudgedByTheirStructure)
{
    const std::string bundle = work + "/cadeia.p7b";
    const auto made = runShell("openssl crl2pkcs7 -nocrl -certfile '" + env.path("pki") + "/chain.pem' -outform DER -out '" +
                               bundle + "'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    writeFile(work + "/cortada.p7s", signature.substr(0, signature.size() - 1));
    writeFile(work + "/metade.p7s", signature.substr(0, signature.size() / 2));
    expectRefused({bundle, work + "/cortada.p7s", work + "/metade.p7s"});

    // A streamed attached signature: indefinite lengths, the content in 4096-byte OCTET STRING pieces.
    const std::string streamed = signer->detachedSignature(data, "-nodetach -stream");
    const std::string pieces("\xA0\x80\x24\x80", 4);
    const std::size_t at = streamed.find(pieces);
    ASSERT_NE(at, std::string::npos);
    writeFile(work + "/fluxo.p7s", streamed);
    // The same with one more piece of 5 GiB, left as a hole: nothing the host may read whole.
    const std::uint64_t huge = 5ull << 30;
    const std::string hugeHeader = std::string("\x04\x85\x01\x40\x00\x00\x00", 7);
    const std::string large = work + "/enorme.p7s";
    {
        std::ofstream out(large, std::ios::binary);
        out << streamed.substr(0, at + pieces.size()) << hugeHeader;
        out.seekp(std::streamoff(at + pieces.size() + hugeHeader.size() + huge));
        out << streamed.substr(at + pieces.size());
    }
    // A small twin of it (a piece of 5 bytes) reads as a CMS SignedData, so the large one is well formed.
    writeFile(work + "/gemea.p7s", streamed.substr(0, at + pieces.size()) + std::string("\x04\x05zeros", 7) +
                                       streamed.substr(at + pieces.size()));
    const auto parsed = runShell("openssl cms -cmsout -noout -inform DER -in '" + work + "/gemea.p7s'");
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;

    Json::Value items(Json::arrayValue);
    items.append(item(data, "detached", base64(signature), "", work + "/fluxo.p7s"));
    items.append(item(data, "attached", base64(signature), "", large));
    Json::Value expected(Json::objectValue);
    expected["result"].append(itemResult(work + "/fluxo.p7s", true, "OK"));
    expected["result"].append(itemResult(large, true, "OK"));
    const orvalis_test::ProcessResult judged = run(request(items));
    EXPECT_EQ(files_test::compact(orvalis_test::framedJson(judged)), files_test::compact(expected));
    EXPECT_LT(judged.maxResidentKiB, 256 * 1024) << "the 5 GiB output was judged in memory";
    EXPECT_EQ(readFile(work + "/fluxo.p7s"), signature);
    signer->expectAttachedVerifies(large, data);
}

// Outputs never go where other programs read settings or code (below the home folder in a hidden part,
// inside an XDG base folder), never take the place of a kept folder that does not exist yet or of a
// missing folder above one, and never replace a link at their name: each refused, nothing created or
// replaced. An ordinary folder of the user's, and a hidden folder outside the home folder, still take them.
TEST_F(SignFilesTargetsTest, OutputsNeverGoWhereOtherProgramsReadSettings)
{
    const std::string home = env.home();
    runShell("mkdir -p '" + home + "/.ssh' '" + home + "/Documents' '" + env.path("config") + "/autostart'");
    ASSERT_EQ(::symlink((home + "/.ssh").c_str(), (home + "/docs").c_str()), 0);
    const std::string earlier = work + "/anterior.p7s";
    writeFile(earlier, signature);
    ASSERT_EQ(::symlink(earlier.c_str(), (work + "/ligada.p7s").c_str()), 0);
    ASSERT_EQ(::symlink((work + "/nenhum.p7s").c_str(), (work + "/solta.p7s").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/stdout", (work + "/saida.p7s").c_str()), 0);
    // The key pieces' first folder moves to a place that does not exist yet.
    const std::string roaming = env.path("roaming");
    ASSERT_EQ(::setenv("AppData", (roaming + "/AppData").c_str(), 1), 0);

    expectRefused({home + "/.ssh/authorized_keys2", home + "/.bash_profile", home + "/docs/authorized_keys",
                   env.path("config") + "/autostart/x.desktop",
                   env.path("data") + "/x.p7s", env.path("cache") + "/x.p7s", env.path("state") + "/x.p7s",
                   roaming + "/AppData/Orvalis",
                   roaming + "/AppData", roaming, work + "/ligada.p7s", work + "/solta.p7s", work + "/saida.p7s"});
    EXPECT_EQ(readFile(earlier), signature);
    EXPECT_FALSE(pathExists(work + "/nenhum.p7s"));

    Json::Value items(Json::arrayValue);
    Json::Value expected(Json::objectValue);
    for (const std::string& out : {home + "/Documents/contrato.p7s", env.path(".build") + "/contrato.p7s"}) {
        runShell("mkdir -p '" + kplatform::folderOfPath(out) + "'");
        items.append(item(data, "detached", base64(signature), "", out));
        expected["result"].append(itemResult(out, true, "OK"));
    }
    EXPECT_EQ(files_test::compact(ask(request(items))), files_test::compact(expected));
    EXPECT_EQ(readFile(home + "/Documents/contrato.p7s"), signature);
}

// A folder on the output's path swapped for a link into the settings folder while outputs are written
// there: no output ever lands in the settings folder, whichever moment the swap comes.
TEST_F(SignFilesTargetsTest, FoldersSwappedDuringWritesNeverLeadIntoAKeptFolder)
{
    const std::string settings = kplatform::settingsFolder();
    runShell("mkdir -p '" + settings + "'");
    const std::string settingsFile = settings + "/victim";
    writeFile(settingsFile, signature);  // would be replaced by content: only its folder protects it
    struct stat before{};
    ASSERT_EQ(::stat(settingsFile.c_str(), &before), 0);
    const std::string x = work + "/x", y = work + "/y";
    ASSERT_EQ(::mkdir(x.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(settings.c_str(), y.c_str()), 0);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop) {
            if (::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    int written = 0;
    for (int round = 0; round < 20; ++round) {  // 300 writes: 14 detached and 1 attached per request
        Json::Value items(Json::arrayValue);
        for (int i = 0; i < 14; ++i)
            items.append(item(data, "detached", base64(signature), "", x + "/victim"));
        items.append(item(data, "attached", base64(signature), "", x + "/victim"));
        const Json::Value answer = ask(request(items));
        for (const Json::Value& result : answer["result"])
            written += result["status"].asBool() ? 1 : 0;
    }
    stop = true;
    swapper.join();

    struct stat after{};
    ASSERT_EQ(::stat(settingsFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(settingsFile), signature);
    EXPECT_EQ(runShell("ls -A '" + settings + "' | grep -c tmp").out, "0\n");
    EXPECT_GT(written, 0);
    EXPECT_GT(swaps.load(), 0);
}

// The host's own files, by any spelling, are read as content by no path of signFiles: each answers
// exactly as a file that does not exist, and nothing is written.
TEST_F(SignFilesTargetsTest, TheHostsOwnFilesAreNeverReadAsContent)
{
    using namespace kestro::signer::ext;
    const std::string vaultFolder = env.home() + "/.Orvalis";
    const std::string keptSignature = vaultFolder + "/assinatura.p7s";  // a signature, but among the host's files
    writeFile(keptSignature, signature);
    const std::string settingsSignature = kplatform::settingsFolder() + "/assinatura.p7s";
    runShell("mkdir -p '" + kplatform::settingsFolder() + "'");
    writeFile(settingsSignature, signature);
    ASSERT_EQ(::symlink(vaultPiecePaths()[0].c_str(), (work + "/peca.pdf").c_str()), 0);
    ASSERT_EQ(::symlink(keptSignature.c_str(), (work + "/assinatura-ligada.p7s").c_str()), 0);

    const std::string missing = work + "/ausente.bin";
    const std::string out = work + "/saida.p7s";
    const std::string pendingKey = env.home() + "/pedido.pfxk";
    writeFile(pendingKey, signature);
    const std::vector<std::string> keptFiles = {pendingKey, vaultPiecePaths()[0], vaultPiecePaths()[2], work + "/peca.pdf",
                                                vaultFilePath(), containerFile, program + ".ini",
                                                work + "/../home/.Orvalis/repo.jks", keptSignature,
                                                work + "/assinatura-ligada.p7s", settingsSignature};
    // The file to sign (attached: the whole action fails as for a missing file; with a source file:
    // "Source file não existe"), and the source file (detached and attached: it cannot be read).
    auto requests = [&](const std::string& file) {
        return std::vector<Json::Value>{
            request(files_test::list(item(file, "attached", base64(signature), "", out))),
            request(files_test::list(item(file, "detached", "", work + "/assinatura-fonte.p7s", out))),
            request(files_test::list(item(data, "detached", "", file, out))),
            request(files_test::list(item(data, "attached", "", file, out))),
        };
    };
    writeFile(work + "/assinatura-fonte.p7s", signature);
    std::vector<std::string> asMissing;
    for (const Json::Value& r : requests(missing))
        asMissing.push_back(files_test::compact(ask(r)));
    ASSERT_NE(asMissing[0].find("file_size"), std::string::npos) << asMissing[0];
    ASSERT_NE(asMissing[1].find("Source file não existe"), std::string::npos) << asMissing[1];
    ASSERT_NE(asMissing[2].find("Source file não pode ser lido"), std::string::npos) << asMissing[2];
    for (const std::string& kept : keptFiles) {
        const std::vector<Json::Value> keptRequests = requests(kept);
        for (std::size_t i = 0; i < keptRequests.size(); ++i)
            EXPECT_EQ(files_test::compact(ask(keptRequests[i])), replaced(asMissing[i], missing, kept)) << kept << " " << i;
        EXPECT_FALSE(pathExists(out)) << kept;
    }
    // The same requests with a file of the user's succeed.
    for (const Json::Value& r : requests(work + "/assinatura-fonte.p7s")) {
        Json::Value user = r;
        if (user["content"][0]["path"].asString() == work + "/assinatura-fonte.p7s")
            user["content"][0]["path"] = data;
        EXPECT_TRUE(ask(user)["result"][0]["status"].asBool()) << files_test::compact(user);
    }
    expectVaultListsItsEntry();
}

} // namespace
