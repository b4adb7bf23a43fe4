/*
 * Reads the paging parameters of a list request and writes the matching fields of its answer.
 */
#include "console/ListWindow.h"

#include "pipeline/CGI.h"

ListWindow readListWindow(const cgictl::CGI& request) {
    ListWindow window{};
    window.page = request.getIntParamOr("page", 1);
    window.pageSize = request.getIntParamOr("pageSize", 20);
    window.start = request.getIntParamOr("start", 0);
    window.finish = request.getIntParamOr("finish", 0);
    window.pageNumQuery = request.getIntParamOr("pageNumQuery", -1);
    return window;
}

void addWindowFields(BVAdvancedParams& single, int start, int32_t pageNumQuery, int count) {
    single.addLongParam(L"itemStart", start);
    // The default -1 and 0 add no field; a request with 3 gets 3 back.
    if (pageNumQuery > 0) single.addLongParam(L"pageNumQuery", pageNumQuery);
    single.addLongParam(L"count", count);
}
