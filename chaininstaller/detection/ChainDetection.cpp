#include "chaininstaller/detection/ChainDetection.h"

#include "chaininstaller/InstallerRepository.h"
#include "signer/Exceptions.h"

#include <iterator>

namespace kestro {
namespace detection {
namespace {

bool isChainFile(const std::wstring& fileName)
{
    return endsWith(fileName, L".p7b");
}

bool isCertificateFile(const std::wstring& fileName)
{
    return endsWith(fileName, L".crt") || endsWith(fileName, L".cer");
}

} // namespace

bool endsWith(const std::wstring& text, const std::wstring& ending)
{
    return ending.size() <= text.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string readWholeStream(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<ChainOrCertificate> readChainFile(const std::string& bytes, const std::wstring& fileName)
{
    ChainOrCertificate content;
    content.fileName = fileName;
    if (isChainFile(fileName))
        content.chain = std::make_shared<signer::CertificateChain>(bytes);
    else if (isCertificateFile(fileName))
        content.certificate = std::make_shared<signer::Certificate>(bytes);
    else
        return std::nullopt;
    return content;
}

CertValidation validateAgainstSystemStore(const signer::Certificate& certificate, signer::Repository& repository)
{
    CertValidation validation;
    try {
        const signer::Certificate found = repository.findByFingerprint(certificate.fingerprint());
        const int status = repository.getChain(found).status;
        if (status == 0 || status == 2)
            validation.status = CertValidation::kTrusted;
        else if (status == 1)
            validation.status = CertValidation::kIncomplete;
        else
            validation.status = CertValidation::kOther;
    } catch (const signer::CertificateNotFoundException&) {
        validation.status = CertValidation::kNotFound;
    }
    return validation;
}

CertValidation validateChainOrCertificate(const ChainOrCertificate& content, signer::Repository& repository)
{
    if (content.certificate)
        return validateAgainstSystemStore(*content.certificate, repository);
    bool missing = false, incomplete = false, other = false;
    for (const signer::Certificate& certificate : content.chain->certificates()) {
        const std::uint32_t status = validateAgainstSystemStore(certificate, repository).status;
        missing |= status == CertValidation::kNotFound;
        incomplete |= status == CertValidation::kIncomplete;
        other |= status == CertValidation::kOther;
    }
    CertValidation validation;
    validation.status = missing      ? CertValidation::kNotFound
                        : incomplete ? CertValidation::kIncomplete
                        : other      ? CertValidation::kOther
                                     : CertValidation::kTrusted;
    return validation;
}

void detectChainOrCertificate(std::istream& in, const ChainDetectedCallback& callback, const std::wstring& fileName)
{
    if (!isChainFile(fileName) && !isCertificateFile(fileName))
        return;
    InstallerRepository repository;
    std::optional<ChainOrCertificate> content = readChainFile(readWholeStream(in), fileName);
    CertValidation validation = validateChainOrCertificate(*content, repository);
    callback(*content, validation);
}

} // namespace detection
} // namespace kestro
