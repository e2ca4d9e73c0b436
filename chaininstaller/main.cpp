// KestroCha: installs the certificate chains of the issuing authorities into the user's stores.
#include "chaininstaller/ui/InstallerBackend.h"
#include "signer/OpenSslSetup.h"

#include <cstdlib>

int main()
{
    kestro::signer::initOpenSslOnce();
#ifdef ORVALIS_TEST_BACKEND
    const char* script = std::getenv("ORVALIS_DIALOG_SCRIPT");
    if (script && *script)
        return kestro::detection::runScriptedInstallerWindow();
#endif
    return kestro::detection::runGtkInstallerWindow();
}
