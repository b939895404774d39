#include "app/models/snapshot_document.h"

#include "app/utils/errors.h"

#include <cmath>
#include <limits>

namespace kestrune::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kObjectRequired = "Snapshot document must be a JSON object.";

std::string text(const QString& value) { return value.toStdString(); }

// Returns a real member's value, refusing the values JSON has no form for.
double finite(double value, const char* key) {
  if (!std::isfinite(value)) {
    throw FormatError(QStringLiteral("Cannot write the non-finite number %1 of \"%2\" as JSON.")
                          .arg(value)
                          .arg(QString::fromLatin1(key)));
  }
  return value;
}

QString typeName(const Json& value) { return QString::fromLatin1(value.type_name()); }

[[noreturn]] void wrongType(const char* key, const char* expected, const Json& value) {
  throw TypeError(QStringLiteral("Snapshot member \"%1\" must be %2, not %3.")
                      .arg(QString::fromLatin1(key), QString::fromLatin1(expected), typeName(value)));
}

// Returns the member `key`, or null when it is absent or null.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Converts a JSON number to an integer: reals are truncated toward zero and clamped to the range.
std::int64_t integerOf(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    return raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(raw);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  const double real = std::trunc(value.get<double>());
  if (real >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (real < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(real);
}

std::int64_t readInteger(const Json& object, const char* key, std::int64_t fallback) {
  const Json* value = member(object, key);
  if (!value) return fallback;
  if (!value->is_number()) wrongType(key, "a number", *value);
  return integerOf(*value);
}

std::optional<double> readOptionalReal(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) wrongType(key, "a number", *value);
  return value->get<double>();
}

double readReal(const Json& object, const char* key) { return readOptionalReal(object, key).value_or(0.0); }

std::optional<QString> readOptionalString(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongType(key, "a string", *value);
  return QString::fromStdString(value->get_ref<const std::string&>());
}

QString readString(const Json& object, const char* key, const QString& fallback) {
  return readOptionalString(object, key).value_or(fallback);
}

}  // namespace

Json toJson(const ProcessRecord& r) {
  Json json = Json::object();
  json["pid"] = r.pid;
  json["ppid"] = r.ppid;
  json["uid"] = r.uid;
  json["user"] = text(r.user);
  json["status"] = text(valueName(r.status));
  json["rss_bytes"] = r.rssBytes;
  json["virtual_memory_bytes"] = r.virtualMemoryBytes;
  json["cpu_time_nanos"] = r.cpuTimeNanos;
  json["thread_count"] = r.threadCount;
  json["open_file_count"] = r.openFileCount;
  json["nice"] = r.nice;
  json["priority"] = r.priority;
  json["cpu_usage"] = finite(r.cpuUsage, "cpu_usage");
  json["gpu_usage"] = finite(r.gpuUsage, "gpu_usage");
  json["network_in_bytes_per_second"] = finite(r.networkInBytesPerSecond, "network_in_bytes_per_second");
  json["network_out_bytes_per_second"] = finite(r.networkOutBytesPerSecond, "network_out_bytes_per_second");
  json["total_network_in_bytes"] = r.totalNetworkInBytes;
  json["total_network_out_bytes"] = r.totalNetworkOutBytes;
  json["tree_cpu_usage"] = finite(r.treeCpuUsage, "tree_cpu_usage");
  json["tree_gpu_usage"] = finite(r.treeGpuUsage, "tree_gpu_usage");
  json["tree_rss_bytes"] = r.treeRssBytes;
  json["tree_network_in_bytes_per_second"] =
      finite(r.treeNetworkInBytesPerSecond, "tree_network_in_bytes_per_second");
  json["tree_network_out_bytes_per_second"] =
      finite(r.treeNetworkOutBytesPerSecond, "tree_network_out_bytes_per_second");
  json["descendant_count"] = r.descendantCount;
  json["start_time_unix_ms"] = r.startTimeUnixMs;
  json["name"] = text(r.name);
  json["executable_path"] = text(r.executablePath);
  json["command_line"] = text(r.commandLine);
  json["app_bundle_path"] = text(r.appBundlePath);
  json["icon_uri"] = r.iconUri ? Json(text(*r.iconUri)) : Json(nullptr);
  return json;
}

Json toJson(const ProcessSnapshot& snapshot) {
  Json processes = Json::array();
  processes.get_ref<Json::array_t&>().reserve(snapshot.processes.size());
  for (const auto& record : snapshot.processes) {
    if (record) processes.push_back(toJson(*record));
  }
  Json json = Json::object();
  json["generated_at_unix_ms"] = snapshot.generatedAtUnixMs;
  json["platform"] = text(snapshot.platform);
  json["processes"] = std::move(processes);
  if (snapshot.error) json["error"] = text(*snapshot.error);
  return json;
}

