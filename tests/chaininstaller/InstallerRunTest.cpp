// The built KestroCha with its scripted window against the loopback HTTPS server: what it records,
// what it adds to the stores, and what it refuses.
#include "host/base/JsonWrapper.h"
#include "tests/chaininstaller/ChainTestSupport.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <sstream>
#include <utility>
#include <vector>

namespace {

using chain_test::Chain;
using orvalis_test::CertSpec;
using orvalis_test::TestCert;
using Pairs = std::vector<std::pair<int, std::string>>;

const std::string kFailed = "Não foi possível efetuar instalação de cadeias. Erro: ";
const std::string kDone = "Instalação de cadeias concluída com sucesso.";
const std::string kFolder = "/PelvaFiles/certificados/";

class InstallerRunTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<net_test::LoopbackServer>(env.root());
        net_test::addToRootStore(net_test::serverCerts().trusted.issuers().back());
        useServer("localhost:" + std::to_string(server->port(net_test::LoopbackServer::Trusted)));
    }

    void useServer(const std::string& server)
    {
        orvalis_test::runShell("mkdir -p '" + env.path("config/Orvaliser") + "'");
        orvalis_test::writeFile(env.path("config/Orvaliser/chain-installer"), "server=" + server + "\n");
    }

    void serve(const std::string& name, const std::string& bytes)
    {
        orvalis_test::writeFile(server->filesFolder() + "/" + name, bytes);
    }

    // Runs KestroCha with one button press per run; answers the record's entries.
    std::vector<Json::Value> run(int presses = 1)
    {
        std::string script;
        for (int i = 0; i < presses; ++i)
            script += "{\"dialog\":\"installer\",\"button\":\"ok\"}\n";
        script += "{\"dialog\":\"installer\",\"button\":\"close\"}\n";
        orvalis_test::writeFile(env.path("script"), script);
        const std::string record = env.path("record");
        orvalis_test::writeFile(record, "");
        const auto result = orvalis_test::runProcess({ORVALIS_KESTROCHA_BIN}, "",
                                                     {{"ORVALIS_DIALOG_SCRIPT", env.path("script")},
                                                      {"ORVALIS_DIALOG_RECORD", record}});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<Json::Value> entries;
        std::istringstream lines(orvalis_test::readFile(record));
        for (std::string line; std::getline(lines, line);)
            entries.push_back(OrvalisLibrary::JsonWrapper().parse(line));
        EXPECT_EQ(orvalis_test::readFile(env.path("script")), "") << "every script line is taken";
        return entries;
    }

    static Pairs pairsOf(const Json::Value& entry)
    {
        Pairs pairs;
        for (const Json::Value& update : entry["updates"])
            pairs.emplace_back(update["progress"].asInt(), update["status"].asString());
        return pairs;
    }

    // One press and its pairs.
    Pairs runOnce()
    {
        const auto entries = run();
        EXPECT_EQ(entries.size(), 2u);
        return entries.empty() ? Pairs() : pairsOf(entries[0]);
    }

    static Pairs start() { return {{5, "Baixando arquivo de configuração..."}, {10, "Lendo arquivo de configuração..."}}; }

    static void addFile(Pairs& pairs, const std::string& file, const char* middle)
    {
        pairs.emplace_back(10, "Verificando cadeia em: " + file + "...");
        if (middle)
            pairs.emplace_back(10, middle + file + (std::string(middle) == "Cadeia em " ? " já está instalada." : "."));
        pairs.emplace_back(10, "Cadeia em " + file + " instalada.");
    }

    std::string hostPort(net_test::LoopbackServer::Port which) const
    {
        return "localhost:" + std::to_string(server->port(which));
    }

    std::unique_ptr<net_test::LoopbackServer> server;
};

