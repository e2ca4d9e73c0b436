#pragma once
// Requests to the built host and the outside tools that check what it wrote.
#include "tests/support/JsonAnswer.h"
#include "tests/support/TestEnv.h"

#include <json/value.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

namespace files_test {

// The host's answer to one request (Chrome framing), parsed. With `killAfterSeconds`, a host still running
// then is killed (and answers nothing), so a request that waits fails its test instead of hanging it.
Json::Value ask(const Json::Value& request, int killAfterSeconds = 0);

// A writer blocked in opening a FIFO: any reader's opening of it, even one that does not wait, lets the
// writer go. Let go and joined at destruction.
class WaitingFifoWriter {
public:
    explicit WaitingFifoWriter(const std::string& fifo);
    ~WaitingFifoWriter();
    WaitingFifoWriter(const WaitingFifoWriter&) = delete;
    WaitingFifoWriter& operator=(const WaitingFifoWriter&) = delete;

    // Whether something opened the FIFO for reading (the writer gets a moment to wake first).
    bool letGo() const;

private:
    std::string fifo;
    std::atomic<pid_t> writerTask{0};  // the writer thread's id, once it runs
    std::atomic<bool> opened{false};
    std::thread writer;
};

// Compact JSON text of a value, for messages.
using orvalis_test::compact;

// Fails the test, naming the package, when an outside program is missing.
void requireTool(const std::string& program, const std::string& package);

// The test PKI person's signing material written into a folder: key, certificate, issuing chain, root,
// and an NSS database that trusts the root.
struct Signer {
    explicit Signer(const std::string& folder);
    // A detached CMS signature (DER) of `file` made by openssl, with its further `options`.
    std::string detachedSignature(const std::string& file, const std::string& options = "") const;
    // Checks an attached output with `openssl cms -verify -binary` and `cmsutil -D`: both verify it and
    // both give back exactly the bytes of `original`.
    void expectAttachedVerifies(const std::string& attached, const std::string& original) const;

    std::string folder;
};

std::string base64(const std::string& bytes);
// `size` bytes of a fixed pseudo-random sequence: a document to sign.
std::string randomBytes(std::size_t size, unsigned seed);

// One element of a signFiles "content" list (empty members left out), a list of one, the request, and
// one result object of the answer.
Json::Value item(const std::string& path, const std::string& type, const std::string& value,
                 const std::string& sourceFile = "", const std::string& out = "");
Json::Value list(const Json::Value& one);
Json::Value request(const Json::Value& items);
Json::Value itemResult(const std::string& file, bool status, const std::string& message);

} // namespace files_test
