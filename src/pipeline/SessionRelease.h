#pragma once

#include "pipeline/SessionData.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace cgictl {

// Ends the records of the sessions a stop logs out on a thread of its own, beside the logouts of the next ones: a
// record's end (its timer, its console client's way back to the pool, its memory) costs about as much as its
// logout. The records end in the order they are handed over. Where no thread can be started, they end on the thread
// that hands them over.
// handOver and the destructor are called from one thread.
class SessionRelease {
public:
    // Room for `count` records; any handed over beyond them ends at once on the calling thread.
    explicit SessionRelease(std::size_t count);
    // Ends every record handed over and not yet ended, then joins the thread.
    ~SessionRelease();
    SessionRelease(const SessionRelease&) = delete;
    SessionRelease& operator=(const SessionRelease&) = delete;

    // Takes the last owner of a record whose session has ended; the thread is woken once per few records.
    void handOver(boost::shared_ptr<SessionData> record);

private:
    void releaseHandedOver();
    void release(std::size_t from, std::size_t to);

    // Filled by handOver up to its reserved size, never beyond, so that the thread may read what it was told of
    // while the next records are added.
    std::vector<boost::shared_ptr<SessionData>> records_;
    std::mutex mutex_;
    std::condition_variable handedOver_;
    std::size_t mayEnd_ = 0;  // under mutex_
    bool finished_ = false;   // under mutex_
    // How many records the thread was told of, or (without a thread) were ended; the handing thread's own.
    std::size_t told_ = 0;
    boost::thread thread_;
};

}  // namespace cgictl
