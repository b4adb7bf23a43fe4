#pragma once
// Row templates of the console's listings. Each returns a fresh record with one field per server
// attribute the listing shows, typed so that the server's value gets the right text form; the field
// names (iBVData::getParamNames) are the attribute list the gateway asks the server for. Names are
// the server's attribute names and are spelled exactly as it spells them.

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "records/iBVData.h"

// A record with one empty field (BVParam(type, false)) per (name, type code).
iBVData makeTemplate(std::initializer_list<std::pair<const wchar_t*, int32_t>> fields);

iBVData getGroupFields();
iBVData getLicenseFields();
iBVData getReportFields();
iBVData getVServerFields();
iBVData getHostListFields();  // 13 fields
iBVData getHostInfoFields();  // 31 fields
iBVData getHostAppFields();
iBVData getPackageFields();
iBVData getPolicyFieldsList();       // 12 fields
iBVData getTaskFieldsList();         // 5 fields: a task of a group
iBVData getTaskHistoryFieldsList();  // 9 fields: an event of a task's history
