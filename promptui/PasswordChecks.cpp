/*
 * Runs the password tests the dialogs use. The policy is matched through a regex engine loaded
 * from a separate module on first use. The other tests prove that the password opens a PKCS#12
 * file, a key-pair file, a token or vault entries. The module's entry is bound once per process,
 * and each PasswordPolicy owns the pattern it returns. Every check holds the password as wide text
 * in a SecretWide and turns any exception into a refusal, so callers only see true or false.
 */
#include "promptui/PasswordChecks.h"

#include "host/base/NumberBaseConverter.h"
#include "promptui/LibraryState.h"
#include "promptui/OwnModule.h"
#include "promptui/RegexModule.h"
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

namespace OrvalisDll {

using kestro::signer::ArchiveRepository;
using kestro::signer::Certificate;

const char* const kFixedPolicyPattern = "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}";

namespace {

// The regex module's entry; null when the module cannot be opened (tried once, never closed).
RegexModuleEntry regexModule()
{
    // The static initializer runs once, so a module that fails to open or bind is never retried,
    // and every later policy then fails to compile.
    static const RegexModuleEntry entry = [] {
        const char* const what = "the regex module";
        kplatform::SharedObject module = openOwnModule(kRegexModuleFile, what);
        RegexModuleEntry found = nullptr;
        if (!module)
            return found;
        // The handle is released, which keeps the module loaded for the rest of the process, only
        // when the entry binds; otherwise it stays with module.
        if (kplatform::bindFunction(module.get(), kRegexModuleEntry, found))
            module.release();
        else
            kplatform::logOpenFailure(what);
        return found;
    }();
    return entry;
}

} // namespace

PasswordPolicy::PasswordPolicy(const std::string& pattern)
{
    const std::wstring wide = OrvalisLibrary::wideStringConverter.from_bytes(pattern);
    const RegexModuleEntry compile = regexModule();
    // A missing entry and a pattern the entry rejects both leave pattern_ null, which the
    // constructor turns into an exception, so accepts can rely on pattern_ being set.
    pattern_.reset(compile ? compile(wide) : nullptr);
    if (!pattern_)
        throw std::runtime_error("the password policy pattern cannot be compiled");
}

PasswordPolicy::~PasswordPolicy() = default;

bool PasswordPolicy::accepts(const char* password) const
{
    // The wide conversion can throw for text that is not valid UTF-8; the catch turns that into a
    // refusal.
    try {
        SecretWide wide(password);
        return pattern_->matches(wide.text());
    } catch (...) {
        // Invalid UTF-8: refused.
        return false;
    }
}

bool matchesPasswordPolicy(const char* password)
{
    // With the switch off, the regex module is not even opened.
    if (!libraryState().passwordPolicy)
        return true;
    // Compiled once, on the first call with the switch on; a null result refuses every password
    // for the life of the process.
    static const std::unique_ptr<PasswordPolicy> fixed = []() -> std::unique_ptr<PasswordPolicy> {
        try {
            return std::make_unique<PasswordPolicy>(kFixedPolicyPattern);
        } catch (const std::exception&) {
            return nullptr;  // without the regex module nothing passes the policy
        }
    }();
    return fixed && fixed->accepts(password);
}

bool matchesCommandPolicy(const std::string& applyPasswordPolicy, const PasswordPolicy* policy,
                          const char* password)
{
    // Only the exact text "true" turns the policy on; "True" or "1" accept any password.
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
        // login throws on a wrong password, and the catch below reports that as false, as it does
        // for a file that cannot be parsed.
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
        // The same password both decodes the private key and logs in.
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
        // OpenSSL is set up before the token is opened; logout right after login leaves no session
        // open.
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
        // Starts true, so a vault with no matching entry accepts. One failing entry makes it
        // false, while the walk still tries the remaining entries.
        bool acceptedAll = true;
        vault.forEachCertificate(0x01, [&](const Certificate& certificate) {
            // The certificate's hex serial is compared in decimal: "01 0f" becomes "271", which
            // must equal serialNumber exactly.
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
    // Spaces are dropped and letters upper-cased before conversion, so "01 0f" becomes "010F",
    // which converts to "271".
    std::string digits;
    for (char c : serial) {
        if (c != ' ')
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return OrvalisLibrary::NumberBaseConverter::hexadecimalToDecimal().convert(digits);
}

} // namespace OrvalisDll
