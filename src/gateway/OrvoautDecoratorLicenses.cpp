/*
 * Answers a licence search one page at a time: one row template supplies both the search arguments
 * and the shape of the rows, and the window computed from the total decides which records are
 * fetched.
 */
#include "gateway/ComStep.h"
#include "gateway/OrvoautDecorator.h"
#include "gateway/Paging.h"
#include "gateway/RowFill.h"
#include "gateway/SearchArguments.h"
#include "orvoaut/api/IOrvoLicense.h"
#include "records/AttributeLists.h"

void OrvoautDecorator::GetLicenses(std::vector<iBVData>* rows, int& page, int pageSize, int& count, int& start,
                                   int& finish) {
    rows->clear();
    const RowFiller filler(getLicenseFields());
    const gateway::UnsortedSearchArguments search = gateway::unsortedSearchArguments(filler.rowTemplate());

    IOrvoLicensePtr oLicenses;
    GW_CREATE_INSTANCE(oLicenses, "orvoaut.OrvoLicense");
    oLicenses->PutAdmServer(gAdmServer);
    IOrvoResultSetPtr found = oLicenses->FindLicenses(search.oFileds2Return, search.oFileds2Order, search.oOptions);
    count = found->GetCount();

    const PageWindow window = licencePageWindow(page, pageSize, count);
    // The caller gets back the window's page; the loop takes start as inclusive and finish as
    // exclusive.
    page = window.page;
    start = window.start;
    finish = window.finish;
    for (int i = start; i < finish; ++i) {
        IOrvoParamsPtr record(found->GetItem(i));
        rows->push_back(filler.filled(record));
    }
}
