// signFiles through the built host: every source of a signature, detached and attached outputs checked
// with openssl and NSS, downloads over loopback HTTPS, refused items and whole-action failures.
#include "platform/WinCrypt.h"
#include "tests/files/FilesSupport.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

using files_test::ask;
using files_test::base64;
using files_test::item;
using files_test::itemResult;
using files_test::list;
using files_test::request;
using orvalis_test::errorAnswer;
using orvalis_test::pathExists;
using orvalis_test::readFile;
using orvalis_test::runShell;
using orvalis_test::writeFile;

unsigned currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class SignFilesTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        work = env.path("work");
        runShell("mkdir -p '" + work + "'");
        signer = std::make_unique<files_test::Signer>(env.path("pki"));
        data = work + "/documento de identificação.pdf";
        writeFile(data, files_test::randomBytes(200000, 14));
        signature = signer->detachedSignature(data);
        sigFile = work + "/assinatura.p7s";
        writeFile(sigFile, signature);
    }

    std::string work, data, signature, sigFile;
    std::unique_ptr<files_test::Signer> signer;
};

TEST_F(SignFilesTest, SignaturesFromValueSourceFileAndMasterContent)
{
    Json::Value items(Json::arrayValue);
    items.append(item(data, "detached", base64(signature), "", work + "/value.detached"));
    items.append(item(data, "attached", base64(signature), "", work + "/value.attached"));
    items.append(item(data, "detached", "", sigFile, work + "/source.detached"));
    items.append(item(data, "attached", "", sigFile, work + "/source.attached"));
    items.append(item(data, "detached", base64(signature)));   // default output names
    items.append(item(data, "attached", base64(signature)));
    Json::Value expected(Json::arrayValue);
    for (const char* name : {"/value.detached", "/value.attached", "/source.detached", "/source.attached"})
        expected.append(itemResult(work + name, true, "OK"));
    expected.append(itemResult(data + ".detached.p7s", true, "OK"));
    expected.append(itemResult(data + ".attach.p7s", true, "OK"));
    EXPECT_EQ(files_test::compact(ask(request(items))["result"]), files_test::compact(expected));

    for (const std::string& detached : {work + "/value.detached", work + "/source.detached", data + ".detached.p7s"})
        EXPECT_EQ(readFile(detached), signature) << detached;
    for (const std::string& attached : {work + "/value.attached", work + "/source.attached", data + ".attach.p7s"})
        signer->expectAttachedVerifies(attached, data);

    // "masterContent" takes the place of every item's "value", which must still be there.
    Json::Value masterItems(Json::arrayValue);
    masterItems.append(item(data, "detached", "aWdub3JlZA==", "", work + "/master.detached"));
    masterItems.append(item(data, "attached", "aWdub3JlZA==", "", work + "/master.attached"));
    Json::Value masterRequest = request(masterItems);
    masterRequest["masterContent"] = base64(signature);
    masterRequest["masterType"] = "detached";
    masterRequest["masterApplayDigest"] = "false";
    const Json::Value answer = ask(masterRequest);
    EXPECT_TRUE(answer["result"][0]["status"].asBool()) << files_test::compact(answer);
    EXPECT_TRUE(answer["result"][1]["status"].asBool()) << files_test::compact(answer);
    EXPECT_EQ(readFile(work + "/master.detached"), signature);
    signer->expectAttachedVerifies(work + "/master.attached", data);
}

