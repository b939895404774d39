#include "app/services/process_tree_pipeline.h"

#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace kestrune::app {
namespace {

// Adds two byte counts, saturating instead of overflowing on hand-made values.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// Orders doubles numerically with -0.0 before 0.0 and NaN after every number.
int compareDoubles(double a, double b) {
  const bool aNan = std::isnan(a);
  const bool bNan = std::isnan(b);
  if (aNan || bNan) {
    return aNan == bNan ? 0 : (aNan ? 1 : -1);
  }
  if (a < b) return -1;
  if (a > b) return 1;
  const bool aNegative = std::signbit(a);
  const bool bNegative = std::signbit(b);
  if (aNegative != bNegative) return aNegative ? -1 : 1;
  return 0;
}

int compareIntegers(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compareByPid(const ProcessIdentity& a, const ProcessIdentity& b) {
  if (const int byPid = compareIntegers(a.pid, b.pid); byPid != 0) return byPid;
  return compareIntegers(a.startTimeUnixMs, b.startTimeUnixMs);
}

// The position of a status's value name in alphabetical order.
int statusNameRank(ProcessStatus status) {
  switch (status) {
    case ProcessStatus::running:
      return 0;
    case ProcessStatus::sleeping:
      return 1;
    case ProcessStatus::stopped:
      return 2;
    case ProcessStatus::unknown:
      return 3;
    case ProcessStatus::zombie:
      return 4;
  }
  return 5;
}

// Whether the core already summed this record's subtree.
bool carriesSubtreeSums(const ProcessRecord& record) {
  return record.descendantCount > 0 || record.treeCpuUsage != record.cpuUsage ||
         record.treeGpuUsage != record.gpuUsage || record.treeRssBytes != record.rssBytes ||
         record.treeNetworkInBytesPerSecond != record.networkInBytesPerSecond ||
         record.treeNetworkOutBytesPerSecond != record.networkOutBytesPerSecond;
}

TreeMetrics ownMetrics(const ProcessRecord& record) {
  return TreeMetrics{record.cpuUsage,
                     record.gpuUsage,
                     record.rssBytes,
                     record.networkInBytesPerSecond,
                     record.networkOutBytesPerSecond,
                     0};
}

}  // namespace

TreeMetrics TreeMetrics::operator+(const TreeMetrics& right) const {
  return TreeMetrics{cpuUsage + right.cpuUsage,
                     gpuUsage + right.gpuUsage,
                     addSaturating(rssBytes, right.rssBytes),
                     networkInBytesPerSecond + right.networkInBytesPerSecond,
                     networkOutBytesPerSecond + right.networkOutBytesPerSecond,
                     addSaturating(addSaturating(descendantCount, right.descendantCount), 1)};
}

const QList<double>& ProcessTreePipeline::treeCpuListOf(int state) {
  CompactState& compact = compactStates_[static_cast<std::size_t>(state)];
  if (!compact.treeCpuListValid) {
    compact.treeCpuList = states_[static_cast<std::size_t>(state)]
                              .histories.rings[static_cast<int>(HistoryKind::treeCpu)]
                              .asList();
    compact.treeCpuListValid = true;
  }
  return compact.treeCpuList;
}

ParentLinks parentLinks(const std::vector<ProcessRecordPtr>& records, const ChangeMarkers& markers) {
  const std::vector<ProcessRecordPtr> unique = uniqueByIdentity(records);
  auto isGhost = [&markers](const ProcessIdentity& identity) {
    if (markers.empty()) return false;
    const auto it = markers.find(identity);
    return it != markers.end() && it->second == ProcessChangeMarker::terminated;
  };
  std::unordered_map<std::int64_t, ProcessIdentity> byPid;
  byPid.reserve(unique.size());
  for (const ProcessRecordPtr& record : unique) {
    const ProcessIdentity identity = record->identity();
    const auto [it, inserted] = byPid.emplace(record->pid, identity);
    if (!inserted && isGhost(it->second) && !isGhost(identity)) {
      it->second = identity;
    }
  }
  ParentLinks links;
  links.reserve(unique.size());
  for (const ProcessRecordPtr& record : unique) {
    std::optional<ProcessIdentity> parent;
    if (record->ppid != record->pid) {
      if (const auto it = byPid.find(record->ppid); it != byPid.end()) parent = it->second;
    }
    links.emplace(record->identity(), parent);
  }
  return links;
}

bool structureChanged(const std::vector<ProcessRecordPtr>& shown,
                      const std::vector<ProcessRecordPtr>& next, const ChangeMarkers& markers) {
  if (shown.empty()) return false;
  const ParentLinks shownLinks = parentLinks(shown, markers);
  const ParentLinks nextLinks = parentLinks(next, markers);
  if (shownLinks.size() != nextLinks.size()) return true;
  for (const auto& [identity, parent] : shownLinks) {
    const auto it = nextLinks.find(identity);
    if (it == nextLinks.end() || it->second != parent) return true;
  }
  return false;
}

std::vector<ProcessRecordPtr> uniqueByIdentity(const std::vector<ProcessRecordPtr>& records) {
  FlatIndex<ProcessIdentity> place(records.size());
  std::vector<ProcessRecordPtr> unique;
  unique.reserve(records.size());
  for (const ProcessRecordPtr& record : records) {
    if (!record) continue;
    const auto [held, inserted] = place.emplace(record->identity(), static_cast<int>(unique.size()));
    if (inserted) {
      unique.push_back(record);
    } else {
      unique[static_cast<std::size_t>(*held)] = record;
    }
  }
  return unique;
}

QString formatSearchUnixMs(std::int64_t unixMs) {
  if (unixMs < 1) return QStringLiteral("Unknown");
  const QTime time = QDateTime::fromMSecsSinceEpoch(unixMs).time();
  return QString::asprintf("%02d:%02d:%02d", time.hour(), time.minute(), time.second());
}

ProcessTreePipeline::ProcessTreePipeline() { childStart_.assign(2, 0); }
ProcessTreePipeline::~ProcessTreePipeline() = default;

void ProcessTreePipeline::setDisplayRecords(std::vector<ProcessRecordPtr> records) {
  // Repeated identities are folded by the next rebuild.
  displayRecords_ = std::move(records);
}

void ProcessTreePipeline::setChangeMarkers(ChangeMarkers markers) {
  changeMarkers_ = std::move(markers);
}

ProcessChangeMarker ProcessTreePipeline::markerOf(const ProcessIdentity& identity) const {
  if (changeMarkers_.empty()) return ProcessChangeMarker::none;
  const auto it = changeMarkers_.find(identity);
  return it == changeMarkers_.end() ? ProcessChangeMarker::none : it->second;
}

void ProcessTreePipeline::setSort(ProcessSortColumn column, ProcessSortDirection direction) {
  sortColumn_ = column;
  sortDirection_ = direction;
}

void ProcessTreePipeline::rebuildCaches(bool recordMetrics) {
  buildIndex(recordMetrics);
  computeMetrics();
  if (recordMetrics) recordHistories();
  rebuildSortedChildren();
}

bool ProcessTreePipeline::cachesMatchRecords() const {
  return nodes_.size() == displayRecords_.size();
}

void ProcessTreePipeline::buildIndex(bool recordMetrics) {
  const std::size_t count = displayRecords_.size();
  nodes_.clear();
  nodes_.reserve(count);
  indexByIdentity_.reset(count);
  for (const ProcessRecordPtr& record : displayRecords_) {
    if (!record) continue;
    const ProcessIdentity identity = record->identity();
    const auto [held, inserted] = indexByIdentity_.emplace(identity, static_cast<int>(nodes_.size()));
    if (!inserted) {
      nodes_[static_cast<std::size_t>(*held)].record = record;
      continue;
    }
    Node node;
    node.identity = identity;
    node.record = record;
    node.marker = markerOf(identity);
    nodes_.push_back(std::move(node));
  }
  const int n = static_cast<int>(nodes_.size());
  if (nodes_.size() != displayRecords_.size()) {
    // One display record per identity: the later record in the first one's place.
    displayRecords_.clear();
    for (const Node& node : nodes_) displayRecords_.push_back(node.record);
  }

  // Attach every process to its state; a recorded rebuild drops the states of vanished processes.
  FlatIndex<ProcessIdentity> states(count);
  for (Node& node : nodes_) {
    int state = stateIndex_.find(node.identity);
    if (state < 0) state = allocateState(node.identity);
    node.state = state;
    states.emplace(node.identity, state);
    CompactState& cache = compactStates_[static_cast<std::size_t>(state)];
    if (cache.texts) {
      const SearchTexts& texts = *cache.texts;
      const ProcessRecord& now = *node.record;
      if (texts.rawName != now.name || texts.rawExecutablePath != now.executablePath ||
          texts.rawCommandLine != now.commandLine || texts.rawAppBundlePath != now.appBundlePath ||
          texts.rawUid != now.uid) {
        cache.texts.reset();
        cache.filterGeneration = 0;
        cache.searchGeneration = 0;
        cache.columnsGeneration = 0;
      }
    }
  }
  stateIndex_.forEach([&](const ProcessIdentity& identity, int state) {
    if (states.contains(identity)) return;
    if (recordMetrics) {
      releaseState(state);
    } else {
      states.emplace(identity, state);
    }
  });
  stateIndex_ = std::move(states);

  // A pid names its first identity, except that a ghost yields to a later live process.
  FlatIndex<std::int64_t> byPid(count);
  for (int i = 0; i < n; ++i) {
    const auto [held, inserted] = byPid.emplace(nodes_[static_cast<std::size_t>(i)].identity.pid, i);
    if (!inserted &&
        nodes_[static_cast<std::size_t>(*held)].marker == ProcessChangeMarker::terminated &&
        nodes_[static_cast<std::size_t>(i)].marker != ProcessChangeMarker::terminated) {
      *held = i;
    }
  }
  std::vector<int> counts(static_cast<std::size_t>(n) + 1, 0);
  for (Node& node : nodes_) {
    node.parent = node.record->ppid != node.identity.pid ? byPid.find(node.record->ppid) : -1;
    ++counts[node.parent < 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(node.parent)];
  }
  childStart_.assign(static_cast<std::size_t>(n) + 2, 0);
  for (int i = 0; i <= n; ++i) {
    childStart_[static_cast<std::size_t>(i) + 1] =
        childStart_[static_cast<std::size_t>(i)] + counts[static_cast<std::size_t>(i)];
  }
  childOrder_.assign(static_cast<std::size_t>(n), 0);
  std::vector<int> fill(childStart_.begin(), childStart_.end() - 1);
  for (int i = 0; i < n; ++i) {
    const int parent = nodes_[static_cast<std::size_t>(i)].parent;
    const std::size_t slot = parent < 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(parent);
    childOrder_[static_cast<std::size_t>(fill[slot]++)] = i;
  }
}

int ProcessTreePipeline::allocateState(const ProcessIdentity& identity) {
  int state = 0;
  if (!freeStates_.empty()) {
    state = freeStates_.back();
    freeStates_.pop_back();
  } else {
    state = static_cast<int>(states_.size());
    states_.emplace_back();
    compactStates_.emplace_back();
  }
  (void)identity;
  return state;
}

void ProcessTreePipeline::releaseState(int state) {
  states_[static_cast<std::size_t>(state)].histories = Histories{};
  compactStates_[static_cast<std::size_t>(state)] = CompactState{};
  freeStates_.push_back(state);
}

ProcessTreePipeline::CompactState& ProcessTreePipeline::compactOf(int node) const {
  return compactStates_[static_cast<std::size_t>(nodes_[static_cast<std::size_t>(node)].state)];
}

void ProcessTreePipeline::computeMetrics() {
  const int n = static_cast<int>(nodes_.size());
  // 0 not yet summed, 1 on the current path, 2 summed.
  std::vector<std::uint8_t> state(static_cast<std::size_t>(n), 0);
  struct Frame {
    int node;
    int cursor;
  };
  std::vector<Frame> stack;
  for (int start = 0; start < n; ++start) {
    if (state[static_cast<std::size_t>(start)] != 0) continue;
    auto open = [&](int node) {
      Node& entry = nodes_[static_cast<std::size_t>(node)];
      const ProcessRecord& record = *entry.record;
      if (carriesSubtreeSums(record)) {
        entry.metrics = TreeMetrics{record.treeCpuUsage,
                                    record.treeGpuUsage,
                                    record.treeRssBytes,
                                    record.treeNetworkInBytesPerSecond,
                                    record.treeNetworkOutBytesPerSecond,
                                    record.descendantCount};
        state[static_cast<std::size_t>(node)] = 2;
        return false;
      }
      entry.metrics = ownMetrics(record);
      state[static_cast<std::size_t>(node)] = 1;
      stack.push_back(Frame{node, childStart_[static_cast<std::size_t>(node)]});
      return true;
    };
    open(start);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const int end = childStart_[static_cast<std::size_t>(frame.node) + 1];
      if (frame.cursor == end) {
        const int done = frame.node;
        state[static_cast<std::size_t>(done)] = 2;
        stack.pop_back();
        if (!stack.empty()) {
          Node& parent = nodes_[static_cast<std::size_t>(stack.back().node)];
          parent.metrics = parent.metrics + nodes_[static_cast<std::size_t>(done)].metrics;
        }
        continue;
      }
      const int child = childOrder_[static_cast<std::size_t>(frame.cursor++)];
      const std::uint8_t childState = state[static_cast<std::size_t>(child)];
      if (childState == 2) {
        Node& parent = nodes_[static_cast<std::size_t>(frame.node)];
        parent.metrics = parent.metrics + nodes_[static_cast<std::size_t>(child)].metrics;
      } else if (childState == 0) {
        if (!open(child)) {
          Node& parent = nodes_[static_cast<std::size_t>(stack.back().node)];
          parent.metrics = parent.metrics + nodes_[static_cast<std::size_t>(child)].metrics;
        }
      }
      // A child already on the path (a cycle) counts as zero.
    }
  }
}

