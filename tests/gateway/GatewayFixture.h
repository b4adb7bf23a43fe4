#pragma once
// A gateway over the embedded administration server, timed by a test clock.

#include <ctime>
#include <functional>
#include <memory>

#include <boost/exception/get_error_info.hpp>

#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "gateway/OrvoautDecorator.h"
#include "orvoaut/server/OrvoObject.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/testing/TestSupport.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestClock.h"

namespace gateway_test {

class Gateway : public OrvoautDecorator {
public:
    Gateway() : Gateway(std::make_shared<quillon_test::TestClock>()) {}
    // A gateway whose CreateDiagram gives up after `diagramPasses` passes.
    explicit Gateway(int diagramPasses) : Gateway(std::make_shared<quillon_test::TestClock>(), diagramPasses) {}

    // The clock the gateway was made with.
    const std::shared_ptr<quillon_test::TestClock> clock;

private:
    explicit Gateway(std::shared_ptr<quillon_test::TestClock> made) : OrvoautDecorator(made), clock(std::move(made)) {}
    Gateway(std::shared_ptr<quillon_test::TestClock> made, int diagramPasses)
        : OrvoautDecorator(made, diagramPasses), clock(std::move(made)) {}
};

inline const std::string kAdminPasswordUtf8 = toUtf8(kAdminPassword);
// The names the console gives the tasks it makes: a deployment, a report mailing.
inline const std::wstring kDeploymentName = L"Deployment task for Corvane Brivane Web Console";
inline const std::wstring kReportTaskName = L"Send report for Corvane Brivane Web Console";
// The seeded hosts Wks-001 and Wks-002.
inline const std::string kWks001 = "1a2b0000-0000-4000-a000-000000100000";
inline const std::string kWks002 = "1a2b0001-0001-4001-a001-000000100001";

class GatewayTest : public ServerTest {
protected:
    // Connected as admin to the main server.
    void connectMain(Gateway& gateway, const std::string& vServerName = "") {
        gateway.Connect("localhost", "13000", "admin", kAdminPasswordUtf8, vServerName, "false", false);
    }

    // Fixes the stand-in's clock at `seconds` and loads the seed data again, so that seeded ages count
    // from that moment.
    static void restartServerAt(std::time_t seconds) {
        orvoaut::setNow(std::chrono::system_clock::from_time_t(seconds));
        orvoaut::reloadServerData();
        ASSERT_TRUE(orvoaut::setUserPassword(L"admin", kAdminPassword));
    }

    // Connected to the main server and every virtual server, the stand-in's journal on and empty.
    void connectEveryServer(Gateway& gateway) {
        connectMain(gateway);
        std::vector<iBVData> servers;
        gateway.GetVServers(&servers, -1);
        orvoaut::enableJournal(true);
        orvoaut::clearJournal();
    }

    // The journal entries of one method, in order.
    static std::vector<orvoaut::JournalEntry> calls(const std::string& method) {
        std::vector<orvoaut::JournalEntry> out;
        for (const auto& e : orvoaut::journal())
            if (e.method == method) out.push_back(e);
        return out;
    }

    template <class Tag, class E>
    static std::string attribute(const E& e) {
        const auto* value = boost::get_error_info<Tag>(e);
        return value ? *value : std::string();
    }

    // A field of a row as UTF-8.
    static std::string field(iBVData& row, const wchar_t* name) { return toUtf8(row.getValue(name)); }
};

// For the guard's life every creation of the class hands out what `make` makes (a test double that
// comes in through the class's interface); then the stand-in's own class is registered again.
class StandInClassReplaced {
public:
    StandInClassReplaced(const CLSID& clsid, const wchar_t* progId, IUnknownPtr (*standIn)(),
                         std::function<IUnknownPtr()> make)
        : clsid_(clsid), progId_(progId), standIn_(standIn) {
        orvoaut::detail::registerClass(clsid, progId, std::move(make));
    }
    ~StandInClassReplaced() { orvoaut::detail::registerClass(clsid_, progId_, standIn_); }
    StandInClassReplaced(const StandInClassReplaced&) = delete;
    StandInClassReplaced& operator=(const StandInClassReplaced&) = delete;

private:
    CLSID clsid_;
    const wchar_t* progId_;
    IUnknownPtr (*standIn_)();
};

// A gateway connected as admin to the main server, the journal on, the stand-in's clock fixed at
// kFixedNow and the seed data loaded at that moment.
class ConnectedGatewayTest : public GatewayTest {
protected:
    static constexpr std::time_t kFixedNow = 1780000000;
    void SetUp() override {
        GatewayTest::SetUp();
        restartServerAt(kFixedNow);
        connectMain(gateway);
        orvoaut::enableJournal(true);
    }

    Gateway gateway;
};

}  // namespace gateway_test
