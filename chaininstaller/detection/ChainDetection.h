#pragma once
// A downloaded chain file turned into a chain or a single certificate, checked against the stores and
// handed to the caller, which installs what is missing.
#include "chaininstaller/detection/CertificateChain.h"
#include "signer/Certificate.h"
#include "signer/Repository.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace kestro {
namespace detection {

struct ChainOrCertificate {
    std::shared_ptr<signer::CertificateChain> chain;     // empty for a single certificate
    std::shared_ptr<signer::Certificate> certificate;    // empty for a chain
    std::wstring fileName;
};

struct CertValidation {
    static constexpr std::uint32_t kTrusted = 0;       // in the stores with a complete chain
    static constexpr std::uint32_t kIncomplete = 1;    // in the stores, chain incomplete
    static constexpr std::uint32_t kNotFound = 2;      // not in the stores
    static constexpr std::uint32_t kOther = 0x100;     // any other answer of the chain check
    std::uint32_t status = kNotFound;
};

using ChainDetectedCallback = std::function<void(ChainOrCertificate&, CertValidation&)>;

// The text ends with the ending, character for character.
bool endsWith(const std::wstring& text, const std::wstring& ending);

// Every byte up to the end of the stream.
std::string readWholeStream(std::istream& in);

// The file's content by its name's ending: ".p7b" a chain, ".crt" or ".cer" one certificate (PEM, DER
// or Base64 of the DER); nothing for any other ending. Throws what the chain or certificate readers throw.
std::optional<ChainOrCertificate> readChainFile(const std::string& bytes, const std::wstring& fileName);

// One certificate: 2 when no store holds it, else the chain engine's answer (0 also for a chain whose
// only fault is time validity).
CertValidation validateAgainstSystemStore(const signer::Certificate& certificate, signer::Repository& repository);

// A file's content: trusted only when every certificate is in a store with a complete chain; otherwise
// the worst answer (not found, then incomplete, then other).
CertValidation validateChainOrCertificate(const ChainOrCertificate& content, signer::Repository& repository);

// Reads the stream for a file with a known ending, validates it and calls the callback; a file with
// another ending is not read and the callback is not called. Exceptions pass to the caller.
void detectChainOrCertificate(std::istream& in, const ChainDetectedCallback& callback, const std::wstring& fileName);

} // namespace detection
} // namespace kestro
