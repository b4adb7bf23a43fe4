/*
 * Creates the record's three fields with their "not given" defaults.
 */
#include "console/MDMPackageFileInfo.h"

MDMPackageFileInfo::MDMPackageFileInfo() {
    addStringParam(L"TQMDM_ENR_PKG_FILE_TYPE", L"");
    addLongParam(L"TQMDM_ENR_PKG_FILE_SIZE", -1);
    addStringParam(L"TQMDM_ENR_PKG_FILE_EXT", L"");
}
