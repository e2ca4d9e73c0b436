#pragma once
// TLS trust of the WinINet stand-in: the system's trust plus the certificates of the "ROOT" store.
#include "platform/WinBase.h"

#include <curl/curl.h>

namespace kplatform {
namespace inet {

// Turns on peer and host-name verification for `easy` and adds the "ROOT" store to its trust.
void configureTrust(CURL* easy);

// The WinINet code of a failed peer verification, from the handle's verification result: the
// certificate's dates, its host name, or an untrusted authority.
DWORD verificationFailure(CURL* easy);

} // namespace inet
} // namespace kplatform
