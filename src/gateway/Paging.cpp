/*
 * Turns a page number, page size and record count into a clamped window, computing in 64 bits so
 * that the products cannot overflow.
 */
#include "gateway/Paging.h"

#include <algorithm>
#include <limits>

namespace {

int32_t clamped(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

PageWindow hostPageWindow(int32_t page, int32_t pageSize, int32_t count) {
    int64_t p = std::max<int32_t>(page, 1);
    const int64_t size = std::max<int32_t>(pageSize, 0);
    int64_t start = (p - 1) * size;
    // Page 3 of size 10 with 20 records starts at 20, so it becomes page 2, indexes 10 to 19.
    if (start >= count) {
        --p;
        start = (p - 1) * size;
    }
    if (count <= 0) return PageWindow{0, 0, 0};
    const int64_t finish = std::min<int64_t>(start + size, count);
    return PageWindow{clamped(p), clamped(start), clamped(finish)};
}

PageWindow licencePageWindow(int32_t page, int32_t pageSize, int32_t count) {
    int64_t p = std::max<int32_t>(page, 1);
    const int64_t size = std::max<int32_t>(pageSize, 0);
    // A start equal to the count stays: with 20 records and size 10, page 3 gives an empty window,
    // while page 4 becomes page 1.
    if ((p - 1) * size > count) p = 1;
    const int64_t start = (p - 1) * size;
    const int64_t finish = std::min<int64_t>(start + size, std::max<int32_t>(count, 0));
    return PageWindow{clamped(p), clamped(start), clamped(finish)};
}
