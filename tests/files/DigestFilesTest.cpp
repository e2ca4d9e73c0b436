// digestFiles through the built host, compared with `openssl dgst -binary | base64`.
#include "platform/Folders.h"
#include "platform/StandInHooks.h"
#include "signer/ext/VaultStorage.h"
#include "tests/files/FilesSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

namespace {

using files_test::ask;
using orvalis_test::runShell;

// Builds a digestFiles request. An empty hash leaves out the "hash" member entirely, so the
// empty-name case in RequestErrors is really a request with no digest name.
Json::Value digestRequest(const std::vector<std::string>& files, const std::string& hash)
{
    Json::Value r(Json::objectValue);
    r["action"] = "digestFiles";
    if (!hash.empty())
        r["hash"] = hash;
    // "files" is always an array, even for an empty list, so digestRequest({}, ...) sends an empty
    // array rather than no member.
    r["files"] = Json::Value(Json::arrayValue);
    for (const std::string& f : files)
        r["files"].append(f);
    return r;
}

std::string opensslDigest(const std::string& algorithm, const std::string& file)
{
    // Each path is pasted inside single quotes, so paths used here must not contain a single
    // quote. The -w0 option keeps the base64 text unwrapped.
    const auto result = runShell("openssl dgst -" + algorithm + " -binary '" + file + "' | base64 -w0");
    // This is a non-fatal check, so the output is still returned and the comparison that follows
    // fails visibly.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

class DigestFilesTest : public orvalis_test::TempEnvTest {
protected:
    // If openssl is missing, the fatal failure in SetUp makes gtest skip the test body.
    void SetUp() override { files_test::requireTool("openssl", "openssl"); }
};

TEST_F(DigestFilesTest, MatchesOpensslAtBlockBoundaries)
{
    // The fixed seed gives the same file contents on every run.
    std::mt19937 random(108);
    std::vector<std::string> files;
    // The sizes are an empty file, files one byte below, at and above 1048576 (2^20), and 5 ×
    // 1048576 + 3 = 5242883 bytes.
    for (std::size_t size : {std::size_t(0), std::size_t(1048575), std::size_t(1048576), std::size_t(1048577),
                             std::size_t(5 * 1048576 + 3)}) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = char(random());
        files.push_back(env.path("file-" + std::to_string(size)));
        orvalis_test::writeFile(files.back(), bytes);
    }
    // Each pair holds the name sent to the host and the matching openssl algorithm. The spellings
    // with and without a hyphen must both be accepted and give the same digest.
    for (const auto& names : {std::pair<std::string, std::string>{"SHA1", "sha1"}, {"SHA-1", "sha1"},
                              {"SHA256", "sha256"}, {"SHA-256", "sha256"}}) {
        const Json::Value answer = ask(digestRequest(files, names.first));
        // This assertion is fatal, so the indexed loop below never reads past the end of the
        // result.
        ASSERT_EQ(answer["result"].size(), files.size()) << files_test::compact(answer);
        for (Json::Value::ArrayIndex i = 0; i < files.size(); ++i) {
            // Results must come back in request order, each one echoing its path.
            EXPECT_EQ(answer["result"][i]["file"].asString(), files[i]);
            EXPECT_EQ(answer["result"][i]["hash"].asString(), opensslDigest(names.second, files[i]))
                << names.first << " " << files[i];
        }
    }
}

TEST_F(DigestFilesTest, OnlyRegularFilesAreRead)
{
    const std::string file = env.path("present.txt");
    orvalis_test::writeFile(file, "abc");
    const std::string fifo = env.path("pipe");
    runShell("mkfifo '" + fifo + "'");
    const std::string folder = env.path("folder");
    runShell("mkdir '" + folder + "'");
    const std::string missing = env.path("missing.txt");
    // The FIFO is never opened: its waiting writer stays waiting (and the request is never held by it).
    // A path holding a NUL names no file, though the part before the NUL does.
    const files_test::WaitingFifoWriter writer(fifo);
    // The 10-second limit kills the host with SIGKILL if it hangs, for example by blocking while
    // opening the FIFO.
    const Json::Value answer = ask(
        digestRequest({missing, folder, fifo, "/dev/null", file + std::string(1, '\0') + ".txt", file}, "SHA-256"), 10);
    // Missing and NUL-holding paths answer with an empty "file". The folder, the FIFO and
    // /dev/null echo their path. All five get "not exist", and only the regular file is digested.
    const std::string expected = "[{\"file\":\"\",\"hash\":\"not exist\"},{\"file\":\"" + folder +
                                 "\",\"hash\":\"not exist\"},{\"file\":\"" + fifo +
                                 "\",\"hash\":\"not exist\"},{\"file\":\"/dev/null\",\"hash\":\"not exist\"},"
                                 "{\"file\":\"\",\"hash\":\"not exist\"},"
                                 "{\"file\":\"" + file + "\",\"hash\":\"" + opensslDigest("sha256", file) + "\"}]";
    EXPECT_EQ(files_test::compact(answer["result"]), expected);
    // letGo returns false only if the writer's open never returned, which shows that the host
    // never opened the FIFO for reading.
    EXPECT_FALSE(writer.letGo());
}

// The host's own files (key pieces, the vault, stores, settings, the program, a certificate request's
// pending key pair) are digested by no
// spelling: each answers exactly as a file that does not exist.
TEST_F(DigestFilesTest, TheHostsOwnFilesAnswerAsMissing)
{
    using kestro::signer::ext::vaultPiecePaths;
    // Each piece is created together with its folder, so every piece exists as a regular file with
    // content.
    const std::vector<std::string> pieces = vaultPiecePaths();
    for (const std::string& piece : pieces) {
        runShell("mkdir -p '" + kplatform::folderOfPath(piece) + "'");
        orvalis_test::writeFile(piece, "123456789");
    }
    const std::string vaultFile = env.home() + "/.Orvalis/repo.jks";
    runShell("mkdir -p '" + env.home() + "/.Orvalis' '" + kplatform::settingsFolder() + "' '" +
             kplatform::standin::rootFolder() + "/SystemCertificates/MY'");
    orvalis_test::writeFile(vaultFile, "vault");
    orvalis_test::writeFile(kplatform::settingsFolder() + "/pkcs11-modules", "");
    orvalis_test::writeFile(kplatform::standin::rootFolder() + "/SystemCertificates/MY/00000001.der", "der");
    const std::string user = env.path("user");
    runShell("mkdir -p '" + user + "'");
    // The symlinks give further spellings: a link straight to a piece, and a link to the .Orvalis
    // folder through which repo.jks is reached.
    ASSERT_EQ(::symlink(pieces[0].c_str(), (user + "/piece-link").c_str()), 0);
    ASSERT_EQ(::symlink((env.home() + "/.Orvalis").c_str(), (user + "/vault-link").c_str()), 0);
    const std::string document = user + "/document.txt";
    orvalis_test::writeFile(document, "abc");
    const std::string pendingKey = env.home() + "/pedido.pfxk";  // a certificate request's key pair
    orvalis_test::writeFile(pendingKey, "encrypted key");

    // kept lists every spelling that must answer as missing. The "../home" paths reach the real
    // files only when env.home() is the "home" folder beside "user".
    std::vector<std::string> kept = pieces;
    for (const std::string& p : {vaultFile, user + "/piece-link", user + "/vault-link/repo.jks",
                                 user + "/../home/.Orvalis/repo.jks", env.home() + "/.Orvalis",
                                 kplatform::settingsFolder() + "/pkcs11-modules",
                                 kplatform::standin::rootFolder() + "/SystemCertificates/MY/00000001.der",
                                 std::string(ORVALIS_HOST_BIN), pendingKey, user + "/../home/pedido.pfxk"})
        kept.push_back(p);
    // The ordinary document goes last as a control, showing that the blank answers are not a
    // general failure to read files.
    std::vector<std::string> files = kept;
    files.push_back(document);
    const Json::Value answer = ask(digestRequest(files, "SHA-256"));
    ASSERT_EQ(answer["result"].size(), files.size()) << files_test::compact(answer);
    for (Json::Value::ArrayIndex i = 0; i < kept.size(); ++i)
        EXPECT_EQ(files_test::compact(answer["result"][i]), R"({"file":"","hash":"not exist"})") << kept[i];
    EXPECT_EQ(answer["result"][Json::Value::ArrayIndex(kept.size())]["hash"].asString(),
              opensslDigest("sha256", document));
}

TEST_F(DigestFilesTest, RequestErrors)
{
    const std::string file = env.path("present.txt");
    orvalis_test::writeFile(file, "abc");
    // noFiles has no "files" member at all, while notArray gives it as a plain string.
    Json::Value noFiles(Json::objectValue);
    noFiles["action"] = "digestFiles";
    noFiles["hash"] = "SHA1";
    Json::Value notArray = noFiles;
    notArray["files"] = file;
    // An entry that is no text fails the request where it is met: before the digest name is looked at
    // when it comes first, after it otherwise (also when many files are digested side by side).
    Json::Value objectFirst = digestRequest({}, "MD5");
    objectFirst["files"].append(Json::Value(Json::objectValue));
    objectFirst["files"].append(file);
    // The bad entry comes after 300 valid ones. With MD5 the algorithm error wins, while with
    // SHA-256 the type error of the last entry is reported.
    Json::Value objectLater = digestRequest(std::vector<std::string>(300, file), "MD5");
    objectLater["files"].append(Json::Value(Json::objectValue));
    Json::Value objectLaterKnown = objectLater;
    objectLaterKnown["hash"] = "SHA-256";
    // The type error shares id 5 with the malformed-list answers, while unknown digest names get
    // id 9.
    const std::string notText = R"({"error":{"id":"5","message":"Type is not convertible to string"}})";
    struct Case {
        Json::Value request;
        std::string answer;
    } cases[] = {
        {digestRequest({}, "SHA1"),
         R"({"error":{"id":"5","message":"Lista de conteúdo contida na mensagem mal formatado."}})"},
        {noFiles, R"({"error":{"id":"5","message":"Lista de conteúdo contida na mensagem mal formatado."}})"},
        {notArray, R"({"error":{"id":"5","message":"Lista de conteúdo contida na mensagem mal formatado."}})"},
        {digestRequest({file}, "MD5"), R"({"error":{"id":"9","message":"Algorithm invalid"}})"},
        {digestRequest({file}, ""), R"({"error":{"id":"9","message":"Algorithm invalid"}})"},
        {digestRequest({file}, "sha256"), R"({"error":{"id":"9","message":"Algorithm invalid"}})"},
        {objectFirst, notText},
        {objectLater, R"({"error":{"id":"9","message":"Algorithm invalid"}})"},
        {objectLaterKnown, notText},
    };
    // Answers are compared in compact form, and the request is printed when they differ.
    for (const Case& c : cases)
        EXPECT_EQ(files_test::compact(ask(c.request)), c.answer) << files_test::compact(c.request);
}

} // namespace
