/*
 * Turns requests about managed mobile devices into calls on client.decorator and answers what they
 * give back. Most calls fill the inherited rows, which writeAnswer then writes; the recovery code
 * travels through advancedParams instead. Required parameters are read before the server call, so
 * a request lacking one has no effect on the device.
 */
#include "console/CommandPostCommandMDM.h"

#include "console/BVClient.h"
#include "console/RequestValues.h"
#include "frame/TextConversion.h"
#include "gateway/MDMIds.h"
#include "pipeline/CGI.h"

#include <string>

void CommandGetAntiTheftRecoveryCode::execute(BVClient& client, std::ostream& out) {
    // The answer is one named value and not a list, so "data" has to be an object; this must be
    // set before writeAnswer.
    rowsAsArray = false;
    const std::string hostId = params->getParam("hostID");
    advancedParams.addStringParam(L"code", toWide(client.decorator.GetAntiTheftRecoveryCode(hostId)));
    writeAnswer(out);
}

void CommandGetCommandsLibraryMDM::execute(BVClient& client, std::ostream& out) {
    client.decorator.GetCommandsLibraryMDM(&rows, groupKeyOf(*params));
    writeAnswer(out);
}

void CommandGetDeviceCommandsMDM::execute(BVClient& client, std::ostream& out) {
    // Read whole: a prefix reading ("12abc" as 12, "abc" as 0) would list another device's commands.
    const int32_t deviceId = gateway::deviceIdOf(params->getParam("deviceID"));
    client.decorator.GetDeviceCommandsMDM(deviceId, &rows, groupKeyOf(*params));
    writeAnswer(out);
}

void CommandPostCommandMDM::execute(BVClient& client, std::ostream& out) {
    const std::string groupKey = groupKeyOf(*params);
    // Both flags stay text and are passed on unchanged; a missing one is sent as "1".
    const std::string processFlags = params->getParamOr("ProcessFlags", "1");
    const std::string deliverFlags = params->getParamOr("DeliverFlags", "1");
    const std::string commandType = params->getParam("commandType");
    const std::string commandGuid = params->getParamOr("commandGuid", "");
    const std::string deviceId = params->getParam("deviceID");
    client.decorator.PostCommandMDM(&rows, deviceId, commandGuid, commandType, deliverFlags, processFlags, groupKey);
    writeAnswer(out);
}

void CommandRecallCommandMDM::execute(BVClient& client, std::ostream& out) {
    const std::string groupKey = groupKeyOf(*params);
    const std::string commandType = params->getParam("commandType");
    // Required here, though optional when posting, because a recall has to name the command it
    // takes back.
    const std::string commandGuid = params->getParam("commandGuid");
    const std::string deviceId = params->getParam("deviceID");
    client.decorator.RecallCommandMDM(&rows, deviceId, commandGuid, commandType, groupKey);
    writeAnswer(out);
}

void CommandDeleteCommandMDM::execute(BVClient& client, std::ostream& out) {
    const std::string groupKey = groupKeyOf(*params);
    const std::string commandGuid = params->getParam("commandGuid");
    const std::string deviceId = params->getParam("deviceID");
    client.decorator.DeleteCommandMDM(&rows, deviceId, commandGuid, groupKey);
    writeAnswer(out);
}

void CommandDeleteDeviceMDM::execute(BVClient& client, std::ostream& out) {
    const std::string groupKey = groupKeyOf(*params);
    const std::string deviceId = params->getParam("deviceID");
    // This call is given no rows to fill, so they stay empty and "data" is an empty array.
    client.decorator.DeleteDeviceMDM(deviceId, groupKey);
    writeAnswer(out);
}
