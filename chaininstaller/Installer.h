#pragma once
// One installation run: the chain index, then each chain file it names, reported as (progress, status)
// pairs to the window.
#include "chaininstaller/detection/ChainDetection.h"

#include <string>

namespace kestro {
namespace detection {

// Where a run reports. Called on the thread that runs installChains.
class InstallerView {
public:
    virtual ~InstallerView() = default;
    // The progress bar's new value (0 to 100) and the status line's whole new text.
    virtual void show(int progress, const std::wstring& status) = 0;
};

struct InstallerContext {
    InstallerView& view;
    int progress = 0;   // the current progress value of the run
};

// Downloads the index and every chain file, installs what the stores lack. Every failure ends the run
// with progress 100 and the failure text; chains handled before it stay installed.
void installChains(InstallerContext& context);

// One file's content and validation: nothing for a trusted chain, else each certificate added to the
// store that fits it.
void onChainDetected(InstallerContext& context, const std::wstring& file, ChainOrCertificate& content,
                     CertValidation& validation);

// A downloader for the base URL only, proving that a session and a connection can be opened. Throws
// std::runtime_error "Error setting HTTP Connection for this url" when not.
void connectChainServer();

} // namespace detection
} // namespace kestro
