#pragma once

#include <exception>
#include <memory>
#include <string>

namespace cctool {

// One link of an error chain. Shared between the errors and later links that refer to it
// (shared_ptr, so the count is atomic); name and file point at static text.
struct ErrorContext {
    const char* name = nullptr;  // null reads as "Error"
    int subsystem = 0;
    int code = 0;
    std::string description;     // may be empty
    const char* file = nullptr;  // source file of the throw site
    int line = 0;
    std::shared_ptr<ErrorContext> cause;  // the next (older) link, or null
};

// The tool library's error: a chain of contexts, newest first.
// what() is the first context's text, built once at construction; copies share the chain.
class Error : public std::exception {
public:
    // When both `context` and the cause's context exist, the context's cause becomes the
    // cause's context (replacing any earlier cause of that context). `cause` may be null.
    explicit Error(std::shared_ptr<ErrorContext> context, const Error* cause = nullptr);
    ~Error() override;

    const char* what() const noexcept override;
    // The first context's text, then "\n\t" and the text of each older context.
    virtual std::string fullText() const;
    // "B", then subsystem "X" code "X" (decimal) for each context, newest first: B0X6X.
    virtual std::string codeChain() const;

    const std::shared_ptr<ErrorContext>& context() const { return context_; }

private:
    std::shared_ptr<ErrorContext> context_;
    std::string text_;
};

// The text of one context (or "Unspecified error without context." for null).
std::string formatErrorContext(const ErrorContext* context);

// Throws a cctool::Error on a new context named "Error". `file` must be static text.
[[noreturn]] void throwCctoolError(int subsystem, int code, const std::string& description, const char* file, int line,
                                   const Error* cause);

}  // namespace cctool
