#pragma once

#include "pipeline/CommandInThread.h"

namespace cgictl {

// "getProductVersion": needs no session; answers
//   Content-Type: application/json, an empty line and
//   {"action":"getProductVersion","data":{"version":"10.0.144"}} without a cookie line.
class CommandGetProductVersion : public CommandInThread {
public:
    using CommandInThread::CommandInThread;

protected:
    void workingFunction() override;
};

}  // namespace cgictl
