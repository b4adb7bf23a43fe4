/*
 * Prepares and carries out the work of an e-mail report task: saving its reports as PDF files and
 * journaling the mail. emailReportJob reads the nested settings container and fills a job with the
 * report tables or a failure text. carryOut then works from that job alone, without the Server.
 * Switches that are missing or cannot be converted read as false, so neither step runs unless its
 * setting asks for it.
 */
#include "orvoaut/server/EmailReportRun.h"

#include <sys/stat.h>

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/server/Instrumentation.h"
#include "orvoaut/server/OrvoObject.h"
#include "orvoaut/server/ReportData.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace model {
namespace {

const wchar_t* const kEmailReportTask = L"TQSRV_TSK_EMAIL_REPORT";

_variant_t itemOf(IOrvoParams* params, const wchar_t* name) { return params ? params->GetItem(name) : _variant_t(); }

// Null for a value that is no object; itemOf accepts that null, so a task without settings yields
// empty items.
IOrvoParamsPtr containerOf(const _variant_t& value) {
    return value.vt == VT_DISPATCH && value.pdispVal ? IOrvoParamsPtr(value) : IOrvoParamsPtr();
}

bool flagOf(const _variant_t& value) {
    _variant_t b;
    return value.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&b, &value, 0, VT_BOOL)) && b.boolVal != VARIANT_FALSE;
}

// The report ids of the settings' collection; items that are no number are left out.
std::vector<LONG> reportIds(const _variant_t& value) {
    std::vector<LONG> ids;
    if (value.vt != VT_DISPATCH || !value.pdispVal) return ids;
    IOrvoCollectionPtr list(value);
    if (!list) return ids;
    for (LONG i = 0; i < list->GetCount(); ++i) {
        const _variant_t item = list->GetItem(i);
        _variant_t n;
        if (SUCCEEDED(VariantChangeType(&n, &item, 0, VT_I4))) ids.push_back(n.lVal);
    }
    return ids;
}

bool isBareFileName(const std::wstring& name) {
    // The explicit length 2 keeps the NUL in the search set, where a plain literal would end
    // before it.
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(std::wstring(L"/\0", 2)) == std::wstring::npos;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    // A relative path fails on its first character, so the result does not depend on the working
    // directory.
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool isEmailReportTask(IOrvoParams* params) { return valueText(itemOf(params, L"TASK_NAME")) == kEmailReportTask; }

std::shared_ptr<const EmailReportJob> emailReportJob(const Server& server, IOrvoParams* params) {
    auto job = std::make_shared<EmailReportJob>();
    job->server = server.ref.name();
    const IOrvoParamsPtr settings = containerOf(itemOf(params, L"TASK_ADDITIONAL_PARAMS"));
    job->save = flagOf(itemOf(settings, L"TQSRV_TP_EMAIL_REPORT_SAVE"));
    job->folder = qcom::toUtf8(valueText(itemOf(settings, L"TQSRV_TP_EMAIL_REPORT_FOLDER")));
    job->sendMail = flagOf(itemOf(settings, L"TQSRV_TP_EMAIL_REPORT_SEND_MAIL"));
    job->addresses = valueText(itemOf(settings, L"TQSRV_TP_EMAIL_REPORT_EMAIL"));
    job->subject = valueText(itemOf(settings, L"TQSRV_TP_EMAIL_REPORT_SUBJECT"));
    for (LONG id : reportIds(itemOf(settings, L"TQSRV_TP_EMAIL_REPORT_IDS"))) {
        const ReportDef* report = findReport(id);
        if (!report) {
            // The first unknown id ends the preparation; carryOut returns this text before it
            // saves or journals anything.
            job->failure = L"The server has no report " + std::to_wstring(id) + L".";
            break;
        }
        // The rows are taken here, when the job is made, so carryOut needs no access to the
        // server's data.
        job->reports.push_back(
            ReportTable{report->name, {report->columns.begin(), report->columns.end()}, reportRows(*report, server)});
    }
    return job;
}

std::wstring carryOut(const EmailReportJob& job) {
    if (!job.failure.empty()) return job.failure;
    if (job.save) {
        // Checked before the loop, so a missing folder fails the run even when the job has no
        // reports.
        if (!isFolder(job.folder)) return L"The report folder " + qcom::fromUtf8(job.folder) + L" does not exist.";
        for (const ReportTable& report : job.reports) {
            // The title becomes part of the path below, so a name such as a/b is refused; files
            // written in earlier turns stay.
            if (!isBareFileName(report.title)) return L"The report name " + report.title + L" is no file name.";
            const std::string failure = writeReportPdf(job.folder + "/" + qcom::toUtf8(report.title) + ".pdf", report);
            if (!failure.empty()) return qcom::fromUtf8(failure);
        }
    }
    if (job.sendMail && detail::journalOn()) {
        std::string names;
        for (const ReportTable& report : job.reports) names += (names.empty() ? "" : ";") + qcom::toUtf8(report.title);
        detail::record(JournalEntry{
            "orvoaut.Mail", "SendMail",
            "to=" + qcom::toUtf8(job.addresses) + " subject=" + qcom::toUtf8(job.subject) + " reports=" + names,
            job.server, S_OK});
    }
    return L"";
}

}  // namespace model
}  // namespace orvoaut
