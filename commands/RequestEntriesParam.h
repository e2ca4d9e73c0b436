#pragma once
// The "subject" and "certificateExtension" lists of the certificate-request actions.
#include "signer/RequestEntries.h"

#include <json/value.h>

#include <vector>

namespace OrvalisLibrary {

// One entry per element of the request's "subject" array, in order. An absent member counts as no
// element; an object in place of the array throws jsoncpp's element-access error.
std::vector<kestro::signer::SubjectEntry> readSubjectEntries(const Json::Value& request);

// One entry per element of every "san" array of the request's "certificateExtension" array, extension by
// extension, each with its "directoryNameList".
std::vector<kestro::signer::SanEntry> readSanEntries(const Json::Value& request);

} // namespace OrvalisLibrary
