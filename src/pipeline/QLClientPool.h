#pragma once

#include "platform/com/ClassRegistry.h"
#include "trace/Log.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <cstdint>
#include <deque>
#include <exception>
#include <iosfwd>
#include <stdexcept>
#include <vector>

namespace cgictl {

struct CGI;

// Hands out console clients and keeps between MinFreeObjects and MaxFreeObjects of them ready.
// Refills and trims run on the pool's own thread; nothing of a returned client is reset.
// Thread-safe. Held only by shared pointers (every control keeps the pool alive).
// The sessions pool IConsoleClient objects (ConsoleClientPool), made by the factory the layer above gives.
template <class Client>
class QLClientPool : public boost::enable_shared_from_this<QLClientPool<Client>> {
public:
    typedef boost::shared_ptr<Client> ClientPtr;
    // Makes one unconnected client; cheap, fails only when memory runs out.
    typedef boost::function<ClientPtr()> ClientFactory;

    // A lease of one client: the client belongs to the holder while the control lives and goes
    // back to the pool when it is destroyed. Made only by the pool, held by shared pointers.
    class QLClientControl {
    public:
        QLClientControl(boost::shared_ptr<QLClientPool> pool, ClientPtr client)
            : m_pool(std::move(pool)), m_client(std::move(client)) {
            QLOG_DEBUG << "QLClientControl[" << static_cast<const void*>(this) << "] created";
        }
        QLClientControl(const QLClientControl&) = delete;
        QLClientControl& operator=(const QLClientControl&) = delete;

        ~QLClientControl() {
            m_pool->addObject(m_client);
            QLOG_DEBUG << "QLClientControl[" << static_cast<const void*>(this) << "] destroyed";
            m_client.reset();
            m_pool.reset();
        }

        Client& client() const { return *m_client; }
        Client* operator->() const { return m_client.get(); }

        // Runs one request on the leased client (Client::executeCommand).
        void executeCommand(CGI& request, std::ostream& out) const { m_client->executeCommand(request, out); }

    private:
        boost::shared_ptr<QLClientPool> m_pool;
        ClientPtr m_client;
    };

    typedef boost::shared_ptr<QLClientControl> ControlPtr;

    // Use createQLClientPool.
    QLClientPool(std::uint32_t minFreeSize, std::uint32_t maxFreeSize, ClientFactory factory)
        : m_minFreeSize(minFreeSize),
          m_maxFreeSize(maxFreeSize),
          m_factory(std::move(factory)),
          m_work(boost::asio::make_work_guard(m_service)),
          m_thread([this]() { runPoolThread(); }) {
        boost::asio::post(m_service, []() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); });
        try {
            resize(0, m_minFreeSize);
        } catch (...) {
            stopPoolThread();
            throw;
        }
    }

    QLClientPool(const QLClientPool&) = delete;
    QLClientPool& operator=(const QLClientPool&) = delete;

    // Runs the resizes already posted, then ends the pool thread; the free clients go last.
    virtual ~QLClientPool() { stopPoolThread(); }

    // Never waits for the pool thread: an empty pool makes a new client on the caller's thread.
    ControlPtr getControl() {
        QLOG_DEBUG << "try get control";
        tryResize();
        {
            boost::unique_lock<boost::mutex> lock(m_queueMutex);
            if (!m_free.empty()) {
                QLOG_DEBUG << "return control from queue";
                ClientPtr client = m_free.front();
                ControlPtr control = makeControl(client);
                m_free.pop_front();
                ++m_objectsInUse;
                return control;
            }
        }
        QLOG_DEBUG << "create new control case queue empty!";
        return createNewControl();
    }

    // The number of free clients.
    std::size_t queueSize() {
        boost::unique_lock<boost::mutex> lock(m_queueMutex);
        QLOG_DEBUG << "queue size=" << m_free.size();
        return m_free.size();
    }

    // The number of clients handed out and not yet given back.
    std::int32_t objectsInUse() {
        boost::unique_lock<boost::mutex> lock(m_queueMutex);
        return m_objectsInUse;
    }

    // The refill rule: posts a grow to MaxFreeObjects when fewer than MinFreeObjects clients are
    // free, a trim to MinFreeObjects when more than MaxFreeObjects are; returns at once.
    void tryResize() {
        QLOG_DEBUG << "try resize";
        boost::unique_lock<boost::mutex> resizeLock(m_resizeMutex, boost::try_to_lock);
        if (!resizeLock.owns_lock()) {
            return;
        }
        QLOG_DEBUG << "no locked - GO!";
        const std::size_t current = queueSize();
        std::uint32_t target = 0;
        if (current < m_minFreeSize) {
            target = m_maxFreeSize;
        } else if (current > m_maxFreeSize) {
            target = m_minFreeSize;
        }
        QLOG_DEBUG << "m_minFreeSize=" << m_minFreeSize << " m_maxFreeSize=" << m_maxFreeSize
                   << " changeToSize=" << target;
        if (target != 0) {
            const std::uint32_t oldSize = static_cast<std::uint32_t>(current);
            boost::asio::post(m_service, [this, oldSize, target]() { resizeOnPoolThread(oldSize, target); });
        }
    }

    // Grows the free queue from oldSize to target (all new clients or none) or trims it to
    // target. Raises std::runtime_error for a target above 1000.
    void resize(std::uint32_t oldSize, std::uint32_t target) {
        if (target > kMaxPoolSize) {
            throw std::runtime_error("Attempt to create pool with more than 1000 threads.");
        }
        QLOG_DEBUG << " oldSize=" << oldSize << " newSize=" << target;
        boost::unique_lock<boost::mutex> resizeLock(m_resizeMutex);
        std::vector<ClientPtr> spare;
        if (oldSize < target) {
            QLOG_DEBUG << "increase size";
            spare.reserve(target - oldSize);
            for (std::uint32_t i = oldSize; i < target; ++i) {
                spare.push_back(m_factory());
            }
            QLOG_DEBUG << "m_minFreeSize=" << m_minFreeSize << " current=" << queueSize();
            if (queueSize() < m_minFreeSize) {
                QLOG_DEBUG << "add new";
                boost::unique_lock<boost::mutex> lock(m_queueMutex);
                m_free.insert(m_free.end(), spare.begin(), spare.end());
                spare.clear();
            } else {
                QLOG_DEBUG << "while we're grouwing up - there is a new already";
            }
        } else {
            boost::unique_lock<boost::mutex> lock(m_queueMutex);
            QLOG_DEBUG << "decrease. current=" << m_free.size() << " new=" << target;
            while (m_free.size() > target) {
                QLOG_DEBUG << "decrease. current=" << m_free.size() << " new=" << target;
                spare.push_back(m_free.front());
                m_free.pop_front();
            }
        }
        // The trimmed or dropped clients end here, outside the queue mutex.
        spare.clear();
    }

    // A client given back: goes to the back of the free queue.
    void addObject(const ClientPtr& client) {
        {
            boost::unique_lock<boost::mutex> lock(m_queueMutex);
            m_free.push_back(client);
            --m_objectsInUse;
            QLOG_DEBUG << "add object. object in use=" << m_objectsInUse;
        }
        tryResize();
    }

    // A control over a brand-new client made on the calling thread, bypassing the free queue.
    ControlPtr createNewControl() {
        boost::unique_lock<boost::mutex> lock(m_queueMutex);
        ++m_objectsInUse;
        QLOG_DEBUG << "object in use=" << m_objectsInUse;
        return makeControl(m_factory());
    }

    std::uint32_t minFreeSize() const { return m_minFreeSize; }
    std::uint32_t maxFreeSize() const { return m_maxFreeSize; }

    static constexpr std::uint32_t kMaxPoolSize = 1000;

