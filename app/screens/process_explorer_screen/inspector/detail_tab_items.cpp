#include "app/screens/process_explorer_screen/inspector/detail_tab_items.h"

#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {
namespace {

QString number(std::int64_t value) {
  return QString::number(value);
}

DetailRowItem row(AppLocalization language, const char* english, const char* german,
                  QString value) {
  return DetailRowItem{tx(language, english, german), std::move(value)};
}

template <typename T>
const ProcessDetailSection<T>* sectionOf(const ProcessInspectorView& view,
                                         ProcessDetailSection<T> ProcessDetail::*member) {
  return view.processDetail ? &((*view.processDetail).*member) : nullptr;
}

DetailItems securityRows(const SecurityDetailInfo& info, AppLocalization language) {
  DetailItems rows{
      row(language, "Signing", "Signatur", info.signing),
      row(language, "Authority", "Autorität", dashIfEmpty(info.authority)),
      row(language, "Team ID", "Team-ID", dashIfEmpty(info.teamId)),
      row(language, "Bundle ID", "Bundle-ID", dashIfEmpty(info.bundleId)),
      row(language, "Entitlements", "Berechtigungen", dashIfEmpty(info.entitlements)),
      row(language, "Origin", "Herkunft", dashIfEmpty(info.origin)),
      row(language, "Sandbox", "Sandbox", formatBool(language, info.sandboxed)),
      row(language, "Hardened RT", "Hardened RT", formatBool(language, info.hardenedRuntime)),
      row(language, "Architecture", "Architektur", info.architecture),
  };
  if (info.translated)
    rows.push_back(row(language, "Rosetta", "Rosetta", formatBool(language, true)));
  return rows;
}

}  // namespace

DetailItems detailsTabItems(const ProcessInspectorView& view, bool privacyMode,
                            AppLocalization language) {
  DetailItems items;
  if (!view.record) return items;
  const ProcessRecord& r = *view.record;
  const QString hidden =
      tx(language, "Hidden by privacy mode", "Durch Datenschutzmodus ausgeblendet");
  const auto path = [&](const QString& value) { return privacyMode ? hidden : value; };
  items = {
      row(language, "Parent PID", "Eltern-PID", number(r.ppid)),
      row(language, "User ID", "Benutzer-ID",
          r.user.isEmpty() ? number(r.uid)
                           : isolatedText(r.user, kShownNameClusters) + QStringLiteral(" (") +
                                 number(r.uid) + u')'),
      row(language, "Status", "Status", valueName(r.status)),
      row(language, "Threads", "Threads", number(r.threadCount)),
      row(language, "Open Files", "Offene Dateien", number(r.openFileCount)),
      row(language, "Virtual Memory", "Virtueller Speicher", formatBytes(r.virtualMemoryBytes)),
      row(language, "Nice", "Nice", number(r.nice)),
      row(language, "Priority", "Priorität", number(r.priority)),
      row(language, "GPU", "GPU", formatPercent(r.gpuUsage)),
      row(language, "Net in", "Netz Eingang", formatRate(r.networkInBytesPerSecond)),
      row(language, "Net out", "Netz Ausgang", formatRate(r.networkOutBytesPerSecond)),
      row(language, "Identity", "Identität", r.identity().toString()),
      row(language, "Executable", "Ausführbare Datei", path(r.executablePath)),
      row(language, "Application bundle", "Anwendungspaket", path(r.appBundlePath)),
      row(language, "Command line", "Befehlszeile", path(r.commandLine)),
      DetailDividerItem{},
  };
  DetailItems security = securitySectionItems(view, language);
  items.insert(items.end(), std::make_move_iterator(security.begin()),
               std::make_move_iterator(security.end()));
  return items;
}

DetailItems securitySectionItems(const ProcessInspectorView& view, AppLocalization language) {
  return detailSectionRows(
      sectionOf(view, &ProcessDetail::security), view.securityState,
      tx(language, "No security metadata reported for this process.",
         "Für diesen Prozess wurden keine Sicherheits-Metadaten gemeldet."),
      language, [&](const SecurityDetailInfo& info) { return securityRows(info, language); });
}

