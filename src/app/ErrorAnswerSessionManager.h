#pragma once

#include "fastcgi_transport/ISessionManager.h"

namespace cgictl {

// Stands for the request pipeline until it is built: every request is answered with the
// JSON error answer of an InternalServerError. Thread-safe (holds nothing).
class ErrorAnswerSessionManager : public ISessionManager {
 public:
  void runSession(IRequestSource& request, std::ostream& out) override;
};

}  // namespace cgictl