private:
    typedef boost::asio::executor_work_guard<boost::asio::io_context::executor_type> WorkGuard;

    ControlPtr makeControl(const ClientPtr& client) {
        return boost::make_shared<QLClientControl>(this->shared_from_this(), client);
    }

    void runPoolThread() {
        // Work items never throw (resizeOnPoolThread catches), so run() ends only when the
        // work guard is released and the queue is empty.
        m_service.run();
    }

    // A failing resize (target above 1000, a failing client construction) is logged and
    // dropped; the pool thread goes on.
    void resizeOnPoolThread(std::uint32_t oldSize, std::uint32_t target) {
        try {
            resize(oldSize, target);
        } catch (const std::exception& e) {
            QLOG_ERROR << "pool resize from " << oldSize << " to " << target << " failed: " << e.what();
        } catch (...) {
            QLOG_ERROR << "pool resize from " << oldSize << " to " << target << " failed";
        }
    }

    void stopPoolThread() {
        if (m_work) {
            boost::asio::post(m_service, []() { CoUninitialize(); });
            m_work->reset();
            m_work.reset();
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    const std::uint32_t m_minFreeSize;
    const std::uint32_t m_maxFreeSize;
    std::int32_t m_objectsInUse = 0;
    std::deque<ClientPtr> m_free;
    boost::mutex m_queueMutex;
    boost::mutex m_resizeMutex;
    ClientFactory m_factory;
    boost::asio::io_context m_service;
    boost::optional<WorkGuard> m_work;
    boost::thread m_thread;
};

// Makes a pool filled with minFreeSize clients from `factory` on the calling thread.
// Raises std::runtime_error "Incorrect parameters for QLClientPool creation." when
// minFreeSize > maxFreeSize, and the error of QLClientPool::resize when minFreeSize > 1000.
template <class Client>
boost::shared_ptr<QLClientPool<Client>> createQLClientPool(std::uint32_t minFreeSize, std::uint32_t maxFreeSize,
                                                           typename QLClientPool<Client>::ClientFactory factory) {
    if (minFreeSize > maxFreeSize) {
        throw std::runtime_error("Incorrect parameters for QLClientPool creation.");
    }
    return boost::make_shared<QLClientPool<Client>>(minFreeSize, maxFreeSize, std::move(factory));
}

// The same with clients made by Client's default constructor.
template <class Client>
boost::shared_ptr<QLClientPool<Client>> createQLClientPool(std::uint32_t minFreeSize, std::uint32_t maxFreeSize) {
    return createQLClientPool<Client>(minFreeSize, maxFreeSize, []() { return boost::make_shared<Client>(); });
}

}  // namespace cgictl