TEST_F(SignFilesTest, DownloadedSignatureOverHttps)
{
    net_test::LoopbackServer server(env.root());
    writeFile(server.filesFolder() + "/sig.p7s", signature);
    net_test::addToRootStore(orvalis_test::standardPki().root);
    writeFile(work + "/not-a-signature.txt", "plain text");

    // The download wins over "value" and "sourceFile".
    Json::Value items(Json::arrayValue);
    items.append(item(data, "detached", "", work + "/not-a-signature.txt", work + "/dl.detached"));
    items.append(item(data, "attached", "aGVsbG8=", "", work + "/dl.attached"));
    Json::Value r = request(items);
    r["urlDownloadp7s"] = server.url(net_test::LoopbackServer::Trusted, "/files/sig.p7s");
    const Json::Value answer = ask(r);
    EXPECT_TRUE(answer["result"][0]["status"].asBool()) << files_test::compact(answer);
    EXPECT_TRUE(answer["result"][1]["status"].asBool()) << files_test::compact(answer);
    EXPECT_EQ(readFile(work + "/dl.detached"), signature);
    signer->expectAttachedVerifies(work + "/dl.attached", data);

    const std::string port = std::to_string(server.port(net_test::LoopbackServer::Trusted));
    const std::string selfSigned = std::to_string(server.port(net_test::LoopbackServer::SelfSigned));
    struct Case {
        std::string url;
        Json::Value content;
        Json::Value expected;
    } cases[] = {
        {server.url(net_test::LoopbackServer::Trusted, "/files/missing.p7s"), items,
         errorAnswer("15", "localhost:(404) " + port + "/files/missing.p7s: Http Error")},
        {server.url(net_test::LoopbackServer::Trusted, "/status/300"), items, errorAnswer("15", "300: Http Error")},
        {server.url(net_test::LoopbackServer::SelfSigned, "/files/sig.p7s"), items,
         errorAnswer("15", "localhost:" + selfSigned + "/files/sig.p7s | (12045) : Http Error")},
        {"ftp://127.0.0.1/sig.p7s", items, errorAnswer("1", "Only http or https supported")},
        // The download comes before the check of the list.
        {server.url(net_test::LoopbackServer::Trusted, "/files/sig.p7s"), Json::Value(Json::arrayValue),
         errorAnswer("5", "Lista de conteúdo contida na mensagem não contém alementos.")},
    };
    for (const Case& c : cases) {
        Json::Value failing = request(c.content);
        failing["urlDownloadp7s"] = c.url;
        EXPECT_EQ(files_test::compact(ask(failing)), files_test::compact(c.expected)) << c.url;
    }
}

// The URL's bytes reach the server as they are: an accented name is not sent as its UTF-8 bytes read one
// character each (a decoy under that spelling would be served instead).
TEST_F(SignFilesTest, DownloadUrlKeepsItsBytes)
{
    net_test::LoopbackServer server(env.root());
    writeFile(server.filesFolder() + "/assinatura-ção.p7s", signature);
    const std::string decoy = work + "/decoy.txt";
    writeFile(decoy, "another document");
    writeFile(server.filesFolder() + "/assinatura-Ã§Ã£o.p7s", signer->detachedSignature(decoy));

    // The download wins over "value", which must still be there.
    Json::Value r = request(list(item(data, "detached", "aWdub3JlZA==", "", work + "/accented.detached")));
    r["urlDownloadp7s"] = server.url(net_test::LoopbackServer::Http, "/files/assinatura-ção.p7s");
    const Json::Value answer = ask(r);
    EXPECT_TRUE(answer["result"][0]["status"].asBool()) << files_test::compact(answer);
    EXPECT_EQ(readFile(work + "/accented.detached"), signature);

    // A failure names the path as it was asked for.
    r["urlDownloadp7s"] = server.url(net_test::LoopbackServer::Http, "/files/falta-ção.p7s");
    EXPECT_EQ(files_test::compact(ask(r)),
              files_test::compact(errorAnswer("15", "127.0.0.1:(404) " +
                                                        std::to_string(server.port(net_test::LoopbackServer::Http)) +
                                                        "/files/falta-ção.p7s: Http Error")));
}

