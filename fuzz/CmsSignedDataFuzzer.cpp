// signFiles' view of an untrusted signature: the check that the bytes are a CMS SignedData, NSS's
// decoding, and the attached form built around file content. Whatever passes all three, as signFiles
// requires, must give an attached encoding that is again a SignedData.
#include "commands/NssSignature.h"
#include "commands/SignedDataLayout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using OrvalisLibrary::Bytes;

namespace {

bool nssStarted()
{
    OrvalisLibrary::startNss();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = nssStarted();
    (void)started;
    const Bytes bytes(data, data + size);
    // signFiles checks with OpenSSL first and only then asks NSS and the layout; the layout is also read
    // on its own, since its reader is ours.
    const bool signedData = OrvalisLibrary::isCmsSignedData(bytes);
    // OpenSSL reads "31 81 00" (a long-form zero length) inside an indefinite-length SignedData but not
    // as the last bytes of a definite one, as in the attached form. The check covers what signFiles
    // takes: inputs that both OpenSSL and NSS decode.
    const bool accepted = signedData && OrvalisLibrary::nssDecodesSignedData(bytes);
    OrvalisLibrary::SignedDataLayout layout;
    if (!layout.parse(bytes))
        return 0;
    // Content taken from the input's last bytes, so its size varies with the input.
    const std::size_t contentSize = size % 300;
    const std::string content(reinterpret_cast<const char*>(data) + size - contentSize, contentSize);
    const std::string attached = layout.attachedHead(contentSize) + content + layout.attachedTail();
    if (accepted && !OrvalisLibrary::isCmsSignedData(Bytes(attached.begin(), attached.end())))
        std::abort();
    return 0;
}
