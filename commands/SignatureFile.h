#pragma once
// Whether a file holds a CMS signature, judged from its structure alone: a ContentInfo of type
// signedData whose SignedData has at least one signer, read header by header (DER or BER) and with
// every content skipped by its length, so memory and time do not grow with the file's size.
#include "platform/RegularFile.h"

namespace OrvalisLibrary {

// True when the whole file, from its start to its last byte, is exactly such a ContentInfo. A
// SignedData without signers (a certificate bundle), a truncated file or one with bytes after the
// ContentInfo is none.
bool holdsSignature(kplatform::RegularFile& file);

} // namespace OrvalisLibrary
