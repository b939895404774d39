/*
 * Turns a published ProcessInspectorView into the DetailItems that the inspector's tabs list. Each
 * public function reads either the process record or one ProcessDetail section and builds
 * localized DetailRowItem rows, dividers and banners from its values. Section-backed tabs call
 * detailSectionRows with the section pointer from sectionOf, the section's state, an empty-section
 * message and a lambda that builds the rows of an available section. Small lookup helpers map the
 * core's kind, state and signing names to words in the user's language and pass any unlisted name
 * through unchanged. Nothing here keeps state, so equal views give equal items.
 */
#include "app/screens/process_explorer_screen/inspector/detail_tab_items.h"

#include "app/screens/process_explorer_screen/display_formatting.h"
#include "app/utils/bounded_text.h"
#include "app/utils/host_system.h"

namespace kestrune::app {
namespace {

QString number(std::int64_t value) {
  return QString::number(value);
}

// Picks the label for `language` from the English and German pair and moves `value` into the row.
DetailRowItem row(AppLocalization language, const char* english, const char* german,
                  QString value) {
  return DetailRowItem{tx(language, english, german), std::move(value)};
}

// The pointer-to-member lets one helper reach the security, threads, files or sockets section. A
// view without processDetail yields nullptr, and that null is what detailSectionRows receives.
template <typename T>
const ProcessDetailSection<T>* sectionOf(const ProcessInspectorView& view,
                                         ProcessDetailSection<T> ProcessDetail::*member) {
  return view.processDetail ? &((*view.processDetail).*member) : nullptr;
}

// Bundles exist only on macOS: elsewhere their rows show only when a value came with the record.
bool showsBundleRow(const QString& value) {
  return hostIsMacOS() || !value.isEmpty();
}

// The kind of an open descriptor as this system names it; the data keep the core's kind names
// ("vnode" for a file, "kqueue" for an event queue, which on Linux is an epoll instance).
QString fileKindText(const QString& kind, AppLocalization language) {
  // The comparisons are exact and case-sensitive, and their order does not matter because the
  // names are distinct. A kind matching none of them is shown exactly as the core sent it.
  if (kind == QLatin1StringView("vnode")) return tx(language, "file", "Datei");
  if (kind == QLatin1StringView("socket")) return tx(language, "socket", "Socket");
  if (kind == QLatin1StringView("pipe")) return tx(language, "pipe", "Pipe");
  if (kind == QLatin1StringView("pshm"))
    return tx(language, "shared memory", "gemeinsamer Speicher");
  if (kind == QLatin1StringView("psem")) return tx(language, "semaphore", "Semaphor");
  // The core reports one kind name, "kqueue", for the event queue on every system. Only the label
  // differs by host.
  if (kind == QLatin1StringView("kqueue"))
    return hostIsMacOS() ? tx(language, "kqueue", "kqueue") : tx(language, "epoll", "epoll");
  if (kind == QLatin1StringView("other")) return tx(language, "other", "sonstige");
  return kind;
}

// A thread's run state in the user's language; a name the core did not list stays as it came.
QString threadStateText(const QString& state, AppLocalization language) {
  if (state == QLatin1StringView("running")) return tx(language, "running", "läuft");
  if (state == QLatin1StringView("stopped")) return tx(language, "stopped", "angehalten");
  if (state == QLatin1StringView("waiting")) return tx(language, "waiting", "wartet");
  if (state == QLatin1StringView("uninterruptible"))
    return tx(language, "uninterruptible", "nicht unterbrechbar");
  if (state == QLatin1StringView("halted")) return tx(language, "halted", "beendet");
  return state;
}

// A TCP connection's state in the user's language; the English form is the state's own name, and a
// name the core did not list stays as it came.
QString connectionStateText(const QString& state, AppLocalization language) {
  // The English form is the table key itself, so `known.name` serves both for matching and as the
  // English text handed to tx.
  static constexpr struct {
    const char* name;
    const char* german;
  } kStates[] = {
      {"closed", "geschlossen"},
      {"listen", "lauscht"},
      {"syn_sent", "SYN gesendet"},
      {"syn_received", "SYN empfangen"},
      {"established", "verbunden"},
      {"close_wait", "wartet auf Schließen"},
      {"fin_wait_1", "FIN-Wartezustand 1"},
      {"closing", "wird geschlossen"},
      {"last_ack", "wartet auf letzte Bestätigung"},
      {"fin_wait_2", "FIN-Wartezustand 2"},
      {"time_wait", "Wartezeit nach Schließen"},
      {"unknown", "unbekannt"},
  };
  // A linear scan of twelve entries. For example, "time_wait" matches and reads "Wartezeit nach
  // Schließen" in German, while "TIME_WAIT" matches nothing and is returned unchanged.
  for (const auto& known : kStates) {
    if (state == QLatin1StringView(known.name)) return tx(language, known.name, known.german);
  }
  return state;
}

// How a code signature's state reads; the core names it "signed", "unsigned" or "unknown" (no
// signature could be read), and a name it did not list stays as it came.
QString signingText(const QString& signing, AppLocalization language) {
  if (signing == QLatin1StringView("signed")) return tx(language, "signed", "signiert");
  if (signing == QLatin1StringView("unsigned")) return tx(language, "unsigned", "nicht signiert");
  if (signing == QLatin1StringView("unknown")) return tx(language, "unknown", "unbekannt");
  return signing;
}

// An architecture's name is the same in every language; only the core's "unknown" is a word.
QString architectureText(const QString& architecture, AppLocalization language) {
  if (architecture == QLatin1StringView("unknown")) return tx(language, "unknown", "unbekannt");
  return architecture;
}

// Rows come in a fixed order: signing, authority and team ID, then the optional bundle ID, then
// five more, then Rosetta. That makes eight rows at least and ten at most.
DetailItems securityRows(const SecurityDetailInfo& info, AppLocalization language) {
  DetailItems rows{
      row(language, "Signing", "Signatur", signingText(info.signing, language)),
      row(language, "Authority", "Autorität", dashIfEmpty(info.authority)),
      row(language, "Team ID", "Team-ID", dashIfEmpty(info.teamId)),
  };
  if (showsBundleRow(info.bundleId))
    rows.push_back(row(language, "Bundle ID", "Bundle-ID", dashIfEmpty(info.bundleId)));
  // The five rows are built in a temporary list and moved onto the end, so they always follow the
  // optional bundle row.
  for (DetailItem& item : DetailItems{
           row(language, "Entitlements", "Berechtigungen", dashIfEmpty(info.entitlements)),
           row(language, "Origin", "Herkunft", dashIfEmpty(info.origin)),
           row(language, "Sandbox", "Sandbox", formatBool(language, info.sandboxed)),
           row(language, "Hardened RT", "Hardened RT", formatBool(language, info.hardenedRuntime)),
           row(language, "Architecture", "Architektur",
               architectureText(info.architecture, language)),
       }) {
    rows.push_back(std::move(item));
  }
  // The Rosetta row exists only for a translated process, and it then always reads true; a process
  // that is not translated gets no row rather than a false one.
  if (info.translated)
    rows.push_back(row(language, "Rosetta", "Rosetta", formatBool(language, true)));
  return rows;
}

// The value of an open socket's row: the core describes it as "protocol · local → remote · state"
// (or "protocol · address · state"), with the state named as on the wire; a TCP state there reads
// in the user's language, as in the socket list. The state is what follows the last " · ": an IP
// address holds none, and a unix socket's path, which may, comes before its state (a dash).
// Anything unlisted stays as it came.
QString socketDescriptionText(const QString& description, AppLocalization language) {
  // For "tcp · a → b · established", lastIndexOf finds the separator before "established". The
  // code keeps "tcp · a → b · " and appends the translated state, "verbunden" in German. A
  // description with no separator comes back unchanged.
  static const QString kSeparator = QStringLiteral(" · ");
  const qsizetype at = description.lastIndexOf(kSeparator);
  if (at < 0) return description;
  const QString state = description.mid(at + kSeparator.size());
  return description.left(at + kSeparator.size()) + connectionStateText(state, language);
}

}  // namespace

// Without syscalls, txCount picks the singular or plural form from the thread count. With
// syscalls, the two counts choose among four fixed forms.
QString taskSummaryText(const TaskSummaryInfo& summary, bool withSyscalls,
                        AppLocalization language) {
  const QString threads = number(summary.threadCount);
  if (!withSyscalls) {
    return txCount(language, summary.threadCount, "~%1 thread", "~%1 threads", "~%1 Thread",
                   "~%1 Threads")
        .arg(threads);
  }
  // The first index is whether there is exactly one thread, the second whether there is exactly
  // one syscall. For example, threadCount 1 with 5 syscalls selects kForms[1][0] and gives "~1
  // thread · ~5 mach syscalls".
  static constexpr struct {
    const char* english;
    const char* german;
  } kForms[2][2] = {
      // [one thread][one system call]
      {{"~%1 threads · ~%2 mach syscalls", "~%1 Threads · ~%2 Mach-Systemaufrufe"},
       {"~%1 threads · ~%2 mach syscall", "~%1 Threads · ~%2 Mach-Systemaufruf"}},
      {{"~%1 thread · ~%2 mach syscalls", "~%1 Thread · ~%2 Mach-Systemaufrufe"},
       {"~%1 thread · ~%2 mach syscall", "~%1 Thread · ~%2 Mach-Systemaufruf"}},
  };
  const auto& form = kForms[summary.threadCount == 1][summary.machSyscallCount == 1];
  // The two-argument arg fills %1 and %2 in one pass.
  return tx(language, form.english, form.german).arg(threads, number(summary.machSyscallCount));
}

// A view without a record yields an empty list. Privacy mode replaces only the three path-like
// values: the executable, the application bundle and the command line.
DetailItems detailsTabItems(const ProcessInspectorView& view, bool privacyMode,
                            AppLocalization language) {
  DetailItems items;
  if (!view.record) return items;
  const ProcessRecord& r = *view.record;
  const QString hidden =
      tx(language, "Hidden by privacy mode", "Durch Datenschutzmodus ausgeblendet");
  const auto path = [&](const QString& value) { return privacyMode ? hidden : value; };
  // When the user name is empty, the row shows only the uid. Otherwise it reads "name (uid)", with
  // the name passed through isolatedText bounded by kShownNameClusters.
  items = {
      row(language, "Parent PID", "Eltern-PID", number(r.ppid)),
      row(language, "User ID", "Benutzer-ID",
          r.user.isEmpty() ? number(r.uid)
                           : isolatedText(r.user, kShownNameClusters) + QStringLiteral(" (") +
                                 number(r.uid) + u')'),
      row(language, "Status", "Status", statusName(language, r.status)),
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
  };
  if (showsBundleRow(r.appBundlePath))
    items.push_back(row(language, "Application bundle", "Anwendungspaket", path(r.appBundlePath)));
  items.push_back(row(language, "Command line", "Befehlszeile", path(r.commandLine)));
  // A divider always separates the record's facts from the security section, which is then moved
  // onto the end.
  items.push_back(DetailDividerItem{});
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

// Reads the record directly, not a detail section, so there is no section state and no banner:
// always exactly four rows.
DetailItems networkTabItems(const ProcessRecord& record, AppLocalization language) {
  return {
      row(language, "Network In", "Netzwerk Eingang", formatRate(record.networkInBytesPerSecond)),
      row(language, "Network Out", "Netzwerk Ausgang", formatRate(record.networkOutBytesPerSecond)),
      row(language, "Total In", "Gesamt Eingang", formatBytes(record.totalNetworkInBytes)),
      row(language, "Total Out", "Gesamt Ausgang", formatBytes(record.totalNetworkOutBytes)),
  };
}

// The reserve leaves room for the optional summary row. The summary adds the syscall count only on
// macOS. Each thread row is labelled "tid N", and its value starts with "~" when its CPU share is
// estimated.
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
                             taskSummaryText(*info.taskSummary, hostIsMacOS(), language)));
        }
        for (const ThreadInfo& thread : info.threads) {
          QString value = thread.cpuEstimated ? QStringLiteral("~") : QString();
          value += formatPercent(thread.cpuPercent) + QStringLiteral(" · ") +
                   threadStateText(thread.runState, language);
          rows.push_back(
              DetailRowItem{QStringLiteral("tid ") + number(thread.tid), std::move(value)});
        }
        return rows;
      });
}

