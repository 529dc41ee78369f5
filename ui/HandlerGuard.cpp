// SPDX-License-Identifier: MIT
#include "ui/HandlerGuard.h"

#include <QString>
#include <array>
#include <exception>
#include <new>

#include "failure/Exceptions.h"
#include "ui/MessageBox.h"

namespace {

// Turns the exception being handled into a text and an icon and shows them in a message box.
// ReportEscapedFailure has Describe rethrow the exception to sort it by type, replaces an empty
// text with a general one, and passes the result to ShowMessageBox.
constexpr std::size_t kEscapedTextCapacity = 512;
constexpr const char* kInternalError = "Internal application error.";

struct EscapedFailure {
    QString text;
    MessageBoxIcon icon;
};

EscapedFailure Describe() {
    try {
        // With no exception being handled this calls std::terminate, which the clauses below
        // cannot catch.
        throw;
    } catch (const CMemoryException&) {
        return {QStringLiteral("Out of memory."), MessageBoxIcon::exclamation};
    } catch (const std::bad_alloc&) {
        return {QStringLiteral("Out of memory."), MessageBoxIcon::exclamation};
    } catch (const CException& failure) {
        // Zero-filled, so the text is empty if nothing is written to it.
        std::array<char, kEscapedTextCapacity> buffer{};
        failure.GetFailureText(buffer.data(), buffer.size());
        return {QString::fromUtf8(buffer.data()), MessageBoxIcon::stop};
    } catch (const CMessageError& message) {
        return {QString::fromUtf8(message.Text()), MessageBoxIcon::stop};
    } catch (const std::exception& failure) {
        return {QString::fromUtf8(failure.what()), MessageBoxIcon::stop};
    } catch (...) {
        return {QString(), MessageBoxIcon::stop};
    }
}

}  // namespace

void ReportEscapedFailure(QWidget* owner) noexcept {
    // Describing or showing the failure can itself throw, and leaving a noexcept function that way
    // would end the program.
    try {
        EscapedFailure failure = Describe();
        if (failure.text.isEmpty())
            failure.text = QString::fromUtf8(kInternalError);
        ShowMessageBox(owner, failure.text, failure.icon);
    } catch (...) {
        // Nothing is left to report with; the window goes on.
    }
}
