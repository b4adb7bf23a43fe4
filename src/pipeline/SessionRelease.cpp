#include "pipeline/SessionRelease.h"

#include "trace/Log.h"

#include <boost/thread/exceptions.hpp>

#include <utility>

namespace cgictl {

namespace {

// Records handed over before the thread is woken: a wake per record would cost the logouts more than it saves.
constexpr std::size_t kRecordsPerWake = 64;

}  // namespace

SessionRelease::SessionRelease(std::size_t count) {
    records_.reserve(count);
    try {
        thread_ = boost::thread([this] { releaseHandedOver(); });
    } catch (const boost::thread_resource_error& e) {
        QLOG_DEBUG << "The sessions' records end on the stopping thread: " << e.what();
    }
}

SessionRelease::~SessionRelease() {
    if (!thread_.joinable()) {
        release(told_, records_.size());
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        mayEnd_ = records_.size();
        finished_ = true;
    }
    handedOver_.notify_one();
    thread_.join();
}

void SessionRelease::handOver(boost::shared_ptr<SessionData> record) {
    // Past the room asked for, the vector would move what the thread reads: such a record ends here.
    if (records_.size() == records_.capacity()) {
        record.reset();
        return;
    }
    records_.push_back(std::move(record));
    if (records_.size() - told_ < kRecordsPerWake) {
        return;
    }
    if (thread_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            mayEnd_ = records_.size();
        }
        handedOver_.notify_one();
    } else {
        release(told_, records_.size());
    }
    told_ = records_.size();
}

void SessionRelease::releaseHandedOver() {
    std::size_t ended = 0;
    bool finished = false;
    while (!finished) {
        std::size_t until = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            handedOver_.wait(lock, [&] { return mayEnd_ > ended || finished_; });
            until = mayEnd_;
            finished = finished_;
        }
        release(ended, until);
        ended = until;
    }
}

void SessionRelease::release(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        records_[i].reset();
    }
}

}  // namespace cgictl
