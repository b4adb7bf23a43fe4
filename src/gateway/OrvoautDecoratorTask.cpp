#include "gateway/MethodFrame.h"
#include "gateway/RowFill.h"
#include "orvoaut/IOrvoPolicies.h"
#include "records/AttributeLists.h"

void OrvoautDecorator::GetPolicyList(std::vector<iBVData>* rows, int32_t groupId, std::string key) {
    IOrvoPoliciesPtr oPolicies;
    GW_CREATE_INSTANCE(oPolicies, "orvoaut.OrvoPolicies");
    bindToKey(oPolicies, key);
    IOrvoCollectionPtr policies = oPolicies->GetPolicies(groupId);
    const LONG count = policies->GetCount();
    for (LONG i = 0; i < count; ++i) {
        auto policy = gateway::objectOf<IOrvoParamsPtr>(policies->GetItem(i));
        iBVData row = getPolicyFieldsList();
        fillRow(row, policy);
        rows->push_back(std::move(row));
    }
}

void OrvoautDecorator::DeletePolicy(int32_t policyId, std::string key) {
    IOrvoPoliciesPtr oPolicies;
    GW_CREATE_INSTANCE(oPolicies, "orvoaut.OrvoPolicies");
    bindToKey(oPolicies, key);
    oPolicies->DeletePolicy(policyId);
}

bool OrvoautDecorator::SetPolicyStatus(int32_t policyId, int32_t status, std::string key) {
    IOrvoPoliciesPtr oPolicies;
    GW_CREATE_INSTANCE(oPolicies, "orvoaut.OrvoPolicies");
    bindToKey(oPolicies, key);
    switch (status) {
        case 0:
        case 1:
            return oPolicies->SetPolicyActive(policyId, status) != VARIANT_FALSE;
        case 2:
            return oPolicies->SetPolicyStatus2(policyId) != VARIANT_FALSE;
        default:
            return false;
    }
}
