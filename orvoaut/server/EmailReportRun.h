#pragma once
// What a run of an e-mail report task ("TQSRV_TSK_EMAIL_REPORT") does when it ends (internal): it saves
// each report as "<RPT_DN>.pdf" in TQSRV_TP_EMAIL_REPORT_FOLDER when TQSRV_TP_EMAIL_REPORT_SAVE is
// true, and sends it to TQSRV_TP_EMAIL_REPORT_EMAIL when TQSRV_TP_EMAIL_REPORT_SEND_MAIL is true (the
// stand-in only journals the mail: object "orvoaut.Mail", method "SendMail").
//
// Files go only into an existing absolute folder and only under a report name that is a bare file
// name; anything else fails the run.

#include <memory>
#include <string>
#include <vector>

#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/server/ReportPdf.h"
#include "orvoaut/server/ServerData.h"

namespace orvoaut {
namespace model {

// A run's work, prepared from the task's settings and the server's data when the run starts.
struct EmailReportJob {
    std::string server;  // as the journal names it
    std::vector<ReportTable> reports;
    std::wstring failure;  // set when the settings name a report the server lacks
    bool save = false;
    std::string folder;
    bool sendMail = false;
    std::wstring addresses;
    std::wstring subject;
};

// Whether the task's parameters make it an e-mail report task.
bool isEmailReportTask(IOrvoParams* params);
// The job of a run of the e-mail report task with these parameters on the server.
std::shared_ptr<const EmailReportJob> emailReportJob(const Server& server, IOrvoParams* params);
// Does the job; empty on success, else why the run failed.
std::wstring carryOut(const EmailReportJob& job);

}  // namespace model
}  // namespace orvoaut
