/*
 * Reads a request's id and clamps negative numbers to 0.
 */
#include "console/RequestIds.h"

#include "pipeline/CGI.h"

#include <algorithm>

int32_t readNonNegativeId(const cgictl::CGI& request) { return std::max(request.getIntParamOr("id", 0), 0); }
