#pragma once
// A benchmark's view of start-up. With TOLVANE_REPORT_FIRST_PAINT set to a
// number of seconds (0 to 60), the main window's first paint prints
// "first_paint_epoch_s <seconds since 1970, to the microsecond>" and the CPU
// seconds spent by then ("first_paint_main_thread_cpu_s",
// "first_paint_process_cpu_s") on standard output; the application then runs that many seconds more (at rest), prints
// "rss_kib <n>", "peak_rss_kib <n>", "threads <n>" and "shared_objects <n>"
// from /proc and quits. Unset or not
// such a number: nothing is installed.

#include <optional>

class QWidget;

namespace tolvane::shell {

// The rest in seconds the variable asks for; none when unset or invalid.
std::optional<int> firstPaintReportRestSeconds();

// Watches `window` (which must outlive the report) when the variable asks.
void installFirstPaintReport(QWidget* window);

}  // namespace tolvane::shell