ProcessRecordPtr processRecordFromJson(const Json& json) {
  auto r = std::make_shared<ProcessRecord>();
  r->pid = readInteger(json, "pid", 0);
  r->ppid = readInteger(json, "ppid", 0);
  r->uid = readInteger(json, "uid", 0);
  r->user = readString(json, "user", QString());
  if (const Json* status = member(json, "status")) {
    if (!status->is_string()) wrongType("status", "a string", *status);
    const auto name = QString::fromStdString(status->get_ref<const std::string&>());
    const auto parsed = processStatusFromName(name);
    r->status = parsed.value_or(ProcessStatus::unknown);
  } else {
    r->status = ProcessStatus::unknown;
  }
  r->rssBytes = readInteger(json, "rss_bytes", 0);
  r->virtualMemoryBytes = readInteger(json, "virtual_memory_bytes", 0);
  r->cpuTimeNanos = readInteger(json, "cpu_time_nanos", 0);
  r->threadCount = readInteger(json, "thread_count", 0);
  r->openFileCount = readInteger(json, "open_file_count", 0);
  r->nice = readInteger(json, "nice", 0);
  r->priority = readInteger(json, "priority", 0);
  r->cpuUsage = readReal(json, "cpu_usage");
  r->gpuUsage = readReal(json, "gpu_usage");
  r->networkInBytesPerSecond = readReal(json, "network_in_bytes_per_second");
  r->networkOutBytesPerSecond = readReal(json, "network_out_bytes_per_second");
  r->totalNetworkInBytes = readInteger(json, "total_network_in_bytes", 0);
  r->totalNetworkOutBytes = readInteger(json, "total_network_out_bytes", 0);
  // Older files name the subtree shares "..._percent".
  auto treeCpu = readOptionalReal(json, "tree_cpu_usage");
  r->treeCpuUsage = treeCpu ? *treeCpu : readReal(json, "tree_cpu_percent");
  auto treeGpu = readOptionalReal(json, "tree_gpu_usage");
  r->treeGpuUsage = treeGpu ? *treeGpu : readReal(json, "tree_gpu_percent");
  r->treeRssBytes = readInteger(json, "tree_rss_bytes", 0);
  r->treeNetworkInBytesPerSecond = readReal(json, "tree_network_in_bytes_per_second");
  r->treeNetworkOutBytesPerSecond = readReal(json, "tree_network_out_bytes_per_second");
  r->descendantCount = readInteger(json, "descendant_count", 0);
  r->startTimeUnixMs = readInteger(json, "start_time_unix_ms", 0);
  r->name = readString(json, "name", QStringLiteral("Unknown"));
  r->executablePath = readString(json, "executable_path", QString());
  r->commandLine = readString(json, "command_line", QString());
  r->appBundlePath = readString(json, "app_bundle_path", QString());
  r->iconUri = readOptionalString(json, "icon_uri");
  return r;
}

ProcessSnapshotPtr processSnapshotFromJson(const Json& json) {
  if (const Json* error = member(json, "error"); error && error->is_string()) {
    return ProcessSnapshot::empty(QString::fromStdString(error->get_ref<const std::string&>()));
  }
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = readInteger(json, "generated_at_unix_ms", 0);
  snapshot->platform = readString(json, "platform", QStringLiteral("unknown"));
  if (const Json* processes = member(json, "processes"); processes && processes->is_array()) {
    snapshot->processes.reserve(processes->size());
    for (const auto& element : *processes) {
      if (element.is_object()) snapshot->processes.push_back(processRecordFromJson(element));
    }
  }
  return snapshot;
}

Json SnapshotDocument::toJson() const {
  Json json = Json::object();
  json["schema_version"] = schemaVersion;
  json["exported_at_unix_ms"] = exportedAtUnixMs;
  json["source"] = text(source);
  json["snapshot"] = snapshot ? app::toJson(*snapshot) : app::toJson(ProcessSnapshot{});
  return json;
}

QByteArray SnapshotDocument::toText() const {
  const std::string dumped = toJson().dump(2);
  return QByteArray(dumped.data(), static_cast<qsizetype>(dumped.size()));
}

SnapshotDocument SnapshotDocument::fromJson(const Json& json) {
  if (!json.is_object()) throw FormatError(QString::fromLatin1(kObjectRequired));
  SnapshotDocument document;
  document.schemaVersion = readInteger(json, "schema_version", 1);
  document.exportedAtUnixMs = readInteger(json, "exported_at_unix_ms", currentUnixMs());
  document.source = readString(json, "source", QStringLiteral("Kestrune"));
  const Json* snapshot = member(json, "snapshot");
  if (snapshot && !snapshot->is_object()) wrongType("snapshot", "an object", *snapshot);
  document.snapshot = processSnapshotFromJson(snapshot ? *snapshot : Json::object());
  return document;
}

SnapshotDocument SnapshotDocument::fromText(QByteArrayView text) {
  Json json;
  try {
    json = Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw FormatError(QString::fromUtf8(e.what()));
  }
  return fromJson(json);
}

}  // namespace kestrune::app
