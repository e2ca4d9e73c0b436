#pragma once
// OpenSSL BIOs over caller-owned C++ streams and byte vectors. The streams and the vector must
// outlive the BIO; freeing the BIO releases only its own small record.
#include "signer/OpenSslPtr.h"

#include <openssl/bio.h>

#include <istream>
#include <ostream>
#include <vector>

namespace kestro {
namespace signer {

// ctrl codes: set the input stream, the output stream (method "std_stream_adapter"),
// the target vector (method "std_vector_stream_adapter"). Handled codes answer 1, others 0.
constexpr int kBioSetInputStream = 1001;
constexpr int kBioSetOutputStream = 1002;
constexpr int kBioSetVector = 1003;

// Both methods have the BIO type 0x432 (a source/sink); built once, kept for the process.
const BIO_METHOD* stdStreamAdapterMethod();
const BIO_METHOD* stdVectorStreamAdapterMethod();

// A new "std_stream_adapter" BIO reading from `in` and writing to `out` (either may be null).
BioPtr makeStreamBio(std::istream* in, std::ostream* out);

// A new "std_vector_stream_adapter" BIO appending to `target`.
BioPtr makeVectorBio(std::vector<unsigned char>* target);

} // namespace signer
} // namespace kestro
