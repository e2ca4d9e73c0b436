#include "chaininstaller/ChainIndex.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace kestro {
namespace detection {
namespace {

// The XML reader descends once per nested element; a deeply nested document would exhaust the stack.
// An upper bound of the element depth, scanned in one pass (comments, CDATA and declarations skipped).
int elementDepth(const std::string& xml)
{
    int depth = 0, deepest = 0;
    std::size_t at = 0;
    const auto skipTo = [&](const char* end) {
        const std::size_t found = xml.find(end, at);
        at = found == std::string::npos ? xml.size() : found + std::char_traits<char>::length(end);
    };
    while ((at = xml.find('<', at)) != std::string::npos) {
        if (xml.compare(at, 4, "<!--") == 0) {
            skipTo("-->");
        } else if (xml.compare(at, 9, "<![CDATA[") == 0) {
            skipTo("]]>");
        } else if (xml.compare(at, 2, "<?") == 0 || xml.compare(at, 2, "<!") == 0) {
            skipTo(">");
        } else if (xml.compare(at, 2, "</") == 0) {
            depth = depth > 0 ? depth - 1 : 0;
            skipTo(">");
        } else {
            // An opening tag: find its end outside quoted attribute values.
            char quote = 0;
            std::size_t end = at + 1;
            for (; end < xml.size(); ++end) {
                const char c = xml[end];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= xml.size() || xml[end - 1] != '/')
                deepest = std::max(deepest, ++depth);
            at = end + 1;
        }
        if (at >= xml.size())
            break;
    }
    return deepest;
}

} // namespace

boost::property_tree::ptree parseChainIndex(const std::string& xml)
{
    if (elementDepth(xml) > kMaxIndexDepth)
        throw std::runtime_error("Chain index nested too deeply");
    boost::property_tree::ptree tree;
    std::istringstream in(xml);
    boost::property_tree::read_xml(in, tree);
    return tree;
}

std::vector<const boost::property_tree::ptree*> chainIndexEntries(const boost::property_tree::ptree& tree)
{
    std::vector<const boost::property_tree::ptree*> entries;
    for (const auto& child : tree.get_child("Chains")) {
        if (child.first.compare(0, 4, "<xml") != 0)   // not the root's attributes or a comment
            entries.push_back(&child.second);
    }
    return entries;
}

std::string chainFileName(const boost::property_tree::ptree& entry)
{
    return entry.get_child("<xmlattr>.file").data();
}

std::vector<std::string> readChainIndex(const std::string& xml)
{
    const boost::property_tree::ptree tree = parseChainIndex(xml);
    std::vector<std::string> files;
    for (const boost::property_tree::ptree* entry : chainIndexEntries(tree))
        files.push_back(chainFileName(*entry));
    return files;
}

} // namespace detection
} // namespace kestro
