// One reading of a store, whole or through its index: certificates by place, SHA-1 and subject key.
#include "platform/StandInState.h"

#include <algorithm>

namespace kplatform {
namespace standin {
namespace detail {

const std::string& subjectKeyOf(const StoredCert& cert)
{
    Guard g(state().mutex);
    if (cert.info->subjectKey.empty())
        cert.info->subjectKey = subjectKeyOf(factsOf(cert).subject);
    return cert.info->subjectKey;
}

StoreReading::StoreReading(StoreSnapshot whole) : whole_(std::move(whole)) {}

StoreReading::StoreReading(const std::string& store, std::vector<IndexEntry> index)
    : store_(store), indexed_(std::move(index))
{
    // Entries without a certificate are dropped, so a position i counts certificates only.
    indexed_.erase(std::remove_if(indexed_.begin(), indexed_.end(), [](const IndexEntry& e) { return e.sha1.empty(); }),
                   indexed_.end());
}

// whole_ set means a full snapshot; otherwise positions index indexed_.
std::size_t StoreReading::size() const { return whole_ ? whole_->size() : indexed_.size(); }

const std::string& StoreReading::sha1(std::size_t i) const { return whole_ ? (*whole_)[i].sha1 : indexed_[i].sha1; }

const std::string& StoreReading::subjectKey(std::size_t i) const
{
    return whole_ ? subjectKeyOf((*whole_)[i]) : indexed_[i].subjectKey;
}

std::vector<std::size_t> StoreReading::named(const std::vector<std::string>& keys) const
{
    Guard g(state().mutex);
    // The key map is built on the first call only, under the mutex, since a const reading fills
    // it.
    if (!byKey_) {
        byKey_.emplace();
        for (std::size_t i = 0; i < size(); ++i)
            (*byKey_)[subjectKey(i)].push_back(i);
    }
    std::vector<std::size_t> places;
    auto add = [&](const std::string& key) {
        auto it = byKey_->find(key);
        if (it != byKey_->end())
            places.insert(places.end(), it->second.begin(), it->second.end());
    };
    // A "*" among the keys returns every place; otherwise "*"-keyed certificates are always added
    // beside those under each key, then sorted and deduplicated.
    if (std::find(keys.begin(), keys.end(), "*") != keys.end()) {
        for (const auto& entry : *byKey_)
            places.insert(places.end(), entry.second.begin(), entry.second.end());
    } else {
        add("*");
        for (const std::string& key : keys)
            if (key != "*")
                add(key);
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

StoredCert StoreReading::at(std::size_t i) const
{
    if (whole_)
        return (*whole_)[i];
    Guard g(state().mutex);
    auto kept = read_.find(i);
    if (kept != read_.end())
        return kept->second;
    const IndexEntry& e = indexed_[i];
    StoredCert c;
    FileStamp stamp;
    countCertificateFileRead();
    // The file must still carry its indexed stamp and SHA-1 and be well-formed; otherwise the
    // reading no longer describes the store and StaleStoreReading is thrown.
    if (readStoreFile(storeFolder(store_), e.file.name, c.der, stamp) != StoreFileRead::Read || stamp != e.file)
        throw StaleStoreReading();
    c.file = e.file.name;
    c.sha1 = sha1Hex(c.der);
    if (c.sha1 != e.sha1 || !factsOf(c).wellFormed)
        throw StaleStoreReading();
    // Properties are loaded once per reading, at the first certificate read.
    if (!props_)
        props_ = loadAllProperties(store_);
    auto p = props_->find(c.sha1);
    if (p != props_->end())
        c.props = p->second;
    // Kept in read_, so a later at(i) or readSoFar returns it without reading the file again.
    return read_.emplace(i, std::move(c)).first->second;
}

std::vector<StoredCert> StoreReading::readSoFar() const
{
    if (whole_)
        return *whole_;
    Guard g(state().mutex);
    std::vector<StoredCert> out;
    for (const auto& entry : read_)
        out.push_back(entry.second);
    return out;
}

} // namespace detail
} // namespace standin
} // namespace kplatform
