#include "frame/TimeText.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cctype>
#include <locale>
#include <sstream>

namespace {

// The facet reads its year greedily and is lenient about separators, so a bare number such as a
// day count ("41289") would come back as a date in the year 4128; the text must open with the
// "YYYY-MM-DD" the format names.
bool opensWithDate(const std::string& text) {
    static constexpr char kShape[] = "dddd-dd-dd";
    if (text.size() < sizeof kShape - 1) {
        return false;
    }
    for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool parseTimeText(const std::string& text, int64_t* out) {
    namespace pt = boost::posix_time;
    if (!opensWithDate(text)) {
        return false;
    }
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
