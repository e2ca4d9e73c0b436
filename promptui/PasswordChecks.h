#pragma once
// The tests a dialog runs on a typed password before accepting it: the password policy, and proofs
// against a PKCS#12 file, a pending key-pair file, a PKCS#11 token and the key vault. Each answers
// accepted (true) or refused (false) and never throws.
#include <memory>
#include <string>

namespace OrvalisDll {

// 8 to 12 characters with a lower-case letter, an upper-case letter and a digit.
extern const char* const kFixedPolicyPattern;

class PolicyPattern;

// A policy pattern (Perl syntax) matched against the whole password, character by character. The regex
// engine lives in the library's regex module (RegexModule.h), opened on the first policy compiled.
class PasswordPolicy {
public:
    // Throws std::runtime_error when the pattern does not compile (or the regex module cannot be opened).
    explicit PasswordPolicy(const std::string& pattern);
    ~PasswordPolicy();
    // False also for text that is not valid UTF-8 and when matching exceeds the regex engine's limits.
    bool accepts(const char* password) const;

private:
    std::unique_ptr<const PolicyPattern> pattern_;
};

// The library's policy switch (SetPasswordPolicy) off, or the fixed pattern matches.
bool matchesPasswordPolicy(const char* password);
// Accepted unless applyPasswordPolicy is exactly "true"; then the compiled request pattern decides.
bool matchesCommandPolicy(const std::string& applyPasswordPolicy, const PasswordPolicy* policy,
                          const char* password);

// The file opens as a PKCS#12 with the password.
bool checkArchivePassword(const char* password, const std::string& file);
// The pending key-pair file's private key opens with the password.
bool checkPinCommandPfxPassword(const char* password, const std::string& pfxFile);
// The token of the module (an allowed PKCS#11 library) accepts the PIN.
bool checkTokenPin(const char* password, const std::string& provider);
// Every vault entry whose certificate has the serial number (decimal) or the fingerprint opens with the
// password; a vault without such an entry accepts any password, one that cannot be opened none.
bool checkVaultPassword(const char* password, const std::string& fingerprint, const std::string& serialNumber);

// A serial number's hexadecimal text ("01 0f") in decimal ("271").
std::string hexToDecimal(const std::string& serial);

} // namespace OrvalisDll
