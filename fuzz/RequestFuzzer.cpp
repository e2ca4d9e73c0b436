// The request path: framing on standard input (both browser modes), the value bound, the JSON reader
// and the translation into a request or answer message.
#include "host/ConsoleIO.h"
#include "host/ReadStrategy.h"
#include "host/Translator.h"
#include "host/base/ParseException.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

using namespace OrvalisLibrary;

namespace {

// Standard input becomes a memory file holding `bytes`.
void feedStandardInput(const std::string& bytes)
{
    const int fd = ::memfd_create("request", MFD_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("memfd_create failed");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("write failed");
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
}

// A length prefix far past the input only makes blanks; it is brought near the input's end so each run
// stays short, while a prefix above the bound is kept as it is.
std::string boundedFrame(std::string input)
{
    if (input.size() < 4)
        return input;
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i)
        size = (size << 8) | static_cast<unsigned char>(input[static_cast<std::size_t>(i)]);
    const std::uint32_t near = static_cast<std::uint32_t>(input.size() - 4 + 16);
    if (size <= kMaxRequestBytes && size > near) {
        for (int i = 0; i < 4; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<char>((near >> (8 * i)) & 0xFF);
    }
    return input;
}

void translate(const std::string& text)
{
    if (text.empty())
        return;
    try {
        const std::unique_ptr<Message> message = JsonTranslator().translate(text);
        message->getParam("action");
        message->getParam("repository");
        message->getParam("criteria");
        message->toString();
    } catch (const ParseException&) {
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the mode; the rest is what arrives on standard input.
    const bool fireFox = data[0] & 1;
    const std::string input = boundedFrame(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    static char program[] = "OrvaliserHost";
    static char origin[] = "chrome-extension://fuzz/";
    static char extension[] = "fuzz@extension";
    static char fireFoxFlag[] = "-FIREFOX";
    char* chromeArgs[] = {program, origin, nullptr};
    char* fireFoxArgs[] = {program, origin, extension, fireFoxFlag, nullptr};

    feedStandardInput(input);
    std::string text;
    if (fireFox)
        text = ReadFromConsoleFireFox(fireFoxArgs, 4, nullptr).read();
    else
        text = ReadFromConsoleChrome(chromeArgs, 2, nullptr).read();
    translate(text);
    // The request text also arrives whole through "-textual".
    translate(input);
    return 0;
}
