// signFiles' view of an untrusted signature: the check that the bytes are a CMS SignedData, NSS's
// decoding, and the attached form built around file content. Whatever passes all three, as signFiles
// requires, must give an attached encoding that NSS and OpenSSL again read as a SignedData.
#include "commands/NssSignature.h"
#include "commands/SignedDataLayout.h"

#include <algorithm>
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

// OpenSSL does not read an element with a long-form zero length ("31 81 00") that ends a definite-length
// element; inside an indefinite-length one it does. The attached form keeps such an ending from its
// input, so only NSS judges it then.
bool endsInLongFormZeroLength(const Bytes& bytes)
{
    for (std::size_t n = 1; n <= 8 && n + 2 <= bytes.size(); ++n) {
        const std::size_t lengthAt = bytes.size() - 1 - n;
        if (bytes[lengthAt] == (0x80 | n) &&
            std::all_of(bytes.begin() + long(lengthAt) + 1, bytes.end(), [](unsigned char b) { return b == 0; }))
            return true;
    }
    return false;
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
    // The check covers what signFiles takes: inputs that both OpenSSL and NSS decode.
    const bool accepted = signedData && OrvalisLibrary::nssDecodesSignedData(bytes);
    OrvalisLibrary::SignedDataLayout layout;
    if (!layout.parse(bytes))
        return 0;
    // Content taken from the input's last bytes, so its size varies with the input.
    const std::size_t contentSize = size % 300;
    const std::string content(reinterpret_cast<const char*>(data) + size - contentSize, contentSize);
    const std::string attached = layout.attachedHead(contentSize) + content + layout.attachedTail();
    if (!accepted)
        return 0;
    const Bytes output(attached.begin(), attached.end());
    if (!OrvalisLibrary::nssDecodesSignedData(output) ||
        (!endsInLongFormZeroLength(output) && !OrvalisLibrary::isCmsSignedData(output)))
        std::abort();
    return 0;
}