void ProcessTreePipeline::recordHistories() {
  double scale = 1.0;
  constexpr std::size_t kAhead = 4;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (i + kAhead < nodes_.size()) {
      // The rings of a later process are far apart in memory: ask for the slots it will write.
      const Histories& later = states_[static_cast<std::size_t>(nodes_[i + kAhead].state)].histories;
      for (const MetricHistory& ring : later.rings) __builtin_prefetch(ring.slotAddress(), 1);
    }
    Node& node = nodes_[i];
    Histories& histories = states_[static_cast<std::size_t>(node.state)].histories;
    CompactState& compact = compactStates_[static_cast<std::size_t>(node.state)];
    compact.hasHistories = true;
    compact.treeCpuListValid = false;
    compact.treeCpuList = QList<double>();
    const ProcessRecord& record = *node.record;
    const TreeMetrics& metrics = node.metrics;
    const std::array<double, kHistoryKindCount> samples = {
        record.cpuUsage,
        record.gpuUsage,
        static_cast<double>(record.rssBytes),
        record.networkInBytesPerSecond,
        record.networkOutBytesPerSecond,
        metrics.cpuUsage,
        metrics.gpuUsage,
        static_cast<double>(metrics.rssBytes),
        metrics.networkInBytesPerSecond,
        metrics.networkOutBytesPerSecond,
    };
    for (int kind = 0; kind < kHistoryKindCount; ++kind) {
      histories.rings[static_cast<std::size_t>(kind)].add(samples[static_cast<std::size_t>(kind)]);
    }
    const MetricHistory& treeCpu = histories.rings[static_cast<int>(HistoryKind::treeCpu)];
    if (compact.shownInRows) {
      // Build the list while the ring is in cache; the next rows share it.
      compact.treeCpuList = treeCpu.asList();
      compact.treeCpuListValid = true;
    }
    const double treeCpuMax = treeCpu.maxSample();
    if (treeCpuMax > scale) scale = treeCpuMax;
  }
  treeCpuScale_ = scale;
}

