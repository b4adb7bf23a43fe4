#pragma once

#include <string>
#include <vector>

namespace cgictl {

// The package manager's answer to a publish or a drop: "Content-Type: application/json\r\n\r\n" and the compact
// JSON object {"action":<action>,"data":[{<key>:<value>},...]}, one object per value, in order.
std::string packageListAnswer(const std::string& action, const std::string& key,
                              const std::vector<std::string>& values);

}  // namespace cgictl
