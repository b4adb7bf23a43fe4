#include "gateway/ComStep.h"
#include "gateway/OrvoautDecorator.h"
#include "gateway/Paging.h"
#include "gateway/RowFill.h"
#include "orvoaut/IOrvoLicense.h"
#include "records/AttributeLists.h"

void OrvoautDecorator::GetLicenses(std::vector<iBVData>* rows, int& page, int pageSize, int& count, int& start,
                                   int& finish) {
    rows->clear();
    IOrvoCollectionPtr oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    IOrvoCollectionPtr oFileds2Order;
    GW_CREATE_INSTANCE(oFileds2Order, "orvoaut.OrvoCollection");
    IOrvoParamsPtr oOptions;
    GW_CREATE_INSTANCE(oOptions, "orvoaut.OrvoParams");
    const RowFiller filler(getLicenseFields());
    putFieldNames(oFileds2Return, filler.rowTemplate());

    IOrvoLicensePtr oLicenses;
    GW_CREATE_INSTANCE(oLicenses, "orvoaut.OrvoLicense");
    oLicenses->PutAdmServer(gAdmServer);
    IOrvoResultSetPtr found = oLicenses->FindLicenses(oFileds2Return, oFileds2Order, oOptions);
    count = found->GetCount();

    const PageWindow window = licencePageWindow(page, pageSize, count);
    page = window.page;
    start = window.start;
    finish = window.finish;
    for (int i = start; i < finish; ++i) {
        IOrvoParamsPtr record(found->GetItem(i));
        rows->push_back(filler.filled(record));
    }
}