int ProcessTreePipeline::compareNodes(int a, int b) const {
  const Node& left = nodes_[static_cast<std::size_t>(a)];
  const Node& right = nodes_[static_cast<std::size_t>(b)];
  const ProcessRecord& l = *left.record;
  const ProcessRecord& r = *right.record;
  int result = 0;
  switch (sortColumn_) {
    case ProcessSortColumn::tree:
      result = compareByPid(left.identity, right.identity);
      break;
    case ProcessSortColumn::name:
      result = l.name.toLower().compare(r.name.toLower(), Qt::CaseSensitive);
      result = result < 0 ? -1 : (result > 0 ? 1 : 0);
      break;
    case ProcessSortColumn::pid:
      result = compareIntegers(l.pid, r.pid);
      break;
    case ProcessSortColumn::cpu:
      result = compareDoubles(l.cpuUsage, r.cpuUsage);
      break;
    case ProcessSortColumn::treeCpu:
      result = compareDoubles(left.metrics.cpuUsage, right.metrics.cpuUsage);
      break;
    case ProcessSortColumn::gpu:
      result = compareDoubles(l.gpuUsage, r.gpuUsage);
      break;
    case ProcessSortColumn::treeGpu:
      result = compareDoubles(left.metrics.gpuUsage, right.metrics.gpuUsage);
      break;
    case ProcessSortColumn::memory:
      result = compareIntegers(l.rssBytes, r.rssBytes);
      break;
    case ProcessSortColumn::treeMemory:
      result = compareIntegers(left.metrics.rssBytes, right.metrics.rssBytes);
      break;
    case ProcessSortColumn::networkIn:
      result = compareDoubles(l.networkInBytesPerSecond, r.networkInBytesPerSecond);
      break;
    case ProcessSortColumn::networkOut:
      result = compareDoubles(l.networkOutBytesPerSecond, r.networkOutBytesPerSecond);
      break;
    case ProcessSortColumn::treeNetworkIn:
      result = compareDoubles(left.metrics.networkInBytesPerSecond,
                              right.metrics.networkInBytesPerSecond);
      break;
    case ProcessSortColumn::treeNetworkOut:
      result = compareDoubles(left.metrics.networkOutBytesPerSecond,
                              right.metrics.networkOutBytesPerSecond);
      break;
    case ProcessSortColumn::startTime:
      result = compareIntegers(l.startTimeUnixMs, r.startTimeUnixMs);
      break;
    case ProcessSortColumn::status:
      result = compareIntegers(statusNameRank(l.status), statusNameRank(r.status));
      break;
    case ProcessSortColumn::uid:
      result = compareIntegers(l.uid, r.uid);
      break;
  }
  if (sortDirection_ == ProcessSortDirection::descending) result = -result;
  if (result != 0) return result;
  return compareByPid(left.identity, right.identity);
}

