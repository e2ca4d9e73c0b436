#pragma once
// The chain index "Chains.xml": each child element of the root "Chains" names one chain file in its
// attribute "file".
#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

namespace kestro {
namespace detection {

// The document as a tree. Throws the XML reader's exceptions for a document that is not XML, and
// std::runtime_error "Chain index nested too deeply" for elements nested more than kMaxIndexDepth deep.
boost::property_tree::ptree parseChainIndex(const std::string& xml);

// The child elements of "Chains" in document order. Throws the tree's exception when there is no "Chains".
std::vector<const boost::property_tree::ptree*> chainIndexEntries(const boost::property_tree::ptree& tree);

// The entry's attribute "file" (bytes as they stand); throws the tree's exception when it has none.
std::string chainFileName(const boost::property_tree::ptree& entry);

// All three steps: every entry's file name.
std::vector<std::string> readChainIndex(const std::string& xml);

constexpr int kMaxIndexDepth = 64;

} // namespace detection
} // namespace kestro
