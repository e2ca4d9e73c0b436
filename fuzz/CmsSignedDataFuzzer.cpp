// signFiles' view of an untrusted signature: the check that the bytes are a CMS SignedData, NSS's
// decoding, and the attached form built around file content. Whatever the layout accepts must give an
// attached encoding that is again a SignedData.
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
    if (signedData)
        OrvalisLibrary::nssDecodesSignedData(bytes);
    OrvalisLibrary::SignedDataLayout layout;
    if (!layout.parse(bytes))
        return 0;
    // Content taken from the input's last bytes, so its size varies with the input.
    const std::size_t contentSize = size % 300;
    const std::string content(reinterpret_cast<const char*>(data) + size - contentSize, contentSize);
    const std::string attached = layout.attachedHead(contentSize) + content + layout.attachedTail();
    if (signedData && !OrvalisLibrary::isCmsSignedData(Bytes(attached.begin(), attached.end())))
        std::abort();
    return 0;
}
