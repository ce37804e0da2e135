// An event-loop latency probe for measuring GUI stalls: with VEXLO_LATENCY_PROBE set, a 10 ms timer
// on the GUI thread records the longest gap between its ticks beyond the interval and reports it on
// standard error every 5 s ("[latency] longest gap: N ms (last 5 s: M ms)"), and every gap over 50 ms when it
// happens.
#pragma once

class QObject;

namespace vexlo {

// Starts the probe when the environment asks for it; owned by `owner`.
void start_latency_probe_if_asked(QObject *owner);

} // namespace vexlo
