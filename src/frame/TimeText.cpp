#include "frame/TimeText.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <locale>
#include <sstream>

bool parseTimeText(const std::string& text, int64_t* out)
{
    namespace pt = boost::posix_time;
    try {
        pt::ptime value(boost::date_time::not_a_date_time);
        std::istringstream input(text);
        // The locale owns the facet.
        input.imbue(std::locale(std::locale::classic(), new pt::time_input_facet("%Y-%m-%d %H:%M:%S%F%Q")));
        input >> value;
        if (value.is_special()) {
            return false;
        }
        const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
        *out = (value - epoch).total_microseconds() / 1000000;
        return true;
    } catch (...) {
        return false;
    }
}
