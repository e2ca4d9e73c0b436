#include "chaininstaller/Installer.h"

#include "chaininstaller/ChainIndex.h"
#include "chaininstaller/ChainServer.h"
#include "chaininstaller/InstallerRepository.h"
#include "chaininstaller/InstallerTexts.h"
#include "chaininstaller/net/HttpClientDownloader.h"
#include "host/base/TextConversion.h"

#include <stdexcept>

namespace kestro {
namespace detection {
namespace {

// UTF-8 as wide text; bytes that are not UTF-8 become one character each.
std::wstring widen(const std::string& text)
{
    try {
        return OrvalisLibrary::wideStringConverter.from_bytes(text);
    } catch (const std::range_error&) {
        return std::wstring(text.begin(), text.end());
    }
}

} // namespace

void connectChainServer()
{
    if (!net::makeDownloader(chainBaseUrl())->connected())
        throw std::runtime_error("Error setting HTTP Connection for this url");
}

void onChainDetected(InstallerContext& context, const std::wstring& file, ChainOrCertificate& content,
                     CertValidation& validation)
{
    if (validation.status == CertValidation::kTrusted) {
        context.view.show(context.progress, texts::chainPrefix + file + texts::chainAlreadyInstalled);
        return;
    }
    context.view.show(context.progress, texts::installingChain + file + L".");
    InstallerRepository repository;
    if (content.chain) {
        for (const signer::Certificate& certificate : content.chain->certificates())
            repository.addCertificate(certificate);
    } else if (content.certificate) {
        repository.addCertificate(*content.certificate);
    }
}

void installChains(InstallerContext& context)
{
    context.progress = 0;
    try {
        const net::Downloader index = net::makeDownloader(chainIndexUrl());
        const boost::property_tree::ptree tree = parseChainIndex(readWholeStream(*index->openStream(L"")));
        context.progress = 5;
        context.view.show(context.progress, texts::downloadingIndex);
        const auto entries = chainIndexEntries(tree);
        context.progress = 10;
        context.view.show(context.progress, texts::readingIndex);
        for (const boost::property_tree::ptree* entry : entries) {
            const std::string name = chainFileName(*entry);
            const net::Downloader downloader = net::makeDownloader(chainFileUrl(name));
            const std::wstring file = widen(name);   // UTF-8 already checked by chainFileUrl
            context.view.show(context.progress, texts::checkingChain + file + L"...");
            connectChainServer();
            detectChainOrCertificate(
                *downloader->openStream(L""),
                [&](ChainOrCertificate& content, CertValidation& validation) {
                    onChainDetected(context, file, content, validation);
                },
                file);
            context.view.show(context.progress, texts::chainPrefix + file + texts::chainDone);
        }
        context.progress = 100;
        context.view.show(context.progress, texts::finished);
    } catch (const std::exception& e) {
        context.progress = 100;
        context.view.show(context.progress, texts::failed + widen(e.what()));
    }
}

} // namespace detection
} // namespace kestro