int ProcessTreePipeline::compareIdentities(const ProcessIdentity& a, const ProcessIdentity& b) const {
  const int left = indexOf(a);
  const int right = indexOf(b);
  if (left < 0 || right < 0) return compareByPid(a, b);
  return compareNodes(left, right);
}

void ProcessTreePipeline::sortRange(std::vector<int>& order, int begin, int end) const {
  if (end - begin < 2) return;
  if (sortColumn_ == ProcessSortColumn::name) {
    // Lower-case each name once per sibling list instead of once per comparison.
    std::vector<std::pair<QString, int>> keyed;
    keyed.reserve(static_cast<std::size_t>(end - begin));
    for (int i = begin; i < end; ++i) {
      const int node = order[static_cast<std::size_t>(i)];
      keyed.emplace_back(nodes_[static_cast<std::size_t>(node)].record->name.toLower(), node);
    }
    const bool descending = sortDirection_ == ProcessSortDirection::descending;
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      int result = a.first.compare(b.first, Qt::CaseSensitive);
      result = result < 0 ? -1 : (result > 0 ? 1 : 0);
      if (descending) result = -result;
      if (result != 0) return result < 0;
      return compareByPid(nodes_[static_cast<std::size_t>(a.second)].identity,
                          nodes_[static_cast<std::size_t>(b.second)].identity) < 0;
    });
    for (int i = begin; i < end; ++i) {
      order[static_cast<std::size_t>(i)] = keyed[static_cast<std::size_t>(i - begin)].second;
    }
    return;
  }
  std::sort(order.begin() + begin, order.begin() + end,
            [this](int a, int b) { return compareNodes(a, b) < 0; });
}

