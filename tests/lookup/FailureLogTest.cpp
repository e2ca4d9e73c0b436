// What the lookup actions write to the log when it is on: a host copy with its own ini file.
#include "tests/lookup/LookupSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace lookup_test;

class FailureLogTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override
    {
        host = env.path("host/OrvaliserHost");
        ASSERT_EQ(0, orvalis_test::runShell("mkdir -p '" + env.path("host") + "' && cp '" ORVALIS_HOST_BIN "' '" +
                                            host + "'").exitCode);
        orvalis_test::writeFile(host + ".ini", "[CertLog]\nLogLevel=1\n");
    }

    std::string run(const std::string& request)
    {
        const auto r = orvalis_test::runProcess({host, "-textual", request});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r.out;
    }

    std::string log() { return orvalis_test::pathExists(host + ".log") ? orvalis_test::readFile(host + ".log") : ""; }

    std::string host;
};

TEST_F(FailureLogTest, FailuresAreLoggedWithTheirCommandsName)
{
    run("{\"action\":\"listCsp\",\"csps\":\"Nenhum Provedor\"}");
    EXPECT_NE(std::string::npos, log().find("List Provider - String to find out : Nenhum Provedor"));
    EXPECT_NE(std::string::npos, log().find("Exception in ListCspCommand::execute - Nehuma CSP encontrada"));

    run("{\"action\":\"getCertificate\"}");
    EXPECT_NE(std::string::npos, log().find("Exception in GetCertificateCommand::execute -  Transação "
                                            "GetCertificateCommand - Parâmetro(serialNumber) é obrigatório"));
    run("{\"action\":\"listPKCS11\",\"pkcs11List\":[]}");
    EXPECT_NE(std::string::npos, log().find("Exception in ListPKCS11Command::execute - Nehuma PKCS11 encontrada"));

    // The not-found answer of getCertificate is not logged.
    const std::string before = log();
    const std::string answer = run("{\"action\":\"getCertificate\",\"serialNumber\":\"5\"}");
    EXPECT_NE(std::string::npos, answer.find("Nao existe certificado para serial number")) << answer;
    EXPECT_EQ(std::string::npos, log().substr(before.size()).find("GetCertificateCommand")) << log();

    // check and success paths write nothing of their own.
    run("{\"action\":\"check\"}");
    run("{\"action\":\"setloglevel\",\"level\":\"1\"}");
    EXPECT_EQ(std::string::npos, log().find("CheckCommand"));
    EXPECT_EQ(std::string::npos, log().find("ConfigurationLogCommand"));
}

} // namespace
