/*
 * Turns three requests into one server call each: creating an enrollment package, drawing a QR
 * code and deleting a package. The two package commands finish with writeAnswer, while the image
 * command writes its own head and raw bytes and never calls it.
 */
#include "console/CommandCreateEnrollmentPackageMDM.h"

#include "console/BVClient.h"
#include "console/ByteVariant.h"
#include "console/RequestValues.h"
#include "pipeline/CGI.h"

#include <string>

void CommandCreateEnrollmentPackageMDM::execute(BVClient& client, std::ostream& out) {
    const std::string groupKey = groupKeyOf(*params);
    const std::string location = params->getParam("locationHref");
    const std::string downloadAddress = params->getParam("SSPHostDownloader");
    const LONGLONG id = client.decorator.CreateEnrollmentPackageMDM(downloadAddress, location, groupKey);
    // The id has to be added before writeAnswer, or the answer would go out without it.
    advancedParams.addLongLongParam(L"packageID", id);
    writeAnswer(out);
}

void CommandGenerateQRCodeMDM::execute(BVClient& client, std::ostream& out) {
    out << "Content-Type:image/png; \r\n"
        << "\r\n";
    const std::string groupKey = groupKeyOf(*params);
    const std::string link = params->getParam("url");
    _variant_t image = client.decorator.GenerateQRCodeMDM(link, groupKey);
    writeByteVariant(out, image);
}

void CommandDeleteEnrollmentPackageMDM::execute(BVClient& client, std::ostream& out) {
    const std::string groupKey = groupKeyOf(*params);
    const std::string packageId = packageIdOf(*params);
    // The id has already passed packageIdOf, so malformed text does not get this far.
    client.decorator.DeleteEnrollmentPackageMDM(packageId, groupKey);
    writeAnswer(out);
}
