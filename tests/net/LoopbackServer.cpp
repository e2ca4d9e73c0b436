#include "tests/net/LoopbackServer.h"

#include "platform/WinCrypt.h"
#include "tests/support/TestEnv.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace net_test {

using orvalis_test::CertSpec;
using orvalis_test::TestCert;

const ServerCerts& serverCerts()
{
    static const ServerCerts certs = [] {
        const auto& pki = orvalis_test::standardPki();
        ServerCerts c;
        c.trusted = CertSpec().commonName("localhost").dnsName("localhost").extKeyUsage("serverAuth").issue(pki.issuingCa);
        c.selfSigned = CertSpec().commonName("localhost").dnsName("localhost").selfSign();
        c.otherName = CertSpec().commonName("other.test").dnsName("other.test").extKeyUsage("serverAuth").issue(pki.issuingCa);
        return c;
    }();
    return certs;
}

void addToRootStore(const TestCert& cert)
{
    HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
    ASSERT_NE(root, nullptr);
    const std::string der = cert.der();
    EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 DWORD(der.size()), CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(root, 0);
}

LoopbackServer::LoopbackServer(const std::string& workFolder)
    : files(workFolder + "/served"), requests(workFolder + "/requests.log")
{
    // The server is reached directly, whatever proxy the machine's environment names.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    if (!orvalis_test::toolAvailable("python3"))
        throw std::runtime_error("python3 is needed for the loopback server (Debian package python3)");
    orvalis_test::runShell("mkdir -p '" + files + "'");
    const ServerCerts& certs = serverCerts();
    std::vector<std::string> args = {"python3", std::string(ORVALIS_SOURCE_DIR) + "/tests/net/loopback_server.py",
                                     "--files", files, "--requests", requests};
    int index = 0;
    for (const TestCert* cert : {&certs.trusted, &certs.selfSigned, &certs.otherName}) {
        const std::string chain = workFolder + "/server" + std::to_string(index) + ".pem";
        const std::string key = workFolder + "/server" + std::to_string(index) + ".key";
        // The leaf and its issuing CAs, without the root.
        std::string pem = cert->pem();
        const auto issuers = cert->issuers();
        for (std::size_t i = 0; i + 1 < issuers.size(); ++i)
            pem += issuers[i].pem();
        orvalis_test::writeFile(chain, pem);
        orvalis_test::writeFile(key, cert->keyPem());
        args.insert(args.end(), {"--https", chain, key});
        ++index;
    }

    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    // {"http": 1234, "https": [1, 2, 3], "http6": 5678}: the numbers that are not part of a name
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] >= '0' && line[at] <= '9' && (at == 0 || !std::isalpha(static_cast<unsigned char>(line[at - 1])))) {
            std::size_t end = at;
            ports.push_back(std::stoi(line.substr(at), &end));
            at += end;
        } else {
            ++at;
        }
    }
    if (ports.size() != 5) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("the loopback server did not start: '" + line + "'");
    }
}

LoopbackServer::~LoopbackServer()
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

std::string LoopbackServer::url(Port which, const std::string& path) const
{
    if (which == Http)
        return "http://127.0.0.1:" + std::to_string(port(which)) + path;
    if (which == Http6)
        return "http://[::1]:" + std::to_string(port(which)) + path;
    return "https://localhost:" + std::to_string(port(which)) + path;
}

std::string LoopbackServer::requestLines() const
{
    return orvalis_test::pathExists(requests) ? orvalis_test::readFile(requests) : std::string();
}

int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace net_test
