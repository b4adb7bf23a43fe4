#pragma once
// Stands for the event log source "Quillon": every event goes to syslog (ident "Quillon", facility daemon), and to
// standard error as "Quillon: <text>" unless standard error is the journal's own stream (systemd's JOURNAL_STREAM
// names it), where the event already arrives through syslog with its priority. Thread-safe.

#include <string>

namespace platform::eventlog {

enum class EventType { Error, Warning, Information };

// Writes one event; line breaks in the text stay inside the one event. Never throws.
void reportEvent(EventType type, const std::string& utf8Text);

}  // namespace platform::eventlog
