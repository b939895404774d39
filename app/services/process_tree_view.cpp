/*
 * Converts the change-marker and inspector-availability enumerations to qualified names, maps
 * tree-search column id texts to and from SearchColumnIds bits, and builds the empty tree and
 * inspector views. kColumnNames is the one table that pairs each bit with its id text. fromIds,
 * contains(id) and toList all scan it, so its order is the order toList returns.
 */
#include "app/services/process_tree_view.h"

#include <array>
#include <bit>

namespace kestrune::app {
namespace {

struct ColumnName {
  SearchColumnIds::Column column;
  QStringView id;
};

// Each entry pairs one Column bit with its id text; the bits are distinct, so an id maps to
// exactly one bit.
constexpr std::array<ColumnName, 8> kColumnNames = {{
    {SearchColumnIds::name, u"name"},
    {SearchColumnIds::pid, u"pid"},
    {SearchColumnIds::startTime, u"startTime"},
    {SearchColumnIds::status, u"status"},
    {SearchColumnIds::uid, u"uid"},
    {SearchColumnIds::executablePath, u"executablePath"},
    {SearchColumnIds::commandLine, u"commandLine"},
    {SearchColumnIds::appBundlePath, u"appBundlePath"},
}};

}  // namespace

QString toString(ProcessChangeMarker marker) {
  switch (marker) {
    case ProcessChangeMarker::none:
      return QStringLiteral("ProcessChangeMarker.none");
    case ProcessChangeMarker::spawned:
      return QStringLiteral("ProcessChangeMarker.spawned");
    case ProcessChangeMarker::terminated:
      return QStringLiteral("ProcessChangeMarker.terminated");
  }
  // A value outside the enumeration gives an empty string.
  return {};
}

QString toString(InspectorAvailability availability) {
  switch (availability) {
    case InspectorAvailability::available:
      return QStringLiteral("InspectorAvailability.available");
    case InspectorAvailability::requiresPermission:
      return QStringLiteral("InspectorAvailability.requiresPermission");
    case InspectorAvailability::unsupportedPlatform:
      return QStringLiteral("InspectorAvailability.unsupportedPlatform");
    case InspectorAvailability::reserved:
      return QStringLiteral("InspectorAvailability.reserved");
    case InspectorAvailability::unavailable:
      return QStringLiteral("InspectorAvailability.unavailable");
  }
  return {};
}

SearchColumnIds SearchColumnIds::fromIds(const QStringList& ids) {
  std::uint8_t bits = 0;
  for (const QString& id : ids) {
    for (const ColumnName& entry : kColumnNames) {
      // The match is exact and case-sensitive. An unknown id sets no bit, and a repeated id sets
      // the same bit again: {"pid", "bogus", "pid"} gives bits 2.
      if (entry.id == id) {
        bits |= entry.column;
      }
    }
  }
  return SearchColumnIds(bits);
}

bool SearchColumnIds::contains(QStringView id) const {
  for (const ColumnName& entry : kColumnNames) {
    if (entry.id == id) {
      return contains(entry.column);
    }
  }
  // An unknown id is reported as absent rather than as an error.
  return false;
}

int SearchColumnIds::size() const {
  // Each column is one bit, so the set bits count the columns.
  return std::popcount(bits_);
}

QStringList SearchColumnIds::toList() const {
  QStringList ids;
  // The output follows table order, whatever order the ids were given in.
  for (const ColumnName& entry : kColumnNames) {
    if (contains(entry.column)) {
      ids.append(entry.id.toString());
    }
  }
  return ids;
}

ProcessTreeViewPtr ProcessTreeView::empty() {
  // Each call makes a new view, so two calls never compare equal by identity.
  auto view = std::make_shared<ProcessTreeView>();
  view->snapshot = ProcessSnapshot::empty();
  return view;
}

const ProcessInspectorViewPtr& ProcessInspectorView::empty() {
  // The lambda runs once, on first use, and every later call returns the same pointer. All four
  // sections share one unavailable state and message.
  static const ProcessInspectorViewPtr kEmpty = [] {
    const InspectorSectionState state{InspectorAvailability::unavailable,
                                      QStringLiteral("Select a process to inspect it.")};
    auto view = std::make_shared<ProcessInspectorView>();
    view->filesState = state;
    view->socketsState = state;
    view->threadsState = state;
    view->securityState = state;
    return ProcessInspectorViewPtr(view);
  }();
  return kEmpty;
}

}  // namespace kestrune::app
