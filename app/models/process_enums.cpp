/*
 * Converts the process enumerations to and from their names by indexing the name arrays declared
 * with them: an enumerator's underlying value is its position in its array. valueName reads the
 * array, toString puts the enumeration's name and a dot in front, and the name and index lookups
 * map back, returning none for names or indices outside the array.
 */
#include "app/models/process_enums.h"

namespace kestrune::app {
namespace {

template <typename Enum, std::size_t N>
QString nameOf(const std::array<std::string_view, N>& names, Enum value) {
  // The enumerator's value is the array index; a value outside 0..N-1, such as a ProcessStatus
  // cast from 9, gives "unknown".
  const auto index = static_cast<std::size_t>(value);
  const std::string_view name = index < N ? names[index] : std::string_view("unknown");
  // Every name in the arrays is plain ASCII, so Latin-1 decoding keeps it as written.
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

template <typename Enum, std::size_t N>
std::optional<Enum> fromName(const std::array<std::string_view, N>& names, QStringView name) {
  // Linear search in index order; the first exact, case-sensitive match gives the enumerator with
  // that index, so "treeCpu" returns ProcessSortColumn::treeCpu, index 4, while "TreeCpu" gives
  // none.
  for (std::size_t i = 0; i < N; ++i) {
    if (name == QLatin1StringView(names[i].data(), static_cast<qsizetype>(names[i].size()))) {
      return static_cast<Enum>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

QString valueName(ProcessStatus value) {
  return nameOf(kProcessStatusNames, value);
}
QString valueName(ProcessSignal value) {
  return nameOf(kProcessSignalNames, value);
}
QString valueName(ProcessSortColumn value) {
  return nameOf(kProcessSortColumnNames, value);
}
QString valueName(ProcessSortDirection value) {
  return nameOf(kProcessSortDirectionNames, value);
}
QString valueName(AppAppearanceMode value) {
  return nameOf(kAppAppearanceModeNames, value);
}

QString toString(ProcessStatus value) {
  // Example: ProcessStatus::zombie gives "ProcessStatus.zombie".
  return QStringLiteral("ProcessStatus.") + valueName(value);
}
QString toString(ProcessSignal value) {
  return QStringLiteral("ProcessSignal.") + valueName(value);
}
QString toString(ProcessSortColumn value) {
  return QStringLiteral("ProcessSortColumn.") + valueName(value);
}
QString toString(ProcessSortDirection value) {
  return QStringLiteral("ProcessSortDirection.") + valueName(value);
}
QString toString(AppAppearanceMode value) {
  return QStringLiteral("AppAppearanceMode.") + valueName(value);
}

std::optional<ProcessStatus> processStatusFromName(QStringView name) {
  return fromName<ProcessStatus>(kProcessStatusNames, name);
}

std::optional<ProcessSortColumn> processSortColumnFromName(QStringView name) {
  return fromName<ProcessSortColumn>(kProcessSortColumnNames, name);
}

std::optional<ProcessStatus> processStatusFromIndex(long long index) {
  // Bounded by the status array's size of 5, so 0..4 map to running..unknown and -1 or 5 give
  // none.
  if (index < 0 || index >= static_cast<long long>(kProcessStatusNames.size())) return std::nullopt;
  return static_cast<ProcessStatus>(index);
}

}  // namespace kestrune::app