// A port of 0 or below is left out, and so is an empty address. For example, ("", 80, false) gives
// ":80", and an empty address with port 0, not estimated, gives an empty string.
QString socketEndText(const QString& address, std::int64_t port, bool estimated) {
  QString text = estimated ? QStringLiteral("~") : QString();
  // An address may be a socket's path: it is isolated from the arrow and the state around it.
  if (!address.isEmpty()) text += isolatedText(address, kShownNameClusters);
  if (port > 0) text += u':' + number(port);
  return text;
}

// Each file row is labelled "fd · kind". Its value is the description, or "-" when the description
// is empty, and a socket's state inside the description is translated.
DetailItems filesAndSocketsTabItems(const ProcessInspectorView& view, AppLocalization language) {
  DetailItems items = detailSectionRows(
      sectionOf(view, &ProcessDetail::files), view.filesState,
      tx(language, "No open files reported for this process.",
         "Für diesen Prozess wurden keine offenen Dateien gemeldet."),
      language, [&](const std::vector<FileDescriptorInfo>& files) {
        DetailItems rows;
        rows.reserve(files.size() + 1);
        for (const FileDescriptorInfo& file : files) {
          QString value = file.description.isEmpty() ? QStringLiteral("-") : file.description;
          if (file.fdType == QLatin1StringView("socket"))
            value = socketDescriptionText(value, language);
          rows.push_back(DetailRowItem{
              number(file.fd) + QStringLiteral(" · ") + fileKindText(file.fdType, language),
              std::move(value)});
        }
        // The notice is appended after all file rows once the list reaches kOpenFilesNoticeCount
        // entries. It is shown as an available banner.
        if (files.size() >= kOpenFilesNoticeCount) {
          rows.push_back(bannerItem(InspectorAvailability::available,
                                    tx(language, "Showing the first 500 open files.",
                                       "Es werden die ersten 500 offenen Dateien angezeigt.")));
        }
        return rows;
      });
  // The divider comes between the two sections whether each one holds rows or a banner.
  items.push_back(DetailDividerItem{});
  DetailItems sockets = detailSectionRows(
      sectionOf(view, &ProcessDetail::sockets), view.socketsState,
      tx(language, "No sockets reported for this process.",
         "Für diesen Prozess wurden keine Sockets gemeldet."),
      language, [&](const std::vector<NetworkEndpointInfo>& endpoints) {
        DetailItems rows;
        rows.reserve(endpoints.size());
        // Each socket row is labelled with its protocol and reads "local -> remote · state", with
        // both ends built by socketEndText.
        for (const NetworkEndpointInfo& e : endpoints) {
          rows.push_back(DetailRowItem{
              e.protocol, socketEndText(e.localAddress, e.localPort, e.localEstimated) +
                              QStringLiteral(" -> ") +
                              socketEndText(e.remoteAddress, e.remotePort, e.remoteEstimated) +
                              QStringLiteral(" · ") +
                              connectionStateText(e.connectionState, language)});
        }
        return rows;
      });
  items.insert(items.end(), std::make_move_iterator(sockets.begin()),
               std::make_move_iterator(sockets.end()));
  return items;
}

}  // namespace kestrune::app
