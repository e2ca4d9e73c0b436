#pragma once
// The tests' HTTP and HTTPS server (loopback_server.py under python3), on 127.0.0.1, and plain HTTP on ::1.
#include "tests/support/TestPki.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace net_test {

// Server certificates: "trusted" from the test PKI's issuing CA for DNS:localhost (its root must be in
// ROOT to be accepted), "selfSigned" for DNS:localhost, "otherName" from the issuing CA for
// DNS:other.test only.
struct ServerCerts {
    orvalis_test::TestCert trusted;
    orvalis_test::TestCert selfSigned;
    orvalis_test::TestCert otherName;
};
const ServerCerts& serverCerts();

// Adds a certificate to the current user's ROOT store (the stand-in's files under $XDG_DATA_HOME).
void addToRootStore(const orvalis_test::TestCert& cert);

class LoopbackServer {
public:
    // Clears the proxy variables of this process. Serves `filesFolder` under /files/; one plain HTTP port, then HTTPS ports with the trusted,
    // self-signed and other-name certificates, in that order, then plain HTTP on ::1 (port 0 when the
    // machine has no IPv6 loopback). Fails the test (throws) when python3 is missing or the server does
    // not come up.
    explicit LoopbackServer(const std::string& workFolder);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    enum Port { Http, Trusted, SelfSigned, OtherName, Http6 };
    int port(Port which) const { return ports[which]; }
    const std::string& filesFolder() const { return files; }

    // "http://127.0.0.1:PORT/path" for Http; "http://[::1]:PORT/path" for Http6; "https://localhost:PORT/path"
    // for the others.
    std::string url(Port which, const std::string& path) const;

    // Every request line received so far, as received, one per line.
    std::string requestLines() const;

private:
    pid_t pid = -1;
    std::string files;
    std::string requests;
    std::vector<int> ports;
};

// A TCP port on 127.0.0.1 on which nothing listens.
int closedPort();

} // namespace net_test
