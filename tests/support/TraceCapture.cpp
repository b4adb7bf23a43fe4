/*
 * Diverts the process-wide trace output into memory while a guard object lives. The guard saves
 * the current configurator and flag, installs its own sink, and answers queries from copies of
 * that sink's records. Because the state is global, nested guards must end in reverse order, or an
 * earlier configurator is put back too soon.
 */
#include "tests/support/TraceCapture.h"

#include <mutex>

#include "trace/TraceManager.h"

namespace quillon_test {
// The mutex guards `records` alone; `threshold` is const, so getLevel() reads it without locking.
struct MemoryTraceSink::State {
    explicit State(int level) : threshold(level) {}
    const int threshold;
    mutable std::mutex mutex;
    std::vector<cctrace::TraceRecord> records;
};

MemoryTraceSink::MemoryTraceSink(int threshold) : state_(std::make_unique<State>(threshold)) {}

MemoryTraceSink::~MemoryTraceSink() = default;

// Stores whatever it is given; the threshold is only reported through getLevel(), not applied
// here.
void MemoryTraceSink::write(const cctrace::TraceRecord& record) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->records.push_back(record);
}

int MemoryTraceSink::getLevel() const { return state_->threshold; }

std::vector<cctrace::TraceRecord> MemoryTraceSink::records() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->records;
}

void MemoryTraceSink::clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->records.clear();
}

TraceCapture::TraceCapture(cctrace::Level threshold)
    : sink_(std::make_shared<MemoryTraceSink>(static_cast<int>(threshold))),
      previousConfigurator_(cctrace::TraceManager::instance().getConfigurator()),
      previousEnabled_(cctrace::traceEnabled.load()) {
    // The sink goes in before the flag is raised, so statements this enables already find it.
    cctrace::TraceManager::instance().setConfigurator(std::make_shared<OneSinkConfigurator>(sink_));
    cctrace::traceEnabled.store(true);
}

TraceCapture::~TraceCapture() {
    cctrace::TraceManager::instance().setConfigurator(previousConfigurator_);
    cctrace::traceEnabled.store(previousEnabled_);
}

std::vector<cctrace::TraceRecord> TraceCapture::records() const { return sink_->records(); }

std::vector<std::string> TraceCapture::texts() const {
    std::vector<std::string> texts;
    for (const auto& record : sink_->records()) {
        texts.push_back(record.text());
    }
    return texts;
}

std::string TraceCapture::joined() const {
    std::string all;
    for (const auto& text : texts()) {
        if (!all.empty()) {
            all += "\n";
        }
        all += text;
    }
    return all;
}

// Searches each record's text on its own, so a fragment that spans two records is not found.
bool TraceCapture::contains(const std::string& fragment) const {
    for (const auto& text : texts()) {
        if (text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void TraceCapture::clear() { sink_->clear(); }

}  // namespace quillon_test
