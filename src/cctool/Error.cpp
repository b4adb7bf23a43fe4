/*
 * Builds errors from shared contexts and renders them as text. throwCctoolError fills a context
 * and hands it to the constructor, which links it to the cause's context and then stores its text
 * for what(). fullText and codeChain instead walk the linked contexts on each call.
 */
#include "cctool/Error.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace cctool {

std::string formatErrorContext(const ErrorContext* context) {
    if (context == nullptr) {
        return "Unspecified error without context.";
    }
    char numbers[96];
    // Subsystem is cut to its low 16 bits and code is shown as unsigned 32 bits, so a code of -1
    // prints as 0xffffffff. With a 32-bit int the result is at most 50 characters, which fits the
    // buffer.
    std::snprintf(numbers, sizeof numbers, "(%d). Subsystem: 0x%x. Code: 0x%x", context->line,
                  static_cast<unsigned>(static_cast<std::uint16_t>(context->subsystem)),
                  static_cast<unsigned>(static_cast<std::uint32_t>(context->code)));
    std::string text = context->name != nullptr ? context->name : "Error";
    text += " occured at ";
    text += context->file != nullptr ? context->file : "";
    text += numbers;
    if (!context->description.empty()) {
        text += ". Description: ";
        text += context->description;
    }
    text += ".";
    return text;
}

Error::Error(std::shared_ptr<ErrorContext> context, const Error* cause) : context_(std::move(context)) {
    if (context_ && cause != nullptr && cause->context_) {
        // Shares ownership of the older context, so the chain stays readable after the cause
        // itself is destroyed.
        context_->cause = cause->context_;
    }
    text_ = formatErrorContext(context_.get());
}

Error::~Error() = default;

const char* Error::what() const noexcept { return text_.c_str(); }

std::string Error::fullText() const {
    std::string text = formatErrorContext(context_.get());
    if (context_) {
        for (const ErrorContext* older = context_->cause.get(); older != nullptr; older = older->cause.get()) {
            text += "\n\t";
            text += formatErrorContext(older);
        }
    }
    return text;
}

std::string Error::codeChain() const {
    std::string chain = "B";
    // Code 6 raised on top of code 3, both in subsystem 0, gives B0X6X0X3X.
    for (const ErrorContext* link = context_.get(); link != nullptr; link = link->cause.get()) {
        chain += std::to_string(static_cast<std::uint16_t>(link->subsystem));
        chain += "X";
        chain += std::to_string(static_cast<std::uint32_t>(link->code));
        chain += "X";
    }
    return chain;
}

void throwCctoolError(int subsystem, int code, const std::string& description, const char* file, int line,
                      const Error* cause) {
    auto context = std::make_shared<ErrorContext>();
    context->name = "Error";
    context->subsystem = subsystem;
    context->code = code;
    context->description = description;
    context->file = file;
    context->line = line;
    throw Error(std::move(context), cause);
}

}  // namespace cctool
