#pragma once
// The page windows of the paged listings. Pure functions; thread-safe.
//
// A page below 1 reads as page 1 and a negative page size as 0, so that no window ever starts before
// the first record; windows beyond 32-bit range are cut at its end.

#include <cstdint>

struct PageWindow {
    int32_t page = 0;
    int32_t start = 0;   // index of the first record returned
    int32_t finish = 0;  // one past the last (may lie below start: then nothing is returned)
};

// The unsorted-hosts listing: a page past the end goes back one page (once); no record gives 0, 0, 0.
PageWindow hostPageWindow(int32_t page, int32_t pageSize, int32_t count);
// The licence listing: a page whose start lies beyond the count falls back to page 1.
PageWindow licencePageWindow(int32_t page, int32_t pageSize, int32_t count);
