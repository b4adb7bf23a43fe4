/*
 * Holds the filters of a sink behind a read-write lock, so several threads can test records at
 * once while addFilter waits for sole access.
 */
#include "trace/TraceSinkBase.h"

#include <utility>
#include <vector>

#include "cctool/threading/ReadWriteLock.h"

namespace cctrace {

struct TraceSinkBase::Filters {
    mutable cctool::threading::ReadWriteLock lock;
    std::vector<std::shared_ptr<ITraceFilter>> list;
};

TraceSinkBase::TraceSinkBase() : filters_(std::make_unique<Filters>()) {}

TraceSinkBase::~TraceSinkBase() = default;

void TraceSinkBase::addFilter(std::shared_ptr<ITraceFilter> filter) {
    cctool::threading::WriteLock guard(filters_->lock);
    filters_->list.push_back(std::move(filter));
}

bool TraceSinkBase::filter(const TraceRecord& record) const {
    cctool::threading::ReadLock guard(filters_->lock);
    // Filters run in the order they were added, and the first refusal ends the loop, so later ones
    // don't see the record.
    for (const auto& each : filters_->list) {
        if (!each->accept(record)) {
            return false;
        }
    }
    return true;
}

}  // namespace cctrace