void ProcessTreePipeline::rebuildSortedChildren() {
  sortedChildOrder_ = childOrder_;
  const std::size_t segments = childStart_.size() - 1;
  for (std::size_t i = 0; i < segments; ++i) {
    sortRange(sortedChildOrder_, childStart_[i], childStart_[i + 1]);
  }
}

int ProcessTreePipeline::indexOf(const ProcessIdentity& identity) const {
  return indexByIdentity_.find(identity);
}

std::uint32_t ProcessTreePipeline::generationFor(const SearchKey& key, SearchKey& last,
                                                 std::uint32_t& generation) {
  if (generation == 0 || !(key == last)) {
    last = key;
    ++generation;
  }
  return generation;
}

const ProcessTreePipeline::SearchTexts& ProcessTreePipeline::searchTexts(int index) const {
  CompactState& state = compactOf(index);
  if (!state.texts) {
    auto texts = std::make_shared<SearchTexts>();
    const ProcessRecord& record = *nodes_[static_cast<std::size_t>(index)].record;
    texts->rawName = record.name;
    texts->rawExecutablePath = record.executablePath;
    texts->rawCommandLine = record.commandLine;
    texts->rawAppBundlePath = record.appBundlePath;
    texts->rawUid = record.uid;
    texts->name = record.name.toLower();
    texts->executablePath = record.executablePath.toLower();
    texts->commandLine = record.commandLine.toLower();
    texts->appBundlePath = record.appBundlePath.toLower();
    texts->pid = QString::number(record.pid);
    texts->uid = QString::number(record.uid);
    texts->startTime = formatSearchUnixMs(record.startTimeUnixMs);
    texts->startTimeLower = texts->startTime.toLower();
    state.texts = std::move(texts);
  }
  return *state.texts;
}

bool ProcessTreePipeline::filterMatches(int index, const ProcessSearchMatcher& matcher) const {
  CompactState& state = compactOf(index);
  if (state.filterGeneration == buildFilterGeneration_ && buildFilterGeneration_ != 0) {
    return state.filterMatch;
  }
  const SearchTexts& texts = searchTexts(index);
  const bool match = matcher.matchesPrepared(texts.rawName, texts.name) ||
                     matcher.matchesPrepared(texts.pid, texts.pid) ||
                     matcher.matchesPrepared(texts.rawExecutablePath, texts.executablePath) ||
                     matcher.matchesPrepared(texts.rawCommandLine, texts.commandLine) ||
                     matcher.matchesPrepared(texts.rawAppBundlePath, texts.appBundlePath);
  state.filterGeneration = buildFilterGeneration_;
  state.filterMatch = match;
  return match;
}

bool ProcessTreePipeline::treeSearchMatchesAny(int index, const ProcessSearchMatcher& matcher) const {
  CompactState& state = compactOf(index);
  if (state.searchGeneration == buildSearchGeneration_ && buildSearchGeneration_ != 0) {
    return state.searchMatch;
  }
  const SearchTexts& texts = searchTexts(index);
  const bool match = matcher.matchesPrepared(texts.rawName, texts.name) ||
                     matcher.matchesPrepared(texts.pid, texts.pid) ||
                     matcher.matchesPrepared(texts.rawExecutablePath, texts.executablePath) ||
                     matcher.matchesPrepared(texts.rawCommandLine, texts.commandLine) ||
                     matcher.matchesPrepared(texts.rawAppBundlePath, texts.appBundlePath);
  state.searchGeneration = buildSearchGeneration_;
  state.searchMatch = match;
  return match;
}

SearchColumnIds ProcessTreePipeline::matchedColumns(int index, const ProcessSearchMatcher& matcher,
                                                    SearchColumnIds columns) const {
  CompactState& state = compactOf(index);
  const ProcessRecord& record = *nodes_[static_cast<std::size_t>(index)].record;
  std::uint8_t bits = 0;
  if (state.columnsGeneration == buildColumnsGeneration_ && buildColumnsGeneration_ != 0) {
    bits = state.searchColumns;
  } else {
    const SearchTexts& texts = searchTexts(index);
    auto test = [&](SearchColumnIds::Column column, const QString& text, const QString& lowered) {
      if (columns.contains(column) && matcher.matchesPrepared(text, lowered)) bits |= column;
    };
    test(SearchColumnIds::name, texts.rawName, texts.name);
    test(SearchColumnIds::pid, texts.pid, texts.pid);
    test(SearchColumnIds::startTime, texts.startTime, texts.startTimeLower);
    test(SearchColumnIds::uid, texts.uid, texts.uid);
    if (!texts.rawExecutablePath.isEmpty()) {
      test(SearchColumnIds::executablePath, texts.rawExecutablePath, texts.executablePath);
    }
    if (!texts.rawCommandLine.isEmpty()) {
      test(SearchColumnIds::commandLine, texts.rawCommandLine, texts.commandLine);
    }
    if (!texts.rawAppBundlePath.isEmpty()) {
      test(SearchColumnIds::appBundlePath, texts.rawAppBundlePath, texts.appBundlePath);
    }
    state.columnsGeneration = buildColumnsGeneration_;
    state.searchColumns = bits;
  }
  if (columns.contains(SearchColumnIds::status)) {
    static const std::array<QString, 5> kStatusNames = {
        QStringLiteral("running"), QStringLiteral("sleeping"), QStringLiteral("stopped"),
        QStringLiteral("zombie"), QStringLiteral("unknown")};
    const auto status = static_cast<std::size_t>(record.status);
    if (status < kStatusNames.size() &&
        matcher.matchesPrepared(kStatusNames[status], kStatusNames[status])) {
      bits |= SearchColumnIds::status;
    }
  }
  return SearchColumnIds(bits);
}

