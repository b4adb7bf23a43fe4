/*
 * Serves a device's journal in two forms: the records are collected in the inherited rows and go
 * out through writeAnswer, while a photo follows an image head as raw bytes.
 */
#include "console/CommandGetDeviceJournalRecords.h"

#include "console/BVClient.h"
#include "console/ByteVariant.h"
#include "console/RequestValues.h"
#include "pipeline/CGI.h"

#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <string>

void CommandGetDeviceJournalRecords::execute(BVClient& client, std::ostream& out) {
    const std::string groupKey = groupKeyOf(*params);
    const std::string deviceId = params->getParam("deviceID");
    client.decorator.GetDeviceJournalRecords(&rows, deviceId, groupKey);
    writeAnswer(out);
}

void CommandGetDeviceJournalRecordPhoto::execute(BVClient& client, std::ostream& out) {
    out << "Content-Type:image/jpeg; \r\n"
        << "\r\n";
    // The whole text must be a number in range: "12" passes, while "12a", an empty text or
    // "3000000000" raises boost::bad_lexical_cast before the server is asked.
    const auto photoId = boost::lexical_cast<int32_t>(params->param("photoID"));
    const auto recordId = boost::lexical_cast<int32_t>(params->param("recordID"));
    const std::string deviceId = params->getParam("deviceID");
    _variant_t photo = client.decorator.GetDeviceJournalRecordPhoto(deviceId, recordId, photoId);
    writeByteVariant(out, photo);
}
