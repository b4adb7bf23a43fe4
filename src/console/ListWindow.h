#pragma once
// The window parameters of the console's paged lists and the single values that answer them.

#include "records/BVAdvancedParams.h"

#include <cstdint>

namespace cgictl {
struct CGI;
}

struct ListWindow {
    int page;
    int pageSize;
    int start;
    int finish;
    int32_t pageNumQuery;
};

// Reads "page" (1), "pageSize" (20), "start" (0), "finish" (0) and "pageNumQuery" (-1) in this order;
// a present value that is no 32-bit decimal raises boost::bad_lexical_cast.
ListWindow readListWindow(const cgictl::CGI& request);

// Adds "itemStart" = start, "pageNumQuery" only when above 0, and "count", as integer fields.
void addWindowFields(BVAdvancedParams& single, int start, int32_t pageNumQuery, int count);
