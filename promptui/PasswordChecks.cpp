#include "promptui/PasswordChecks.h"

#include "host/base/NumberBaseConverter.h"
#include "promptui/LibraryState.h"
#include "promptui/SecretText.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/HardwareRepository.h"
#include "signer/OpenSslSetup.h"
#include "signer/ext/OrvalisRepository.h"

#include "host/base/TextConversion.h"

#include <cctype>
#include <fstream>
#include <locale>

namespace OrvalisDll {

using kestro::signer::ArchiveRepository;
using kestro::signer::Certificate;

const char* const kFixedPolicyPattern = "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}";

namespace {

// Letter classes of accented letters are those of Unicode, whatever the process's global locale.
std::locale classificationLocale()
{
    try {
        return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        return std::locale();
    }
}

} // namespace

PasswordPolicy::PasswordPolicy(const std::string& pattern)
{
    pattern_.imbue(classificationLocale());
    pattern_.assign(OrvalisLibrary::wideStringConverter.from_bytes(pattern), boost::regex::perl);
}

bool PasswordPolicy::accepts(const char* password) const
{
    try {
        SecretWide wide(password);
        return boost::regex_match(wide.text(), pattern_);
    } catch (...) {
        // Invalid UTF-8, or the engine's complexity and memory limits: refused.
        return false;
    }
}

bool matchesPasswordPolicy(const char* password)
{
    if (!libraryState().passwordPolicy)
        return true;
    static const PasswordPolicy fixed(kFixedPolicyPattern);
    return fixed.accepts(password);
}

bool matchesCommandPolicy(const std::string& applyPasswordPolicy, const PasswordPolicy* policy,
                          const char* password)
{
    if (applyPasswordPolicy != "true")
        return true;
    return policy && policy->accepts(password);
}

bool checkArchivePassword(const char* password, const std::string& file)
{
    try {
        SecretWide wide(password);
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return false;
        ArchiveRepository archive(in, L"");
        archive.login(wide.text());
        return true;
    } catch (...) {
        return false;
    }
}

bool checkPinCommandPfxPassword(const char* password, const std::string& pfxFile)
{
    try {
        SecretWide wide(password);
        std::ifstream in(pfxFile);
        if (!in)
            return false;
        ArchiveRepository pair = ArchiveRepository::fromKeyPairPem(wide.text(), in, L"");
        pair.login(wide.text());
        return true;
    } catch (...) {
        return false;
    }
}

bool checkTokenPin(const char* password, const std::string& provider)
{
    try {
        SecretWide wide(password);
        const std::wstring module = OrvalisLibrary::wideStringConverter.from_bytes(provider);
        kestro::signer::initOpenSslOnce();
        kestro::signer::HardwareRepository token(module);
        token.login(wide.text());
        token.logout();
        return true;
    } catch (...) {
        return false;
    }
}

bool checkVaultPassword(const char* password, const std::string& fingerprint, const std::string& serialNumber)
{
    try {
        SecretWide wide(password);
        kestro::signer::ext::OrvalisRepository vault;
        bool acceptedAll = true;
        vault.forEachCertificate(0x01, [&](const Certificate& certificate) {
            const bool matches = hexToDecimal(certificate.detail()->serialNumber) == serialNumber ||
                                 certificate.fingerprint() == fingerprint;
            if (!matches)
                return;
            try {
                vault.unlockEntry(certificate, wide.text());
            } catch (...) {
                acceptedAll = false;
            }
        });
        return acceptedAll;
    } catch (...) {
        // Also a vault that cannot be opened or read.
        return false;
    }
}

std::string hexToDecimal(const std::string& serial)
{
    std::string digits;
    for (char c : serial) {
        if (c != ' ')
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return OrvalisLibrary::NumberBaseConverter::hexadecimalToDecimal().convert(digits);
}

} // namespace OrvalisDll
