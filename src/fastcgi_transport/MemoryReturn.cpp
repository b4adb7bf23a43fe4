#include "fastcgi_transport/MemoryReturn.h"

#include <malloc.h>

namespace cgictl {

namespace {

// Fewer connections than this leave too little behind to be worth a trim.
constexpr std::size_t kFlood = 32;

}  // namespace

void MemoryReturn::observe(std::size_t open) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open > peak_) {
        peak_ = open;
        return;
    }
    if (peak_ >= kFlood && open <= peak_ / 4) {
        ::malloc_trim(0);
        peak_ = open;
    }
}

}  // namespace cgictl