// The attached content is the file's bytes: its type is data even when the detached signature named
// another. Kept, the other type made NSS read the content as an encoding of that type, and content that
// looks like a broken one (here an OCTET STRING header promising more than follows) failed to decode.
TEST_F(SignFilesTest, AttachedContentIsDataWhateverTypeTheSignatureNamed)
{
    const std::string file = work + "/looks-like-ber.bin";
    writeFile(file, std::string("\x04\x30\x28\x82\x00\x00\x00\x00\x00\x00", 10));
    // No signed attributes: they would repeat the content type.
    const std::string other = signer->detachedSignature(file, "-noattr -econtent_type 1.2.3.4");
    ASSERT_NE(runShell("openssl cms -cmsout -print -inform DER -in '" + file + ".openssl.p7s' | grep -c 1.2.3.4").out,
              "0\n");
    const Json::Value answer = ask(request(list(item(file, "attached", base64(other), "", work + "/other.p7s"))));
    EXPECT_TRUE(answer["result"][0]["status"].asBool()) << files_test::compact(answer);
    EXPECT_NE(runShell("openssl cms -cmsout -print -inform DER -in '" + work +
                       "/other.p7s' | grep -A1 encapContentInfo | grep -c pkcs7-data").out,
              "0\n");
    signer->expectAttachedVerifies(work + "/other.p7s", file);
}

TEST_F(SignFilesTest, ExistingLongerOutputsAreReplacedExactly)
{
    // Earlier signatures, longer than the new ones: attached over a file of 1 MiB.
    const std::string larger = work + "/larger.bin";
    writeFile(larger, std::string(1 << 20, 'J'));
    const std::string earlier = signer->detachedSignature(larger, "-nodetach");
    writeFile(work + "/old.detached", earlier);
    writeFile(work + "/old.attached", earlier);
    ::chmod((work + "/old.attached").c_str(), 0400);
    Json::Value items(Json::arrayValue);
    items.append(item(data, "detached", base64(signature), "", work + "/old.detached"));
    items.append(item(data, "attached", base64(signature), "", work + "/old.attached"));
    const Json::Value answer = ask(request(items));
    EXPECT_TRUE(answer["result"][1]["status"].asBool()) << files_test::compact(answer);
    EXPECT_EQ(readFile(work + "/old.detached"), signature);
    signer->expectAttachedVerifies(work + "/old.attached", data);
    const unsigned expectedMode = 0666 & ~currentUmask();
    EXPECT_EQ(orvalis_test::modeOf(work + "/old.detached"), expectedMode);
    EXPECT_EQ(orvalis_test::modeOf(work + "/old.attached"), expectedMode);
    // No temporary file is left beside the outputs.
    EXPECT_EQ(runShell("ls '" + work + "' | grep -c tmp").out, "0\n");
}