DetailItems networkTabItems(const ProcessRecord& record, AppLocalization language) {
  return {
      row(language, "Network In", "Netzwerk Eingang", formatRate(record.networkInBytesPerSecond)),
      row(language, "Network Out", "Netzwerk Ausgang", formatRate(record.networkOutBytesPerSecond)),
      row(language, "Total In", "Gesamt Eingang", formatBytes(record.totalNetworkInBytes)),
      row(language, "Total Out", "Gesamt Ausgang", formatBytes(record.totalNetworkOutBytes)),
  };
}

DetailItems threadsTabItems(const ProcessInspectorView& view, AppLocalization language) {
  return detailSectionRows(
      sectionOf(view, &ProcessDetail::threads), view.threadsState,
      tx(language, "No threads reported for this process.",
         "Für diesen Prozess wurden keine Threads gemeldet."),
      language, [&](const ThreadInspectionInfo& info) {
        DetailItems rows;
        rows.reserve(info.threads.size() + 1);
        if (info.taskSummary) {
          rows.push_back(row(language, "Summary", "Zusammenfassung",
                             QStringLiteral("~%1 threads · ~%2 mach syscalls")
                                 .arg(number(info.taskSummary->threadCount),
                                      number(info.taskSummary->machSyscallCount))));
        }
        for (const ThreadInfo& thread : info.threads) {
          QString value = thread.cpuEstimated ? QStringLiteral("~") : QString();
          value += formatPercent(thread.cpuPercent) + QStringLiteral(" · ") + thread.runState;
          rows.push_back(
              DetailRowItem{QStringLiteral("tid ") + number(thread.tid), std::move(value)});
        }
        return rows;
      });
}

QString socketEndText(const QString& address, std::int64_t port, bool estimated) {
  QString text = estimated ? QStringLiteral("~") : QString();
  // An address may be a socket's path: it is isolated from the arrow and the state around it.
  if (!address.isEmpty()) text += isolatedText(address, kShownNameClusters);
  if (port > 0) text += u':' + number(port);
  return text;
}

DetailItems filesAndSocketsTabItems(const ProcessInspectorView& view, AppLocalization language) {
  DetailItems items = detailSectionRows(
      sectionOf(view, &ProcessDetail::files), view.filesState,
      tx(language, "No open files reported for this process.",
         "Für diesen Prozess wurden keine offenen Dateien gemeldet."),
      language, [&](const std::vector<FileDescriptorInfo>& files) {
        DetailItems rows;
        rows.reserve(files.size() + 1);
        for (const FileDescriptorInfo& file : files) {
          rows.push_back(
              DetailRowItem{number(file.fd) + QStringLiteral(" · ") + file.fdType,
                            file.description.isEmpty() ? QStringLiteral("-") : file.description});
        }
        if (files.size() >= kOpenFilesNoticeCount) {
          rows.push_back(bannerItem(InspectorAvailability::available,
                                    tx(language, "Showing the first 500 open files.",
                                       "Es werden die ersten 500 offenen Dateien angezeigt.")));
        }
        return rows;
      });
  items.push_back(DetailDividerItem{});
  DetailItems sockets = detailSectionRows(
      sectionOf(view, &ProcessDetail::sockets), view.socketsState,
      tx(language, "No sockets reported for this process.",
         "Für diesen Prozess wurden keine Sockets gemeldet."),
      language, [&](const std::vector<NetworkEndpointInfo>& endpoints) {
        DetailItems rows;
        rows.reserve(endpoints.size());
        for (const NetworkEndpointInfo& e : endpoints) {
          rows.push_back(DetailRowItem{
              e.protocol, socketEndText(e.localAddress, e.localPort, e.localEstimated) +
                              QStringLiteral(" -> ") +
                              socketEndText(e.remoteAddress, e.remotePort, e.remoteEstimated) +
                              QStringLiteral(" · ") + e.connectionState});
        }
        return rows;
      });
  items.insert(items.end(), std::make_move_iterator(sockets.begin()),
               std::make_move_iterator(sockets.end()));
  return items;
}

}  // namespace kestrune::app
