#pragma once
// Request values that several commands read alike.

#include <cstdint>

namespace cgictl {
struct CGI;
}

// The request's "id" as an integer (default 0), a negative value read as 0. A value that is no
// number raises boost::bad_lexical_cast.
int32_t readNonNegativeId(const cgictl::CGI& request);
