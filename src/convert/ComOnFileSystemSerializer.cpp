#include "convert/ComOnFileSystemSerializer.h"

#include <fstream>
#include <iterator>
#include <shared_mutex>
#include <stdexcept>

#include "convert/BVComFromStrings.h"
#include "trace/Log.h"

namespace bvclient {
namespace {

// What a text-mode read gives: every CR LF pair as a single LF.
void dropCarriageReturns(std::string& text) {
    size_t write = 0;
    for (size_t read = 0; read < text.size(); ++read) {
        if (text[read] == '\r' && read + 1 < text.size() && text[read + 1] == '\n') continue;
        text[write++] = text[read];
    }
    text.resize(write);
}

}  // namespace

IOrvoParamsPtr ComOnFileSystemSerializer::load(const std::string& path) const {
    std::shared_lock<boost::shared_mutex> lock(mutex_);
    std::ifstream file(path, std::ios::in | std::ios::binary);
    std::string text;
    if (file) text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // A path that opens but cannot be read (a folder) fails like one that does not open.
    if (!file.is_open() || file.bad()) {
        const std::string message =
            "ComOnFileSystemSerializer: load: Can't open file <" + path + ">: it probably does not exist.";
        QLOG_TEXT(cctrace::Level::Error) << message;
        throw std::runtime_error(message);
    }
    file.close();
    dropCarriageReturns(text);
    const _variant_t value = comFromString(text);
    return IOrvoParamsPtr(value);
}

}  // namespace bvclient
