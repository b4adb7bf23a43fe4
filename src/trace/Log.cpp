#include "trace/Log.h"

#include <mutex>

#include "trace/TraceManager.h"

namespace cctrace {

std::atomic<bool> traceEnabled{false};

namespace detail {

std::atomic<std::uint64_t> cachedThreshold{0};

std::uint32_t currentGeneration() { return TraceManager::instance().generation(); }

}  // namespace detail

namespace {

class LoggerCache {
public:
    LoggerCache() {
        // The manager must outlive the cache: statements made during exit reach both.
        TraceManager::instance();
    }

    ~LoggerCache() {
        // Statements made after this point (from later static destructors) write nothing.
        traceEnabled.store(false);
        detail::cachedThreshold.store(0);
    }

    std::shared_ptr<ITraceSink> get() {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new configurator shows as a new generation; the sole-owner test also catches a
        // manager that let go of its loggers.
        if (!logger_ || logger_.use_count() == 1 || generation_ != TraceManager::instance().generation()) {
            logger_ = TraceManager::instance().getLogger(kProgramComponent, generation_);
        }
        publishThreshold();
        return logger_;
    }

private:
    // Lets statements skip this lock while the configuration stays as it was when the logger was fetched.
    void publishThreshold() {
        std::uint64_t cached = 0;
        if (logger_ && generation_ == TraceManager::instance().generation()) {
            cached = static_cast<std::uint64_t>(generation_) << 32 |
                     static_cast<std::uint32_t>(static_cast<std::int32_t>(logger_->getLevel()));
        }
        detail::cachedThreshold.store(cached, std::memory_order_release);
    }

    std::mutex mutex_;
    std::shared_ptr<ITraceSink> logger_;
    std::uint32_t generation_ = 0;
};

LoggerCache& loggerCache() {
    static LoggerCache cache;
    return cache;
}

}  // namespace

std::shared_ptr<ITraceSink> getTraceLogger() { return loggerCache().get(); }

namespace detail {

bool admitsSlow(int level) {
    std::shared_ptr<ITraceSink> logger = getTraceLogger();
    return logger && logger->getLevel() <= level;
}

}  // namespace detail
}  // namespace cctrace
