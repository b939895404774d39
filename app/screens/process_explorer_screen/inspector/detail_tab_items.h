#pragma once

// What the inspector's Details, Network, Threads and Files & Sockets tabs list, as items. Pure
// functions of the published inspector view, so each poll's view maps to the same items when
// nothing changed.

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/inspector/detail_items.h"
#include "app/services/process_tree_view.h"

namespace kestrune::app {

// The file list shows a notice from this many entries on.
inline constexpr std::size_t kOpenFilesNoticeCount = 500;

// The Details tab of a view with a record: the record's facts, a divider, the security section.
DetailItems detailsTabItems(const ProcessInspectorView& view, bool privacyMode,
                            AppLocalization language);

// The security section's items (the rows of an available section, or its banner).
DetailItems securitySectionItems(const ProcessInspectorView& view, AppLocalization language);

// The Network tab's four rows of the process's own rates and totals.
DetailItems networkTabItems(const ProcessRecord& record, AppLocalization language);

// The Threads tab: the task summary and one row per thread, or the section's banner.
DetailItems threadsTabItems(const ProcessInspectorView& view, AppLocalization language);

// The Files & Sockets tab: the open files (with a notice from 500 on), a divider, the sockets.
DetailItems filesAndSocketsTabItems(const ProcessInspectorView& view, AppLocalization language);

// The Threads tab's summary value: "~N threads", and " · ~M mach syscalls" after it when
// `withSyscalls` (only macOS counts them), each count in its singular or plural form.
QString taskSummaryText(const TaskSummaryInfo& summary, bool withSyscalls,
                        AppLocalization language);

// One end of a socket: "~" when estimated, the address, then ":" and the port when above 0.
QString socketEndText(const QString& address, std::int64_t port, bool estimated);

}  // namespace kestrune::app