// Names up to the file-name limit work: the temporary file beside the output has a short name of its own.
TEST_F(SignFilesTest, LongestOutputNamesAreWritten)
{
    for (std::size_t length : {250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string detached = work + "/" + std::string(length - 4, 'd') + ".p7s";
        const std::string attached = work + "/" + std::string(length - 4, 'a') + ".p7s";
        Json::Value items(Json::arrayValue);
        items.append(item(data, "detached", base64(signature), "", detached));
        items.append(item(data, "attached", base64(signature), "", attached));
        Json::Value expected(Json::arrayValue);
        expected.append(itemResult(detached, true, "OK"));
        expected.append(itemResult(attached, true, "OK"));
        EXPECT_EQ(files_test::compact(ask(request(items))["result"]), files_test::compact(expected));
        EXPECT_EQ(readFile(detached), signature);
        // The checker writes files named after its input: a copy under a short name.
        ASSERT_EQ(runShell("cp '" + attached + "' '" + work + "/short.p7s'").exitCode, 0);
        signer->expectAttachedVerifies(work + "/short.p7s", data);
        // One byte more is no legal name, and nothing is left behind.
        Json::Value tooLong(Json::arrayValue);
        tooLong.append(item(data, "detached", base64(signature), "", work + "/" + std::string(256, 'x')));
        EXPECT_EQ(files_test::compact(ask(request(tooLong))["result"][0]),
                  files_test::compact(itemResult(data, false, "Falha gravando arquivo de saída.")));
    }
    EXPECT_EQ(runShell("ls -A '" + work + "' | grep -c tmp").out, "0\n");
}

TEST_F(SignFilesTest, RefusedItemsGetFailureObjects)
{
    writeFile(work + "/notes.txt", "arbitrary content that is no signature");
    runShell("mkfifo '" + work + "/fifo'");
    const std::string trailing = base64(signature + "extra");
    // A SignedData without signers (a certificate bundle) is no signature, as value or as source file.
    const std::string bundle = work + "/cadeia.p7b";
    const auto made = runShell("openssl crl2pkcs7 -nocrl -certfile '" + signer->folder + "/chain.pem' -outform DER -out '" +
                               bundle + "'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string nul(1, '\0');
    struct Case {
        Json::Value item;
        std::string message;
        std::string output;  // must not exist afterwards
    } cases[] = {
        {item(data, "detached", ""), "Value ou source file não podem ser vazios", ""},
        {item(work + "/missing.pdf", "detached", "", sigFile, work + "/r1"), "Source file não existe", work + "/r1"},
        {item(data, "detached", "aGVsbG8=", "", work + "/r2"), "Assinatura inválida.", work + "/r2"},
        {item(data, "attached", "aGVsbG8=", "", work + "/r3"), "Assinatura inválida.", work + "/r3"},
        {item(data, "detached", trailing, "", work + "/r4"), "Assinatura inválida.", work + "/r4"},
        {item(data, "attached", trailing, "", work + "/r5"), "Assinatura inválida.", work + "/r5"},
        {item(data, "detached", "", work + "/notes.txt", work + "/r6"), "Assinatura inválida.", work + "/r6"},
        {item(data, "detached", "", work, work + "/r7"), "Source file não pode ser lido", work + "/r7"},
        {item(data, "attached", "", work + "/fifo", work + "/r8"), "Source file não pode ser lido", work + "/r8"},
        {item(data, "Detached", base64(signature), "", work + "/r9"), "Tipo inválido.", work + "/r9"},
        {item(data, "", base64(signature), "", work + "/r10"), "Tipo inválido.", work + "/r10"},
        {item(data, "detached", base64(signature), "", work + "/no-folder/r11"), "Falha gravando arquivo de saída.",
         work + "/no-folder/r11"},
        {item(data, "detached", base64(readFile(bundle))), "Assinatura inválida.", data + ".detached.p7s"},
        {item(data, "attached", base64(readFile(bundle))), "Assinatura inválida.", data + ".attach.p7s"},
        {item(data, "detached", "", bundle, work + "/r12"), "Assinatura inválida.", work + "/r12"},
        // A path holding a NUL names no file; a path the system cannot look up does not exist.
        {item(data, "detached", base64(signature), "", work + "/r13.p7s" + nul + ".txt"), "Falha gravando arquivo de saída.",
         work + "/r13.p7s"},
        {item(data + nul + ".txt", "detached", "", sigFile, work + "/r14"), "Source file não existe", work + "/r14"},
        {item(data, "detached", "", sigFile + nul, work + "/r15"), "Source file não pode ser lido", work + "/r15"},
        {item(work + "/" + std::string(300, 'p') + "/x.pdf", "detached", "", sigFile, work + "/r16"),
         "Source file não existe", work + "/r16"},
    };
    Json::Value items(Json::arrayValue);
    Json::Value expected(Json::arrayValue);
    for (const Case& c : cases) {
        items.append(c.item);
        expected.append(itemResult(c.item["path"].asString(), false, c.message));
    }
    items.append(item(data, "detached", base64(signature), "", work + "/after"));  // the loop goes on
    expected.append(itemResult(work + "/after", true, "OK"));
    // The FIFO is never opened as a source file: its waiting writer stays waiting.
    const files_test::WaitingFifoWriter writer(work + "/fifo");
    const Json::Value answer = ask(request(items), 10);
    EXPECT_FALSE(writer.letGo());
    EXPECT_EQ(files_test::compact(answer["result"]), files_test::compact(expected)) << files_test::compact(answer);
    for (const Case& c : cases) {
        if (!c.output.empty()) {
            EXPECT_FALSE(pathExists(c.output)) << c.output;
        }
    }
}

TEST_F(SignFilesTest, WholeActionFailures)
{
    Json::Value missingContent(Json::objectValue);
    missingContent["action"] = "signFiles";
    Json::Value number(Json::arrayValue);
    number.append(7);
    struct Case {
        Json::Value request;
        std::string id;
        std::string message;   // the message's beginning; empty: any
    } cases[] = {
        {request(Json::Value(Json::arrayValue)), "5", "Lista de conteúdo contida na mensagem não contém alementos."},
        {missingContent, "5", "Lista de conteúdo contida na mensagem não contém alementos."},
        {request(list(item(data, "attached", base64(signature), "", work + "/no-folder/out"))), "14",
         "falha criando arquivo attached."},
        {request(list(item(data, "attached", "====", "", work + "/empty"))), "1", "Assinatura inexistente."},
        // No size to read: a missing file, a folder.
        {request(list(item(work + "/missing.pdf", "attached", base64(signature)))), "1", "boost::filesystem::file_size"},
        {request(list(item(work, "attached", base64(signature)))), "1", "boost::filesystem::file_size"},
        {request(number), "1", "in Json::Value::resolveReference("},
    };
    for (const Case& c : cases) {
        const Json::Value answer = ask(c.request);
        EXPECT_EQ(answer["error"]["id"].asString(), c.id) << files_test::compact(answer);
        if (!c.message.empty()) {
            EXPECT_EQ(answer["error"]["message"].asString().substr(0, c.message.size()), c.message)
                << files_test::compact(answer);
        }
    }
}

TEST_F(SignFilesTest, AttachedFilesStayBelowOneGibibyte)
{
    const std::uint64_t gib = 1073741824;
    const std::string full = work + "/full.bin";
    const std::string almost = work + "/almost.bin";
    // Sparse files: no disk space for the content itself.
    writeFile(full, "");
    writeFile(almost, "");
    ASSERT_EQ(::truncate(full.c_str(), off_t(gib)), 0);
    ASSERT_EQ(::truncate(almost.c_str(), off_t(gib - 1)), 0);
    Json::Value items(Json::arrayValue);
    items.append(item(full, "attached", base64(signature), "", work + "/full.p7s"));
    items.append(item(almost, "attached", base64(signature), "", work + "/almost.p7s"));
    items.append(item(full, "detached", base64(signature), "", work + "/full.detached"));
    items.append(item(data, "attached", base64(signature), "", work + "/small.p7s"));
    Json::Value expected(Json::arrayValue);
    expected.append(itemResult(full, false, "Arquivos maiores que 1GB somente em mode detached."));
    expected.append(itemResult(work + "/almost.p7s", true, "OK"));
    expected.append(itemResult(work + "/full.detached", true, "OK"));
    expected.append(itemResult(work + "/small.p7s", true, "OK"));
    EXPECT_EQ(files_test::compact(ask(request(items))["result"]), files_test::compact(expected));

    // The large output holds the whole content: its size is the small output's overhead plus the
    // content, give or take the longer length fields; and it ends with the same signer information.
    struct stat big{}, small{};
    ASSERT_EQ(::stat((work + "/almost.p7s").c_str(), &big), 0);
    ASSERT_EQ(::stat((work + "/small.p7s").c_str(), &small), 0);
    const std::int64_t overhead = std::int64_t(small.st_size) - 200000;
    const std::int64_t grown = std::int64_t(big.st_size) - std::int64_t(gib - 1) - overhead;
    EXPECT_GE(grown, 0);
    EXPECT_LE(grown, 8);
    std::ifstream in(work + "/almost.p7s", std::ios::binary);
    in.seekg(-512, std::ios::end);
    std::string end(512, '\0');
    in.read(&end[0], 512);
    EXPECT_EQ(end, readFile(work + "/small.p7s").substr(std::size_t(small.st_size) - 512));
    ::unlink((work + "/almost.p7s").c_str());
}

// An attached output holds the content's bytes: it gets no group or other bit that the content lacks.
// A detached output (a signature only) keeps the ordinary mode.
TEST_F(SignFilesTest, AttachedOutputsAreNoMoreReadableThanTheirContent)
{
    const unsigned ordinary = 0666 & ~currentUmask();
    const struct {
        unsigned content, attached;
    } cases[] = {{0600, ordinary & 0600}, {0640, ordinary & 0640}, {0604, ordinary & 0604}, {0644, ordinary & 0644},
                 {0666, ordinary}, {0400, ordinary & 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_EQ(::chmod(data.c_str(), c.content), 0);
        const std::string attached = work + "/mode-" + std::to_string(c.content) + ".p7s";
        const std::string detached = work + "/mode-" + std::to_string(c.content) + ".detached";
        Json::Value items(Json::arrayValue);
        items.append(item(data, "attached", base64(signature), "", attached));
        items.append(item(data, "detached", base64(signature), "", detached));
        const Json::Value answer = ask(request(items));
        EXPECT_TRUE(answer["result"][0]["status"].asBool()) << files_test::compact(answer);
        EXPECT_EQ(orvalis_test::modeOf(attached), c.attached);
        EXPECT_EQ(orvalis_test::modeOf(detached), ordinary);
    }
    ASSERT_EQ(::chmod(data.c_str(), 0644), 0);
    signer->expectAttachedVerifies(work + "/mode-" + std::to_string(0600) + ".p7s", data);
}

// Output paths the system could never take are refused at once with the outputs' refusal, however many
// parts they have; the longest path it takes is written.
TEST_F(SignFilesTest, OutputPathsPastTheSystemLimitsAreRefused)
{
    std::string deep = work;
    for (int i = 0; i < 20000; ++i)
        deep += "/a";
    deep += "/deep.p7s";
    const std::string longPart = work + "/" + std::string(256, 'n') + "/../long.p7s";
    std::string prefix = work + "/";
    while (prefix.size() + 2 <= 4090)
        prefix += "./";
    if (prefix.size() < 4090)
        prefix += "/";
    const std::string under = prefix + "u.p7s";     // 4095 bytes
    const std::string atLimit = prefix + "at.p7s";  // 4096 bytes
    ASSERT_EQ(under.size(), 4095u);
    ASSERT_EQ(atLimit.size(), 4096u);
    Json::Value refusedDetached(Json::objectValue);
    refusedDetached["result"].append(itemResult(data, false, "Falha gravando arquivo de saída."));
    for (const std::string& refused : {deep, longPart, atLimit}) {
        EXPECT_EQ(files_test::compact(ask(request(list(item(data, "detached", base64(signature), "", refused))))),
                  files_test::compact(refusedDetached))
            << refused.size();
        EXPECT_EQ(files_test::compact(ask(request(list(item(data, "attached", base64(signature), "", refused))))),
                  files_test::compact(errorAnswer("14", "falha criando arquivo attached.")))
            << refused.size();
    }
    const Json::Value answer = ask(request(list(item(data, "detached", base64(signature), "", under))));
    EXPECT_TRUE(answer["result"][0]["status"].asBool()) << files_test::compact(answer);
    EXPECT_EQ(readFile(work + "/u.p7s"), signature);
    EXPECT_FALSE(pathExists(work + "/deep.p7s"));
    EXPECT_FALSE(pathExists(work + "/long.p7s"));
}

} // namespace