std::vector<ProcessTreeRow> ProcessTreePipeline::buildRows(const RowBuildRequest& request,
                                                           QSet<ProcessIdentity>& expanded,
                                                           std::optional<ProcessIdentity>& focusRoot,
                                                           QList<ProcessIdentity>& focusStack) {
  const int n = static_cast<int>(nodes_.size());
  const auto un = static_cast<std::size_t>(n);

  // The children source: the sorted lists, or the previous visible order while the lock applies.
  const std::vector<int>* source = &sortedChildOrder_;
  std::vector<int> lockedOrder;
  if (request.previousRows != nullptr) {
    FlatIndex<ProcessIdentity> previousIndex(request.previousRows->size());
    for (std::size_t i = 0; i < request.previousRows->size(); ++i) {
      previousIndex.emplace((*request.previousRows)[i].identity, static_cast<int>(i));
    }
    std::vector<int> indexOfNode(un, -1);
    for (int i = 0; i < n; ++i) {
      indexOfNode[static_cast<std::size_t>(i)] =
          previousIndex.find(nodes_[static_cast<std::size_t>(i)].identity);
    }
    lockedOrder = sortedChildOrder_;
    for (std::size_t segment = 0; segment + 1 < childStart_.size(); ++segment) {
      // Starting from the sorted order, a stable sort by previous position leaves the newcomers
      // after the previously visible siblings, in sort order among themselves.
      std::stable_sort(lockedOrder.begin() + childStart_[segment],
                       lockedOrder.begin() + childStart_[segment + 1], [&](int a, int b) {
                         const int left = indexOfNode[static_cast<std::size_t>(a)];
                         const int right = indexOfNode[static_cast<std::size_t>(b)];
                         if (left < 0 || right < 0) return left >= 0 && right < 0;
                         return left < right;
                       });
    }
    source = &lockedOrder;
  }
  auto children = [&](int node) {
    const std::size_t slot = node < 0 ? un : static_cast<std::size_t>(node);
    return std::span<const int>(source->data() + childStart_[slot],
                                static_cast<std::size_t>(childStart_[slot + 1] - childStart_[slot]));
  };

  const std::span<const int> roots = children(-1);
  std::vector<int> starts;
  if (focusRoot) {
    const int focus = indexOf(*focusRoot);
    if (focus >= 0) {
      starts.push_back(focus);
    } else {
      focusRoot.reset();
      focusStack.clear();
    }
  }
  if (starts.empty()) starts.assign(roots.begin(), roots.end());
  if (expanded.isEmpty() && !roots.empty()) {
    for (int root : roots) expanded.insert(nodes_[static_cast<std::size_t>(root)].identity);
  }

  // One flag per process for the expanded set, so the walk reads a flat array.
  std::vector<std::uint8_t> expandedFlags(un, 0);
  for (const ProcessIdentity& identity : expanded) {
    const int node = indexOf(identity);
    if (node >= 0) expandedFlags[static_cast<std::size_t>(node)] = 1;
  }

  const ProcessSearchMatcher& filter = *request.filter;
  const ProcessSearchMatcher& treeSearch = *request.treeSearch;
  const bool filterActive = filter.isActive();
  const bool searchActive = treeSearch.isActive();
  buildFilterGeneration_ =
      generationFor({filter.needle(), filter.options().matchCase, filter.options().wholeWord, 0},
                    lastFilterKey_, filterGeneration_);
  buildSearchGeneration_ = generationFor(
      {treeSearch.needle(), treeSearch.options().matchCase, treeSearch.options().wholeWord, 0},
      lastSearchKey_, searchGeneration_);
  buildColumnsGeneration_ = generationFor(
      {treeSearch.needle(), treeSearch.options().matchCase, treeSearch.options().wholeWord,
       request.treeSearchColumns.bits()},
      lastColumnsKey_, columnsGeneration_);

  // Memo states: 0 unknown, 1 on the current path, 2 false, 3 true.
  std::vector<std::uint8_t> filterMatchMemo;
  std::vector<std::uint8_t> filterDescendantMemo;
  std::vector<std::uint8_t> searchDescendantMemo;
  if (filterActive) {
    filterMatchMemo.assign(un, 0);
    filterDescendantMemo.assign(un, 0);
  }
  if (searchActive) searchDescendantMemo.assign(un, 0);

  auto matchesFilter = [&](int node) {
    if (!filterActive) return true;
    std::uint8_t& memo = filterMatchMemo[static_cast<std::size_t>(node)];
    if (memo == 0) memo = filterMatches(node, filter) ? 3 : 2;
    return memo == 3;
  };
  struct Frame {
    int node;
    std::size_t cursor;
  };
  std::vector<Frame> walk;
  // Whether any process below `start` passes `matches`; memoised, a process on the path counts as no.
  auto hasMatchingDescendant = [&](int start, std::vector<std::uint8_t>& memo, auto&& matches) {
    std::uint8_t& first = memo[static_cast<std::size_t>(start)];
    if (first >= 2) return first == 3;
    walk.clear();
    first = 1;
    walk.push_back(Frame{start, 0});
    while (!walk.empty()) {
      Frame& frame = walk.back();
      const std::span<const int> list = children(frame.node);
      if (frame.cursor == list.size()) {
        memo[static_cast<std::size_t>(frame.node)] = 2;
        walk.pop_back();
        continue;
      }
      const int child = list[frame.cursor++];
      const std::uint8_t state = memo[static_cast<std::size_t>(child)];
      if (state == 3 || (state != 1 && matches(child))) {
        for (const Frame& open : walk) memo[static_cast<std::size_t>(open.node)] = 3;
        walk.clear();
        break;
      }
      if (state == 0) {
        memo[static_cast<std::size_t>(child)] = 1;
        walk.push_back(Frame{child, 0});
      }
    }
    return memo[static_cast<std::size_t>(start)] == 3;
  };

  for (int state : shownStates_) {
    if (static_cast<std::size_t>(state) < compactStates_.size()) {
      compactStates_[static_cast<std::size_t>(state)].shownInRows = false;
    }
  }
  shownStates_.clear();

  std::vector<ProcessTreeRow> rows;
  rows.reserve(expanded.size() > 0 || filterActive || searchActive ? un : starts.size());
  std::vector<std::uint8_t> visited(un, 0);
  struct Visit {
    int node;
    std::int64_t depth;
    bool ancestorMatched;
  };
  std::vector<Visit> pending;
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) pending.push_back(Visit{*it, 0, false});

  while (!pending.empty()) {
    const Visit visit = pending.back();
    pending.pop_back();
    if (visited[static_cast<std::size_t>(visit.node)] != 0) continue;
    visited[static_cast<std::size_t>(visit.node)] = 1;
    Node& node = nodes_[static_cast<std::size_t>(visit.node)];
    const std::span<const int> list = children(visit.node);
    const bool hasChildren = !list.empty();
    const bool inExpanded = expandedFlags[static_cast<std::size_t>(visit.node)] != 0;
    const bool matches = matchesFilter(visit.node);
    SearchColumnIds matched;
    if (searchActive) matched = matchedColumns(visit.node, treeSearch, request.treeSearchColumns);
    bool autoExpanded = false;
    if (hasChildren) {
      autoExpanded = filterActive ||
                     (searchActive &&
                      hasMatchingDescendant(visit.node, searchDescendantMemo, [&](int child) {
                        return treeSearchMatchesAny(child, treeSearch);
                      }));
    }
    if (filterActive && !matches && !visit.ancestorMatched &&
        !hasMatchingDescendant(visit.node, filterDescendantMemo, matchesFilter)) {
      continue;
    }

    ProcessTreeRow& row = rows.emplace_back();
    row.identity = node.identity;
    row.record = node.record;
    row.iconUri = node.record->iconUri;
    row.treeDepth = visit.depth;
    row.treeCpuUsage = node.metrics.cpuUsage;
    row.treeGpuUsage = node.metrics.gpuUsage;
    row.treeRssBytes = node.metrics.rssBytes;
    row.treeNetworkInBytesPerSecond = node.metrics.networkInBytesPerSecond;
    row.treeNetworkOutBytesPerSecond = node.metrics.networkOutBytesPerSecond;
    row.descendantCount = node.metrics.descendantCount;
    if (compactStates_[static_cast<std::size_t>(node.state)].hasHistories) {
      Histories* histories = &states_[static_cast<std::size_t>(node.state)].histories;
      row.treeCpuHistory = treeCpuListOf(node.state);
      if (!request.selected || *request.selected == node.identity) {
        auto samples = [histories](HistoryKind kind) {
          return histories->rings[static_cast<std::size_t>(kind)].asList();
        };
        row.cpuHistory = samples(HistoryKind::cpu);
        row.gpuHistory = samples(HistoryKind::gpu);
        row.rssHistory = samples(HistoryKind::rss);
        row.networkInHistory = samples(HistoryKind::networkIn);
        row.networkOutHistory = samples(HistoryKind::networkOut);
        row.treeGpuHistory = samples(HistoryKind::treeGpu);
        row.treeRssHistory = samples(HistoryKind::treeRss);
        row.treeNetworkInHistory = samples(HistoryKind::treeNetworkIn);
        row.treeNetworkOutHistory = samples(HistoryKind::treeNetworkOut);
      }
    }
    row.hasChildren = hasChildren;
    row.expanded = inExpanded || autoExpanded;
    row.isTreeSearchMatch = !matched.isEmpty();
    row.matchedColumnIds = matched;
    row.changeMarker = node.marker;
    compactStates_[static_cast<std::size_t>(node.state)].shownInRows = true;
    shownStates_.push_back(node.state);

    if (row.expanded) {
      const bool childAncestorMatched = visit.ancestorMatched || (filterActive && matches);
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (visited[static_cast<std::size_t>(*it)] == 0) {
          pending.push_back(Visit{*it, visit.depth + 1, childAncestorMatched});
        }
      }
    }
  }
  return rows;
}

