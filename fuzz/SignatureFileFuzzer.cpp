// signFiles' check of an existing output, which anyone may have left there: the walk over a file's
// headers that tells an earlier signature from anything else. The input is a real file (a memfd), read
// as the host reads it. A file the walk takes must be refused again without its last byte or with one
// byte more; whatever the value check takes as a signature (a SignedData with signers that OpenSSL reads
// in full) must be taken too: one rule for values and existing outputs.
#include "commands/SignatureFile.h"
#include "commands/SignedDataLayout.h"
#include "platform/FileDescriptor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool walkTakes(const std::uint8_t* data, std::size_t size)
{
    const kplatform::FileDescriptor memory(::memfd_create("output", MFD_CLOEXEC));
    if (!memory.isOpen())
        std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(memory.get(), data + done, size - done);
        if (n <= 0)
            std::abort();
        done += std::size_t(n);
    }
    kplatform::RegularFile file(kplatform::reopenPathOf(memory.get()));
    if (!file.isOpen())
        std::abort();
    return OrvalisLibrary::holdsSignature(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool takes = walkTakes(data, size);
    if (takes) {
        std::vector<std::uint8_t> longer(data, data + size);
        longer.push_back(0);
        if (walkTakes(data, size - 1) || walkTakes(longer.data(), longer.size()))
            std::abort();
    }
    if (!takes && OrvalisLibrary::isCmsSignedData(OrvalisLibrary::Bytes(data, data + size)))
        std::abort();
    return 0;
}
