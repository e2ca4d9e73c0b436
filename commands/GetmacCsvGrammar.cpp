/*
 * A Boost.Spirit Qi grammar splits text into rows of string columns. parseGetmacCsv runs one
 * shared instance of it and accepts the text only when the parse consumes all of it.
 */
#include "commands/GetmacCsvGrammar.h"

#include <boost/spirit/include/qi.hpp>

namespace OrvalisLibrary {

namespace {

namespace qi = boost::spirit::qi;

template <class Iterator>
struct GetmacCsvGrammar : qi::grammar<Iterator, std::vector<GetmacRow>()> {
    GetmacCsvGrammar() : GetmacCsvGrammar::base_type(start, "start")
    {
        // A doubled quotation mark inside quotes yields one mark through qi::attr, so "a""b" reads
        // as a"b. The quoted form is tried before the unquoted one.
        quoted = qi::lit('"') >> *((qi::lit("\"\"") >> qi::attr('"')) | ~qi::char_('"')) >> qi::lit('"');
        // An unquoted column may be empty, so an empty text parses as one row with one empty
        // column.
        column = quoted | *~qi::char_(',');
        line = column % ',';
        start = line % qi::eol;
        quoted.name("quoted");
        column.name("column");
        line.name("line");
    }

    qi::rule<Iterator, std::vector<GetmacRow>()> start;
    qi::rule<Iterator, GetmacRow()> line;
    qi::rule<Iterator, std::string()> column;
    qi::rule<Iterator, std::string()> quoted;
};

} // namespace

bool parseGetmacCsv(const std::string& text, std::vector<GetmacRow>& rows)
{
    rows.clear();
    // Built once, on the first call, and then only read by every later call.
    static const GetmacCsvGrammar<std::string::const_iterator> grammar;
    auto first = text.cbegin();
    const bool matched = qi::parse(first, text.cend(), grammar, rows);
    // A partial match is refused and the rows are cleared, so the caller never gets part of the
    // rows.
    if (!matched || first != text.cend()) {
        rows.clear();
        return false;
    }
    return true;
}

} // namespace OrvalisLibrary
