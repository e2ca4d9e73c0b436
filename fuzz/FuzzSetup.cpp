// Once per fuzzing process, for every target: no log output, OpenSSL's providers loaded.
#include "host/LogSetup.h"
#include "signer/OpenSslSetup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OrvalisLibrary::silenceConsoleLogging();
    kestro::signer::initOpenSslOnce();
    return 0;
}
