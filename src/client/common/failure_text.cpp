#include "common/failure_text.h"

namespace {

// What a failure that is not a standard exception reads as: it carries no text of its own.
constexpr auto UNKNOWN_FAILURE_TEXT = "unknown error";

}  // namespace

QString failureText(const std::exception& failure) { return QString::fromUtf8(failure.what()); }

QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failureText(e);
    } catch (...) {
        return QString::fromLatin1(UNKNOWN_FAILURE_TEXT);
    }
}