TEST_F(InstallerRunTest, InstallsEveryChainOnceAndRecordsThePairs)
{
    const Chain a = chain_test::makeChain("Run A"), b = chain_test::makeChain("Run B"), c = chain_test::makeChain("Run C");
    serve("a.p7b", chain_test::p7b({a.issuing, a.intermediate, a.root}, env.root()));
    serve("b raiz primeiro.p7b", chain_test::p7b({b.root, b.intermediate, b.issuing}, env.root()));
    serve("c.p7b", chain_test::p7b({c.intermediate, c.root, c.issuing}, env.root()));
    const TestCert root = CertSpec().commonName("Run Raiz Avulsa").ca().keyUsage("critical,keyCertSign,cRLSign").selfSign();
    const TestCert ca = CertSpec().commonName("Run AC Avulsa").ca().keyUsage("critical,keyCertSign,cRLSign").issue(root);
    const TestCert person = CertSpec().commonName("Run Pessoa").issue(ca);
    serve("raiz.cer", root.pem());
    serve("ac.cer", ca.der());
    serve("pessoa.crt", orvalis_test::runShell("base64 -w0", person.der()).out);
    serve("leia-me.txt", "texto");
    serve("Chains.xml", "<?xml version=\"1.0\"?><Chains><Chain file=\"a.p7b\"/><Chain file=\"b raiz primeiro.p7b\"/>"
                        "<Chain file=\"c.p7b\"/><Cer file=\"raiz.cer\"/><Cer file=\"ac.cer\"/>"
                        "<Crt file=\"pessoa.crt\"/><Outro file=\"leia-me.txt\"/></Chains>");
    const std::vector<std::string> files = {"a.p7b", "b raiz primeiro.p7b", "c.p7b", "raiz.cer", "ac.cer", "pessoa.crt"};

    Pairs first = start(), second = start();
    for (const std::string& file : files) {
        addFile(first, file, "Instalando cadeia em ");
        addFile(second, file, "Cadeia em ");
    }
    addFile(first, "leia-me.txt", nullptr);
    addFile(second, "leia-me.txt", nullptr);
    first.emplace_back(100, kDone);
    second.emplace_back(100, kDone);

    const auto entries = run(2);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["title"].asString(), "Instalador de cadeias Orvalis");
    EXPECT_EQ(entries[0]["buttonText"].asString(), "Instalar cadeias");
    EXPECT_EQ(entries[0]["version"].asString(), "v. 1.3.0.1");
    EXPECT_EQ(pairsOf(entries[0]), first);
    EXPECT_EQ(pairsOf(entries[1]), second);
    EXPECT_EQ(entries[2]["button"].asString(), "close");

    for (const TestCert& leaf : {a.issuing, b.issuing, c.issuing, ca, person})
        EXPECT_EQ(chain_test::verifyAgainstStores(leaf, env.root()), "") << leaf.subjectText();
    // 4 roots (the server's and three chains' plus the single one), 7 CAs, one person.
    EXPECT_EQ(chain_test::certificateFiles("ROOT"), 5);
    EXPECT_EQ(chain_test::certificateFiles("CA"), 7);
    EXPECT_EQ(chain_test::certificateFiles("AddressBook"), 1);

    // A third run, in a new process, adds nothing either.
    const auto third = runOnce();
    EXPECT_EQ(third, second);
    EXPECT_EQ(chain_test::certificateFiles("ROOT"), 5);
    EXPECT_EQ(chain_test::certificateFiles("CA"), 7);
    EXPECT_EQ(chain_test::certificateFiles("AddressBook"), 1);
}

TEST_F(InstallerRunTest, EmptyIndex)
{
    serve("Chains.xml", "<Chains></Chains>");
    Pairs expected = start();
    expected.emplace_back(100, kDone);
    EXPECT_EQ(runOnce(), expected);
}

