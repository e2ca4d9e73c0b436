// Decoded certificates behind contexts, and issuer candidates by subject through the stores' indexes.
#include "platform/CertLookup.h"

#include "platform/StandInState.h"

#include <string>
#include <utility>

using namespace kplatform::standin::detail;

namespace {

const char* const kSearchOrder[] = {"MY", "AddressBook", "CA", "ROOT"};

} // namespace

namespace kplatform {

std::shared_ptr<X509> decodedCertificate(PCCERT_CONTEXT context)
{
    Guard g(state().mutex);
    ContextObject* object = findContext(context);
    if (!object || !object->info)
        return nullptr;
    return decodedOf(*object->info, object->der);
}

std::vector<std::shared_ptr<X509>> subjectCandidates(const X509_NAME* name)
{
    Guard g(state().mutex);
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    const std::string nameDer = length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length))
                                           : std::string();
    OPENSSL_free(der);
    const std::vector<std::string> keys = lookupKeysOf(nameDer);

    std::vector<std::shared_ptr<X509>> found;
    for (const char* store : kSearchOrder) {
        // Through the store's index, only the certificates named like `name` are read.
        std::vector<std::shared_ptr<X509>> here = withStoreReading(store, [&](const StoreReading& reading) {
            std::vector<std::shared_ptr<X509>> candidates;
            for (std::size_t i : reading.named(keys))
                if (std::shared_ptr<X509> x = decodedOf(reading.at(i)))
                    candidates.push_back(std::move(x));
            return candidates;
        });
        found.insert(found.end(), here.begin(), here.end());
    }
    return found;
}

} // namespace kplatform
