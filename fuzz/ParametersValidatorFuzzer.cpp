// The parameter validator, with the input as one parameter value. Its verdict does not depend on where
// the value sits: under which tested name, in which place of a name's values, beside which passing
// parameters; a value refused is refused as well with blanks around it.

#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "frame/Error.h"
#include "pipeline/CGI.h"
#include "pipeline/ParametersValidators.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

const cgictl::ParametersValidator& validator() {
    static const cgictl::ParametersValidator instance;
    return instance;
}

// True when a request of these parameters (after "action") passes.
bool passes(const Pairs& pairs) {
    cgictl::CGI request;
    request.addParam("action", "getHosts");
    for (const auto& [name, value] : pairs) request.addParam(name, value);
    try {
        validator().validate(request);
    } catch (const cgictl::Error::InvalidRequestError&) {
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value = quillon_fuzz::textOf(data, size);
    const bool verdict = passes({{"q", value}});
    const Pairs placements[] = {
        {{"zz", value}},
        {{"AA", "fine"}, {"AA", value}},
        {{"m", value}, {"m", "fine"}, {"n", "1"}},
        {{"HTTP_USER_AGENT", value}, {"id", "12"}},
    };
    for (const Pairs& pairs : placements)
        quillon_fuzz::mustHold(passes(pairs) == verdict, "the verdict does not depend on the value's place");
    if (!verdict) quillon_fuzz::mustHold(!passes({{"q", " " + value + " "}}), "blanks around do not clear a value");

    // The numeric parameters: their verdict does not depend on the place either.
    const bool numeric = passes({{"RPT_ID", value}});
    quillon_fuzz::mustHold(passes({{"TQDSH_OPT_FILENAME", "7"}, {"TQDSH_OPT_FILENAME", value}}) == numeric,
                           "the numeric verdict does not depend on the value's place");
    if (numeric) quillon_fuzz::mustHold(verdict, "a numeric value that passes passes as text");
    return 0;
}
