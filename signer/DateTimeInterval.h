#pragma once
// The validity interval of a certificate, in UTC as written in the certificate.
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <string>

namespace kestro {
namespace signer {

class DateTimeInterval {
public:
    class DateTimeIntervalImpl;

    // Both ends not-a-date-time.
    DateTimeInterval();
    DateTimeInterval(const boost::posix_time::ptime& notBefore, const boost::posix_time::ptime& notAfter);

    boost::posix_time::ptime notBefore() const;
    boost::posix_time::ptime notAfter() const;

    // The time written with a strftime-style format such as "%d/%m/%Y %H:%M:%S".
    std::string formatNotBefore(const char* format) const;
    std::string formatNotAfter(const char* format) const;

private:
    std::shared_ptr<DateTimeIntervalImpl> impl_;
};

} // namespace signer
} // namespace kestro
