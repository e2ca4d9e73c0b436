// Decoded certificates behind contexts, and the subject index over the four stores' snapshots.
#include "platform/CertLookup.h"

#include "platform/StandInState.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

using namespace kplatform::standin::detail;

namespace {

// Where a certificate sits: its store's place in the search order, then its place in the store.
using Position = std::pair<std::size_t, std::size_t>;

// The certificates of the stores' snapshots by the smallest attribute of their subject; those with
// no attribute, or one the reader cannot compare, are candidates for every name.
struct SubjectIndex {
    std::vector<StoreSnapshot> snapshots;
    std::unordered_map<std::string, std::vector<Position>> bySmallest;
    std::vector<Position> always;
};

const char* const kSearchOrder[] = {"MY", "AddressBook", "CA", "ROOT"};

const SubjectIndex& subjectIndex()
{
    static auto* cached = new SubjectIndex();  // used under the stand-in's mutex until the process ends
    std::vector<StoreSnapshot> now;
    for (const char* s : kSearchOrder)
        now.push_back(loadStoreSnapshot(s));
    if (!cached->snapshots.empty() && now == cached->snapshots)
        return *cached;
    SubjectIndex made;
    for (std::size_t s = 0; s < now.size(); ++s) {
        for (std::size_t i = 0; i < now[s]->size(); ++i) {
            const CertDerFacts& facts = factsOf((*now[s])[i]);
            const auto* subject = reinterpret_cast<const unsigned char*>(facts.subject.data());
            std::vector<std::string> attributes = nameAttributes(subject, facts.subject.size());
            if (attributes.empty() || std::find(attributes.begin(), attributes.end(), "*") != attributes.end())
                made.always.emplace_back(s, i);
            else
                made.bySmallest[*std::min_element(attributes.begin(), attributes.end())].emplace_back(s, i);
        }
    }
    made.snapshots = std::move(now);
    *cached = std::move(made);
    return *cached;
}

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
    const SubjectIndex index = subjectIndex();
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    std::vector<std::string> attributes =
        length > 0 ? nameAttributes(der, static_cast<std::size_t>(length)) : std::vector<std::string>{"*"};
    OPENSSL_free(der);

    std::vector<Position> positions = index.always;
    if (std::find(attributes.begin(), attributes.end(), "*") != attributes.end()) {
        // A name the reader cannot compare: every certificate is a candidate.
        for (const auto& [key, list] : index.bySmallest)
            positions.insert(positions.end(), list.begin(), list.end());
    } else {
        for (const std::string& attribute : std::set<std::string>(attributes.begin(), attributes.end())) {
            auto it = index.bySmallest.find(attribute);
            if (it != index.bySmallest.end())
                positions.insert(positions.end(), it->second.begin(), it->second.end());
        }
    }
    std::sort(positions.begin(), positions.end());
    std::vector<std::shared_ptr<X509>> found;
    for (const Position& p : positions)
        if (std::shared_ptr<X509> x = decodedOf((*index.snapshots[p.first])[p.second]))
            found.push_back(std::move(x));
    return found;
}

} // namespace kplatform
