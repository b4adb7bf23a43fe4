#pragma once
// Loads a parameter container from a file holding its JSON text (UTF-8; CR LF and LF line ends alike).

#include <string>

#include <boost/thread/shared_mutex.hpp>

#include "orvoaut/api/IOrvoParams.h"

namespace bvclient {

// Reads under a shared lock of the gateway's reader/writer mutex, so that loads never wait for one
// another. Holds no state of its own: any number of loads may run at once, from any threads.
class ComOnFileSystemSerializer {
public:
    // `mutex` is not owned and must outlive the serializer.
    explicit ComOnFileSystemSerializer(boost::shared_mutex& mutex) : mutex_(mutex) {}
    ComOnFileSystemSerializer(const ComOnFileSystemSerializer&) = delete;
    ComOnFileSystemSerializer& operator=(const ComOnFileSystemSerializer&) = delete;

    // The container made from the file's JSON by comFromString (BVComFromStrings.h). Null when the JSON is
    // an array (the value has no params interface). Raises std::runtime_error
    // "ComOnFileSystemSerializer: load: Can't open file <path>: it probably does not exist." (also logged
    // at Error level) when the file cannot be opened; JsonParseError when its text is not JSON (an empty
    // file included), so a broken file never passes for an empty container; _com_error when the value is
    // no object (a bare text or number) or a component call fails. The lock is released on every path.
    IOrvoParamsPtr load(const std::string& path) const;

private:
    boost::shared_mutex& mutex_;
};

}  // namespace bvclient
