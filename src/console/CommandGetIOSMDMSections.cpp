/*
 * Streams one iOS device-management section of a host straight to the output, without gathering
 * rows; sectionName decides which section the shared run reads.
 */
#include "console/CommandGetIOSMDMSections.h"

#include "console/BVClient.h"
#include "console/RequestValues.h"
#include "pipeline/CGI.h"

#include <string>

void CommandIOSMDMSection::execute(BVClient& client, std::ostream& out) {
    out << "Content-Type: application/json\r\n\r\n";
    const std::string groupKey = groupKeyOf(*params);
    const std::string hostId = params->getParam("HOST_ID");
    client.decorator.GetIOSMDMSettingsSection(out, sectionName, hostId, groupKey);
}
