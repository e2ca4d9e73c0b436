// A downloaded chain file from untrusted bytes: the first byte picks the file's ending (".p7b" a chain,
// ".cer" or ".crt" one certificate), the rest is the file's content.
#include "chaininstaller/detection/ChainDetection.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const wchar_t* const names[] = {L"cadeia.p7b", L"raiz.cer", L"ac.crt"};
    const std::wstring name = names[data[0] % 3];
    try {
        const auto content = kestro::detection::readChainFile(
            std::string(reinterpret_cast<const char*>(data) + 1, size - 1), name);
        if (content && content->chain) {
            for (const auto& certificate : content->chain->certificates())
                certificate.subject().toString();
        } else if (content && content->certificate) {
            content->certificate->subject().toString();
        }
    } catch (...) {
    }
    return 0;
}