ProcessRecordPtr ProcessTreePipeline::recordOf(const ProcessIdentity& identity) const {
  const int index = indexOf(identity);
  return index < 0 ? nullptr : nodes_[static_cast<std::size_t>(index)].record;
}

bool ProcessTreePipeline::hasRecord(const ProcessIdentity& identity) const {
  return indexOf(identity) >= 0;
}

bool ProcessTreePipeline::holdsLive(const ProcessIdentity& identity) const {
  const int index = indexOf(identity);
  return index >= 0 && nodes_[static_cast<std::size_t>(index)].marker != ProcessChangeMarker::terminated;
}

std::optional<ProcessIdentity> ProcessTreePipeline::parentOf(const ProcessIdentity& identity) const {
  const int index = indexOf(identity);
  if (index < 0) return std::nullopt;
  const int parent = nodes_[static_cast<std::size_t>(index)].parent;
  if (parent < 0) return std::nullopt;
  return nodes_[static_cast<std::size_t>(parent)].identity;
}

std::optional<TreeMetrics> ProcessTreePipeline::metricsOf(const ProcessIdentity& identity) const {
  const int index = indexOf(identity);
  if (index < 0) return std::nullopt;
  return nodes_[static_cast<std::size_t>(index)].metrics;
}

std::vector<ProcessIdentity> ProcessTreePipeline::subtreeIdentities(const ProcessIdentity& root) const {
  std::vector<ProcessIdentity> identities;
  const int start = indexOf(root);
  if (start < 0) {
    identities.push_back(root);
    return identities;
  }
  std::vector<std::uint8_t> seen(nodes_.size(), 0);
  std::vector<int> pending{start};
  while (!pending.empty()) {
    const int node = pending.back();
    pending.pop_back();
    if (seen[static_cast<std::size_t>(node)] != 0) continue;
    seen[static_cast<std::size_t>(node)] = 1;
    identities.push_back(nodes_[static_cast<std::size_t>(node)].identity);
    for (int i = childStart_[static_cast<std::size_t>(node) + 1] - 1;
         i >= childStart_[static_cast<std::size_t>(node)]; --i) {
      const int child = childOrder_[static_cast<std::size_t>(i)];
      if (seen[static_cast<std::size_t>(child)] == 0) pending.push_back(child);
    }
  }
  return identities;
}

