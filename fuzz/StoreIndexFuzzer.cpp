// A store's index file from untrusted bytes (anyone who can write the user's store folder writes it).
// Its check sum covers everything before the last line, which random bytes never match; the input is
// therefore read twice: as it stands, and with its last "sha256 " line (if any) replaced by the right
// one, so the entries' lines are reached. Entries read are written back and must read the same.
#include "platform/HexDigests.h"
#include "platform/StoreIndex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace kplatform::standin::detail;

namespace {

bool same(const std::vector<IndexEntry>& a, const std::vector<IndexEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].file != b[i].file || a[i].sha1 != b[i].sha1 || a[i].subjectKey != b[i].subjectKey)
            return false;
    return true;
}

void exercise(std::string_view text)
{
    const std::optional<std::vector<IndexEntry>> entries = parseStoreIndex(text);
    if (!entries)
        return;
    const std::string written = storeIndexText(*entries);
    const std::optional<std::vector<IndexEntry>> again = parseStoreIndex(written);
    if (written.empty() || !again || !same(*entries, *again))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    exercise(input);
    std::size_t body = input.rfind("\nsha256 ");
    body = body == std::string_view::npos ? (input.compare(0, 7, "sha256 ") == 0 ? 0 : size) : body + 1;
    std::string summed(input.substr(0, body));
    summed += "sha256 " + sha256Hex(summed) + "\n";
    exercise(summed);
    return 0;
}
