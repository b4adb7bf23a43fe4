#pragma once
// Row templates of the mobile-device listings. Each returns a fresh record whose fields are declared
// with their type codes and empty values; the field names, in name order, are also the items read from
// each server container and, for the searches, the fields asked of the server.

#include "records/iBVData.h"

iBVData getUserFieldsMDM();               // 5 fields: a mobile-device user
iBVData getDeviceFieldsMDM();             // 9 fields: a device of the device listing
iBVData getDeviceSearchFieldsMDM();       // 25 fields: a device found by a search
iBVData getActiveSyncFieldsMDM();         // 17 fields
iBVData getEndpointAgentFieldsMDM();      // 6 fields
iBVData getIOSDeviceFieldsMDM();          // 34 fields
iBVData getUserListFieldsMDM();           // 29 fields: a user-list entry
iBVData getGroupListFieldsMDM();          // 3 fields
iBVData getEnrollmentPackageFieldsMDM();  // 8 fields
iBVData getPackageFileTypeFieldsMDM();    // 2 fields
iBVData getCommandLibraryFieldsMDM();     // 3 fields
iBVData getDeviceCommandFieldsMDM();      // 6 fields
iBVData getJournalFieldsMDM();            // 5 fields
iBVData getLocationFieldsMDM();           // 4 fields

// Every field of `source`, in name order, replaces the target's field of that name whole (type, flags,
// text, items, children); fields only the target holds stay as they are.
void appendFieldsMDM(iBVData& target, iBVData source);
