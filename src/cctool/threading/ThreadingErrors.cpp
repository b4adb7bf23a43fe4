/*
 * Defines the two threading errors by filling a context in makeContext and passing it to the Error
 * base, which turns it into text.
 */
#include "cctool/threading/ThreadingErrors.h"

#include <memory>

namespace cctool {
namespace threading {
namespace {

std::shared_ptr<ErrorContext> makeContext(const char* name, int code, const char* file, int line) {
    auto context = std::make_shared<ErrorContext>();
    context->name = name;
    // Both types use subsystem 0, so codeChain gives B0X3X for code 3 of either; the name tells
    // them apart.
    context->subsystem = 0;
    context->code = code;
    context->file = file;
    context->line = line;
    return context;
}

}  // namespace

WaitError::WaitError(int code, const char* file, int line)
    : Error(makeContext("cctool::threading::WaitError", code, file, line)) {}

WaitError::~WaitError() = default;

SemaphoreError::SemaphoreError(int code, const char* file, int line)
    : Error(makeContext("cctool::threading::SemaphoreError", code, file, line)) {}

SemaphoreError::~SemaphoreError() = default;

}  // namespace threading
}  // namespace cctool