TEST_F(InstallerRunTest, FailuresEndTheRunAndKeepWhatWasInstalled)
{
    const Chain a = chain_test::makeChain("Falha A");
    serve("a.p7b", chain_test::p7b({a.issuing, a.intermediate, a.root}, env.root()));
    serve("pagina.p7b", "<html><body>Página não encontrada</body></html>");
    serve("pagina.cer", "<html><body>Página não encontrada</body></html>");
    const std::string port = std::to_string(server->port(net_test::LoopbackServer::Trusted));
    struct Case {
        std::string file;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"faltando.p7b", "localhost:(404) " + port + kFolder + "faltando.p7b: Unreachable"},
        {"pagina.p7b", "Not a PKCS#7 chain file"},
        {"pagina.cer", ""},   // the certificate reader's own text
        {"../fora.p7b", "Invalid chain file name: ../fora.p7b"},
    };
    for (const Case& one : cases) {
        serve("Chains.xml", "<Chains><C file=\"a.p7b\"/><C file=\"" + one.file + "\"/><C file=\"a.p7b\"/></Chains>");
        const Pairs got = runOnce();
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got.back().first, 100) << one.file;
        EXPECT_EQ(got.back().second.compare(0, kFailed.size() + one.error.size(), kFailed + one.error), 0)
            << got.back().second;
        EXPECT_EQ(chain_test::verifyAgainstStores(a.issuing, env.root()), "") << "the chain before the failure stays";
    }
    // Without "file" the run ends at that entry.
    serve("Chains.xml", "<Chains><C file=\"a.p7b\"/><C nome=\"b.p7b\"/></Chains>");
    Pairs expected = start();
    addFile(expected, "a.p7b", "Cadeia em ");
    const Pairs got = runOnce();
    ASSERT_EQ(got.size(), expected.size() + 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
    EXPECT_EQ(got.back().second.compare(0, kFailed.size(), kFailed), 0);
}

TEST_F(InstallerRunTest, UnreachableAndUntrustedServers)
{
    const std::string closed = "localhost:" + std::to_string(net_test::closedPort());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {closed, closed + kFolder + "Chains.xml: Unreachable"},
        {hostPort(net_test::LoopbackServer::SelfSigned),
         hostPort(net_test::LoopbackServer::SelfSigned) + kFolder + "Chains.xml: Unreachable"},
        {hostPort(net_test::LoopbackServer::OtherName),
         hostPort(net_test::LoopbackServer::OtherName) + kFolder + "Chains.xml: Unreachable"},
        {"localhost/x", "Invalid chain server: localhost/x"},
    };
    serve("Chains.xml", "<Chains/>");
    for (const auto& one : cases) {
        useServer(one.first);
        EXPECT_EQ(runOnce(), (Pairs{{100, kFailed + one.second}})) << one.first;
    }
}

TEST_F(InstallerRunTest, ScriptLinesOfAnotherKindCloseTheWindow)
{
    // Another dialog's line, lines that are not JSON objects, and an empty script.
    const std::vector<std::string> scripts = {"{\"dialog\":\"pin\",\"button\":\"ok\"}\n", "não é JSON\n",
                                              "{\"dialog\":\"installer\",\n", "[\"installer\",\"ok\"]\n", "\n", ""};
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        orvalis_test::writeFile(env.path("script"), script);
        orvalis_test::writeFile(env.path("record"), "");
        const auto result = orvalis_test::runProcess({ORVALIS_KESTROCHA_BIN}, "",
                                                     {{"ORVALIS_DIALOG_SCRIPT", env.path("script")},
                                                      {"ORVALIS_DIALOG_RECORD", env.path("record")}});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const Json::Value entry = OrvalisLibrary::JsonWrapper().parse(orvalis_test::readFile(env.path("record")));
        EXPECT_EQ(entry["button"].asString(), "cancel");
        EXPECT_EQ(entry["script"].asString(), "no matching line");
        EXPECT_FALSE(entry.isMember("updates"));
    }
}

TEST_F(InstallerRunTest, NoDisplayIsAnError)
{
    const auto result = orvalis_test::runShell("env -u DISPLAY -u WAYLAND_DISPLAY -u ORVALIS_DIALOG_SCRIPT '" +
                                               std::string(ORVALIS_KESTROCHA_BIN) + "'");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("no display"), std::string::npos) << result.err;
}

} // namespace
