/*
 * Raises InternalServerError for every session, without reading the request or writing to the
 * output stream.
 */
#include "app/ErrorAnswerSessionManager.h"

#include <boost/throw_exception.hpp>

#include "frame/Error.h"

namespace cgictl {

void ErrorAnswerSessionManager::runSession(IRequestSource& /*request*/, std::ostream& /*out*/) {
  BOOST_THROW_EXCEPTION(Error::InternalServerError());
}

}  // namespace cgictl
