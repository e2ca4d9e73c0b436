/*
 * Helpers shared by the file tests. ask frames a compacted request, runs the built host with a
 * browser-extension origin as its only argument, and parses the framed JSON it writes back.
 * WaitingFifoWriter parks a thread in a blocking open of a FIFO, so a test can tell whether
 * anything opened that FIFO for reading. Signer writes a test certificate, key, chain and root,
 * plus an NSS database trusting that root, then makes and checks CMS signatures with openssl and
 * cmsutil. The remaining functions build signFiles requests and the expected per-item results.
 */
#include "tests/files/FilesSupport.h"

#include "tests/host/HostRun.h"
#include "tests/support/TestPki.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>

#include <random>

namespace files_test {

using orvalis_test::runShell;

// A positive killAfterSeconds runs the host under timeout with SIGKILL, so a hung host is ended
// after that many seconds. Otherwise runHost is used.
Json::Value ask(const Json::Value& request, int killAfterSeconds)
{
    const std::string input = host_test::frame(orvalis_test::compact(request));
    const std::string origin = "chrome-extension://orvaliserextensionid/";
    if (killAfterSeconds > 0)
        return orvalis_test::framedJson(orvalis_test::runProcess(
            {"timeout", "--signal=KILL", std::to_string(killAfterSeconds), ORVALIS_HOST_BIN, origin}, input));
    return orvalis_test::framedJson(host_test::runHost(ORVALIS_HOST_BIN, {origin}, input));
}

WaitingFifoWriter::WaitingFifoWriter(const std::string& fifo) : fifo(fifo)
{
    // The thread records its task id first and then blocks in open(O_WRONLY) until some reader
    // opens the FIFO. opened is set once open returns, whether or not it succeeded.
    writer = std::thread([this] {
        writerTask = ::gettid();
        const int fd = ::open(this->fifo.c_str(), O_WRONLY | O_CLOEXEC);
        opened = true;
        if (fd >= 0)
            ::close(fd);
    });
    // Back once the writer sleeps in its opening (state S).
    for (int wait = 0; wait < 500; ++wait) {
        if (const pid_t task = writerTask) {
            const std::string stat = orvalis_test::readFile("/proc/self/task/" + std::to_string(task) + "/stat");
            // The state field follows the last ')' in the stat line. rfind is used because the
            // thread name inside the parentheses may itself contain ')'.
            const std::size_t end = stat.rfind(')');
            if (end != std::string::npos && stat.compare(end, 4, ") S ") == 0)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

WaitingFifoWriter::~WaitingFifoWriter()
{
    // A reader that does not wait lets the writer go, if nothing has yet.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0)
        ::close(reader);
}

bool WaitingFifoWriter::letGo() const
{
    // Waits up to 50 × 10 ms = 500 ms for the writer's open to return.
    for (int wait = 0; wait < 50 && !opened; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return opened;
}

void requireTool(const std::string& program, const std::string& package)
{
    // FAIL() only leaves this function, so the caller keeps running after the failure is recorded.
    if (!orvalis_test::toolAvailable(program))
        FAIL() << program << " is needed (Debian package " << package << ")";
}

Signer::Signer(const std::string& folder) : folder(folder)
{
    requireTool("openssl", "openssl");
    requireTool("cmsutil", "libnss3-tools");
    requireTool("certutil", "libnss3-tools");
    const auto& pki = orvalis_test::standardPki();
    runShell("mkdir -p '" + folder + "/nssdb'");
    orvalis_test::writeFile(folder + "/signer.pem", pki.person.pem());
    orvalis_test::writeFile(folder + "/signer.key", pki.person.keyPem());
    orvalis_test::writeFile(folder + "/chain.pem", pki.person.chainPem(false));
    orvalis_test::writeFile(folder + "/root.pem", pki.root.pem());
    // Creates the NSS database with an empty password and adds the root with C,C,C trust, so that
    // cmsutil can verify the signatures.
    const auto created = runShell("certutil -N -d '" + folder + "/nssdb' --empty-password && certutil -A -d '" +
                                  folder + "/nssdb' -n root -t C,C,C -i '" + folder + "/root.pem'");
    EXPECT_EQ(created.exitCode, 0) << created.err;
}

std::string Signer::detachedSignature(const std::string& file, const std::string& options) const
{
    // The signature is written next to the input, replacing any earlier one. options are appended
    // to the command unquoted.
    const std::string out = file + ".openssl.p7s";
    const auto signedFile = runShell("openssl cms -sign -binary -in '" + file + "' -signer '" + folder +
                                     "/signer.pem' -inkey '" + folder + "/signer.key' -certfile '" + folder +
                                     "/chain.pem' -outform DER -out '" + out + "' " + options);
    EXPECT_EQ(signedFile.exitCode, 0) << signedFile.err;
    return orvalis_test::readFile(out);
}

void Signer::expectAttachedVerifies(const std::string& attached, const std::string& original) const
{
    // Verifies the signature against the root, extracts the content and compares it byte for byte
    // with the original. The NSS check below does the same through the database.
    const auto viaOpenssl = runShell("openssl cms -verify -binary -inform DER -in '" + attached + "' -CAfile '" +
                                     folder + "/root.pem' -purpose any -out '" + attached + ".openssl-content' && cmp '" +
                                     attached + ".openssl-content' '" + original + "'");
    EXPECT_EQ(viaOpenssl.exitCode, 0) << attached << ": " << viaOpenssl.out << viaOpenssl.err;
    const auto viaNss = runShell("cmsutil -D -d '" + folder + "/nssdb' -i '" + attached + "' -o '" + attached +
                                 ".nss-content' && cmp '" + attached + ".nss-content' '" + original + "'");
    EXPECT_EQ(viaNss.exitCode, 0) << attached << ": " << viaNss.out << viaNss.err;
}

std::string base64(const std::string& bytes)
{
    // EVP_EncodeBlock writes 4 × ceil(n/3) characters plus a NUL, so 3000 bytes need 4001. The
    // returned length excludes the NUL, and resize trims it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(length));
    return out;
}

std::string randomBytes(std::size_t size, unsigned seed)
{
    // The same seed always yields the same bytes. Each byte keeps the low 8 bits of one 32-bit
    // draw.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

Json::Value item(const std::string& path, const std::string& type, const std::string& value,
                 const std::string& sourceFile, const std::string& out)
{
    Json::Value v(Json::objectValue);
    v["path"] = path;
    v["type"] = type;
    // An empty value, sourceFile or out leaves that member out of the item.
    if (!value.empty())
        v["value"] = value;
    if (!sourceFile.empty())
        v["sourceFile"] = sourceFile;
    if (!out.empty())
        v["outPutPath"] = out;
    return v;
}

Json::Value list(const Json::Value& one)
{
    Json::Value items(Json::arrayValue);
    items.append(one);
    return items;
}

Json::Value request(const Json::Value& items)
{
    Json::Value r(Json::objectValue);
    r["action"] = "signFiles";
    r["content"] = items;
    return r;
}

Json::Value itemResult(const std::string& file, bool status, const std::string& message)
{
    Json::Value v(Json::objectValue);
    v["file"] = file;
    v["status"] = status;
    v["message"] = message;
    return v;
}

} // namespace files_test