bool ProcessTreePipeline::isInSubtree(const ProcessIdentity& root, const ProcessIdentity& identity) const {
  if (root == identity) return true;
  const int target = indexOf(root);
  int node = indexOf(identity);
  if (target < 0 || node < 0) return false;
  // Walk up the parents; a cycle ends the walk after every process was passed once.
  for (std::size_t steps = 0; node >= 0 && steps <= nodes_.size(); ++steps) {
    if (node == target) return true;
    node = nodes_[static_cast<std::size_t>(node)].parent;
  }
  return false;
}

QList<double> ProcessTreePipeline::history(HistoryKind kind, const ProcessIdentity& identity) const {
  const int state = stateIndex_.find(identity);
  if (state < 0) return {};
  if (!compactStates_[static_cast<std::size_t>(state)].hasHistories) return {};
  return states_[static_cast<std::size_t>(state)].histories.rings[static_cast<std::size_t>(kind)].asList();
}

std::size_t ProcessTreePipeline::historyCount() const {
  std::size_t count = 0;
  for (const CompactState& entry : compactStates_) count += entry.hasHistories ? 1 : 0;
  return count;
}

std::size_t ProcessTreePipeline::identityCount() const { return nodes_.size(); }

std::size_t ProcessTreePipeline::historyBytes() const {
  // Every slot, in use or free, plus the index entry and the shared sparkline list of each.
  std::size_t bytes = states_.size() * (sizeof(IdentityState) + sizeof(void*)) +
                      compactStates_.size() * sizeof(CompactState) +
                      stateIndex_.size() * 2 * (sizeof(ProcessIdentity) + sizeof(int) + 4);
  for (const CompactState& entry : compactStates_) {
    if (!entry.treeCpuList.isEmpty()) {
      bytes += static_cast<std::size_t>(entry.treeCpuList.capacity()) * sizeof(double) + 16;
    }
  }
  return bytes;
}

}  // namespace kestrune::app
