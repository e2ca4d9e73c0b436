#include "commands/net/HttpClientDownloader.h"

#include "commands/net/HttpClientDownloaderImpl.h"

namespace OrvalisLibrary {
namespace net {

HttpClientDownloader::HttpClientDownloader(std::wstring url)
    : impl(std::make_shared<HttpClientDownloaderImpl>(url, 60000, true, kSignatureBodyLimit))
{
}

std::istream* HttpClientDownloader::openStream()
{
    return impl->openStream(std::wstring());
}

HttpResponseInfo HttpClientDownloader::responseInfo()
{
    return impl->responseInfo();
}

} // namespace net
} // namespace OrvalisLibrary
