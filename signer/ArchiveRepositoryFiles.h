#pragma once
// Archives read from and written to files. Writes replace the file atomically (temporary file, fsync,
// rename) with mode 0600, so a failed write leaves the previous file and is reported.
#include "signer/ArchiveRepository.h"

#include <string>

namespace kestro {
namespace signer {

// A DER PKCS#12 file, not yet opened (state Loaded). Throws InitializationException, also when the
// file cannot be read.
ArchiveRepository loadArchiveFile(const std::string& path, const std::wstring& name);

// A PEM key-pair file (state KeyPairOnly). Throws SerializationException, also when the file cannot
// be read.
ArchiveRepository loadKeyPairPemFile(const std::wstring& password, const std::string& path, const std::wstring& name);

// savePkcs12 into a file. Throws SerializationException, also when the file cannot be written.
void savePkcs12File(ArchiveRepository& archive, const std::wstring& password, const std::string& path);

// saveKeyPairPem into a file. Throws SerializationException, also when the file cannot be written.
void saveKeyPairPemFile(const ArchiveRepository& archive, const std::wstring& password, const std::string& path);

} // namespace signer
} // namespace kestro
