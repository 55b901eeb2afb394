// The program's messages on standard error and its summaries, from any
// thread: each line goes out whole, and the status line that counts the
// files done is cleared before it and drawn again after it.
#pragma once

#include <string>

namespace converter {

/// [any thread] "brannowick-convert: SUBJECT: WHY" as one line on standard
/// error, written at once so that the lines of parallel conversions do not mix.
void errorLine(const std::string& subject, const std::string& why);

/// [any thread] `text` whole on `descriptor`, below any status line.
void writeText(int descriptor, const std::string& text);

/// [any thread] Shows `text` as the status line at the bottom of standard
/// error (a terminal only), in place of the last; `last` ends it with a new
/// line, so that nothing is drawn over it again.
void showStatus(const std::string& text, bool last);

/// [any thread] The system's description of `error` (an errno value);
/// strerror() may share one buffer between threads.
std::string errorText(int error);

}  // namespace converter
