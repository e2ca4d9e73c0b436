// signFiles' check of an existing output, which anyone may have left there: the walk over a file's
// headers that tells an earlier signature from anything else. The input is a real file (a memfd), read
// as the host reads it. A file the walk takes must be refused again without its last byte or with one
// byte more; a SignedData with signers that OpenSSL reads in full must be taken.
#include "commands/SignatureFile.h"
#include "platform/FileDescriptor.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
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

// OpenSSL reads the bytes, exactly, as a CMS SignedData with at least one signer.
bool opensslSignature(const std::uint8_t* data, std::size_t size)
{
    const unsigned char* p = data;
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(size));
    if (!cms)
        return false;
    const bool whole = p == data + size;
    bool signers = false;
    if (OBJ_obj2nid(CMS_get0_type(cms)) == NID_pkcs7_signed) {
        STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
        signers = infos != nullptr && sk_CMS_SignerInfo_num(infos) > 0;
    }
    CMS_ContentInfo_free(cms);
    return whole && signers;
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
    if (!takes && opensslSignature(data, size))
        std::abort();
    return 0;
}
