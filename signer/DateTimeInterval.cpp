#include "signer/DateTimeInterval.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <locale>
#include <sstream>

namespace kestro {
namespace signer {

class DateTimeInterval::DateTimeIntervalImpl {
public:
    boost::posix_time::ptime notBefore;
    boost::posix_time::ptime notAfter;
};

namespace {

std::string format(const boost::posix_time::ptime& time, const char* pattern) {
    std::ostringstream out;
    // The locale owns the facet.
    out.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_facet(pattern ? pattern : "")));
    out << time;
    return out.str();
}

} // namespace

DateTimeInterval::DateTimeInterval() : DateTimeInterval(boost::posix_time::ptime(), boost::posix_time::ptime()) {}

DateTimeInterval::DateTimeInterval(const boost::posix_time::ptime& notBefore, const boost::posix_time::ptime& notAfter)
    : impl_(std::make_shared<DateTimeIntervalImpl>()) {
    impl_->notBefore = notBefore;
    impl_->notAfter = notAfter;
}

boost::posix_time::ptime DateTimeInterval::notBefore() const { return impl_->notBefore; }
boost::posix_time::ptime DateTimeInterval::notAfter() const { return impl_->notAfter; }

std::string DateTimeInterval::formatNotBefore(const char* pattern) const { return format(impl_->notBefore, pattern); }
std::string DateTimeInterval::formatNotAfter(const char* pattern) const { return format(impl_->notAfter, pattern); }

} // namespace signer
} // namespace kestro
