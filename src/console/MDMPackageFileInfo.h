#pragma once
// The description of one enrollment-package file for one user agent, as the server gives it.

#include "records/iBVData.h"

// A record of "TQMDM_ENR_PKG_FILE_TYPE" (text, empty), "TQMDM_ENR_PKG_FILE_SIZE" (32-bit integer, -1:
// not given) and "TQMDM_ENR_PKG_FILE_EXT" (text, empty); the gateway fills them.
class MDMPackageFileInfo : public iBVData {
public:
    MDMPackageFileInfo();
};
