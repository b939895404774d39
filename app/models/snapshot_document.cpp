/*
 * Converts snapshot documents to and from JSON text. Writing has two paths: toJson builds an
 * ordered nlohmann tree from document, snapshot and records, while toText streams the text through
 * DocumentWriter without a tree. Reading first tries readSnapshotDocumentDirectly; for text it
 * declines, refuseOversizedShape screens nesting and value counts, TreeBuilder parses into a tree
 * and records where parsing stopped, and fromJson reads members through typed helpers that default
 * absent or null members and throw TypeError on wrong types. Parse failures become a
 * DamagedSnapshotError with a kind, line and column, whose message damagedText renders in English
 * or German.
 */
#include "app/models/snapshot_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "app/models/snapshot_document_reader.h"
#include "app/utils/errors.h"

namespace kestrune::app {
namespace {

using Json = nlohmann::ordered_json;

// Most values the JSON tree takes in: every record's members with room for unknown ones.
constexpr std::int64_t kMaxJsonValues = SnapshotDocument::kMaxProcessRecords * 64;

// Converts to UTF-8 in a std::string, the form the JSON tree stores text in.
std::string text(const QString& value) {
  return value.toStdString();
}

// Returns a real member's value, refusing the values JSON has no form for.
double finite(double value, const char* key) {
  // NaN and both infinities are refused with a FormatError naming the value and the member key,
  // for example inf for "cpu_usage"; finite values pass through unchanged.
  if (!std::isfinite(value)) {
    const TextInBothLanguages text =
        txBoth("Cannot write the non-finite number %1 of \"%2\" as JSON.",
               "Die nicht endliche Zahl %1 von „%2“ kann nicht als JSON geschrieben werden.")
            .arg(QString::number(value), QString::fromLatin1(key));
    throw FormatError(text.english, text.german);
  }
  return value;
}

// Refuses text nested deeper than the limit or holding more values than the largest accepted
// document before the JSON tree is built: the tree's copies recurse, and a flood of values costs
// gigabytes. Malformed text is left to the parser, which names its error.
void refuseOversizedShape(QByteArrayView text) {
  // Depth counts containers open at this byte; values counts each container opened and each comma
  // outside strings, so [1,2,3] counts 3: the array and its two separators.
  int depth = 0;
  std::int64_t values = 0;
  bool inString = false;
  for (const char* p = text.begin(); p != text.end(); ++p) {
    const char c = *p;
    if (inString) {
      // A backslash skips the byte after it, so an escaped quote does not end the string; a
      // backslash that is the last byte is left alone.
      if (c == '\\' && p + 1 != text.end()) {
        ++p;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '{':
      case '[':
        // Depth is checked as each container opens, so exactly kMaxNestingDepth levels pass and
        // one more throws. Closers lower the depth without checks, so unbalanced text reaches the
        // parser, which reports it.
        if (++depth > SnapshotDocument::kMaxNestingDepth) {
          const TextInBothLanguages tooDeep =
              txBoth("Snapshot document is nested deeper than %1 levels.",
                     "Das Schnappschuss-Dokument ist tiefer als %1 Ebenen verschachtelt.")
                  .arg(QString::number(SnapshotDocument::kMaxNestingDepth));
          throw FormatError(tooDeep.english, tooDeep.german);
        }
        ++values;
        break;
      case '}':
      case ']':
        --depth;
        break;
      case ',':
        ++values;
        break;
      default:
        break;
    }
  }
  // The count is checked once after the whole scan and throws the same error as a record count
  // over the limit.
  if (values > kMaxJsonValues) throwTooManyProcessRecords();
}

// Builds the JSON tree like Json::parse, but keeps where and why the reading stopped instead of
// throwing the reader's own error.
class TreeBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  // The false argument turns off exceptions in the base parser, so a failure reaches parse_error
  // below instead of being thrown.
  explicit TreeBuilder(Json& tree) : json_sax_dom_parser(tree, false) {}

  // Keeps the reader's byte position, the token it was reading, the error number and its message;
  // returning false stops the parse and makes sax_parse return false.
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    position_ = position;
    token_ = token;
    id_ = error.id;
    detail_ = QString::fromUtf8(error.what());
    return false;
  }

  std::size_t position() const { return position_; }
  const std::string& token() const { return token_; }
  int id() const { return id_; }
  const QString& detail() const { return detail_; }

 private:
  std::size_t position_ = 0;
  std::string token_;
  int id_ = 0;
  QString detail_;
};

// The reader's error number for a number outside the range of a double.
constexpr int kNumberOverflow = 406;

// Returns the error for text the reader stopped in: what went wrong, in words a user can act on,
// and the line and byte column where it happened.
DamagedSnapshotError damagedAt(QByteArrayView text, const TreeBuilder& builder) {
  using Kind = DamagedSnapshotError::Kind;
  // Kinds are tried in order: overflow by error number, then a stop at or past the end of the
  // text, then a bad byte at or just before the stop; anything else is unexpected content.
  const auto size = static_cast<std::size_t>(text.size());
  // The reader counts the bytes it took, the one it stopped at included.
  std::size_t at = builder.position() == 0 ? 0 : builder.position() - 1;
  Kind kind = Kind::unexpectedContent;
  if (builder.id() == kNumberOverflow) {
    kind = Kind::numberTooLarge;
    // The position is the number's last byte: point at its first.
    const std::size_t length = builder.token().size();
    // Example: a token 1e999 whose last byte is at 14 gives length 5 and moves at to 15 - 5 = 10,
    // its first byte; a token longer than at + 1 leaves at where it is.
    at = length > 0 && at + 1 >= length ? at + 1 - length : at;
  } else if (at >= size) {
    // A stop past the last byte means the text ran out inside a value, for example an object that
    // is never closed.
    kind = Kind::endsEarly;
  } else {
    // Bytes of a broken UTF-8 sequence (the reader may stop one byte after its start), or control
    // characters where only text may stand.
    auto invalid = [&text](std::size_t index) {
      const auto byte = static_cast<unsigned char>(text[static_cast<qsizetype>(index)]);
      // A stop at or just after a byte from 0x80 up, or at a control byte other than tab, newline
      // or carriage return, is reported as invalid characters.
      return byte >= 0x80 || (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r');
    };
    if (invalid(at) || (at > 0 && invalid(at - 1))) kind = Kind::invalidCharacters;
  }
  // Clamped so a stop at the end of the text points just past its last byte.
  at = std::min(at, size);
  std::int64_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[static_cast<qsizetype>(i)] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  const auto column = static_cast<std::int64_t>(at - lineStart + 1);
  // The reader's own message is kept as the detail; the text a user sees is built from kind, line
  // and column alone.
  return DamagedSnapshotError(kind, line, column, builder.detail());
}

// Picks the sentence for the kind in the requested language, then fills %1 with the line and %2
// with the column.
QString damagedText(DamagedSnapshotError::Kind kind, std::int64_t line, std::int64_t column,
                    AppLocalization language) {
  QString text;
  switch (kind) {
    case DamagedSnapshotError::Kind::endsEarly:
      text = tx(language, "The snapshot file is damaged: it ends too early, at line %1, column %2.",
                "Die Schnappschussdatei ist beschädigt: Sie endet zu früh, in Zeile %1, "
                "Spalte %2.");
      break;
    case DamagedSnapshotError::Kind::invalidCharacters:
      text = tx(language,
                "The snapshot file is damaged: it holds invalid characters at line %1, "
                "column %2.",
                "Die Schnappschussdatei ist beschädigt: Sie enthält ungültige Zeichen in "
                "Zeile %1, Spalte %2.");
      break;
    case DamagedSnapshotError::Kind::numberTooLarge:
      text = tx(language,
                "The snapshot file is damaged: the number at line %1, column %2 is too "
                "large.",
                "Die Schnappschussdatei ist beschädigt: Die Zahl in Zeile %1, Spalte %2 "
                "ist zu groß.");
      break;
    case DamagedSnapshotError::Kind::unexpectedContent:
      text = tx(language, "The snapshot file is damaged: unexpected content at line %1, column %2.",
                "Die Schnappschussdatei ist beschädigt: Unerwarteter Inhalt in Zeile %1, "
                "Spalte %2.");
      break;
  }
  return text.arg(QString::number(line), QString::number(column));
}

QString typeName(const Json& value) {
  // JSON's own words for the type, such as "string", "array", "boolean" or "null".
  return QString::fromLatin1(value.type_name());
}

// The kinds of value a member is read as.
enum class Expected { number, string, object };

// A member of the wrong type; the type found is named by JSON's own word for it.
[[noreturn]] void wrongType(const char* key, Expected expected, const Json& value) {
  // Throws TypeError naming the key and the type found: "pid" holding "12" gives the message that
  // member "pid" must be a number, not string.
  TextInBothLanguages text;
  switch (expected) {
    case Expected::number:
      text = txBoth("Snapshot member \"%1\" must be a number, not %2.",
                    "Das Feld „%1“ des Schnappschusses muss eine Zahl sein, nicht vom JSON-Typ "
                    "%2.");
      break;
    case Expected::string:
      text = txBoth("Snapshot member \"%1\" must be a string, not %2.",
                    "Das Feld „%1“ des Schnappschusses muss ein Text sein, nicht vom JSON-Typ %2.");
      break;
    case Expected::object:
      text = txBoth("Snapshot member \"%1\" must be an object, not %2.",
                    "Das Feld „%1“ des Schnappschusses muss ein Objekt sein, nicht vom JSON-Typ "
                    "%2.");
      break;
  }
  text = text.arg(QString::fromLatin1(key), typeName(value));
  throw TypeError(text.english, text.german);
}

// Returns the member `key`, or null when it is absent or null.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  // A null member reads as absent, so every reader falls back on its default for both.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Converts a JSON number to an integer: reals are truncated toward zero and clamped to the range.
std::int64_t integerOf(const Json& value) {
  // Unsigned values above the int64 maximum clamp to it: 18446744073709551615 reads as
  // 9223372036854775807.
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    return raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(raw);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Reals are truncated, so 2.9 reads as 2 and -2.9 as -2, and 1e20 clamps to the maximum. 2^63
  // itself is out of int64 range, hence >= on the upper bound, while -2^63 fits and only values
  // below it clamp.
  const double real = std::trunc(value.get<double>());
  if (real >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (real < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(real);
}

std::int64_t readInteger(const Json& object, const char* key, std::int64_t fallback) {
  const Json* value = member(object, key);
  if (!value) return fallback;
  // Booleans and strings are not numbers and throw TypeError here.
  if (!value->is_number()) wrongType(key, Expected::number, *value);
  return integerOf(*value);
}

std::optional<double> readOptionalReal(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) wrongType(key, Expected::number, *value);
  // Integer members are converted to double, so integers beyond 2^53 may be rounded.
  return value->get<double>();
}

double readReal(const Json& object, const char* key) {
  return readOptionalReal(object, key).value_or(0.0);
}

std::optional<QString> readOptionalString(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongType(key, Expected::string, *value);
  return QString::fromStdString(value->get_ref<const std::string&>());
}

// An empty string in the file is kept as empty; only an absent or null member takes the fallback.
QString readString(const Json& object, const char* key, const QString& fallback) {
  return readOptionalString(object, key).value_or(fallback);
}

// Writes a document's text directly, in exactly the form of the pretty-printed JSON tree
// (two-space indent, members in order, the same escapes and number forms), without building the
// tree.
class DocumentWriter {
 public:
  explicit DocumentWriter(std::size_t expectedSize) {
    // Reserves the caller's estimate up front; the buffer still grows if the output is longer.
    out_.reserve(static_cast<qsizetype>(expectedSize));
  }

  void raw(std::string_view text) { out_.append(text.data(), static_cast<qsizetype>(text.size())); }

  void integer(std::int64_t value) {
    // 24 bytes hold any int64 in decimal, sign included, which takes at most 20 characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, static_cast<qsizetype>(result.ptr - buffer));
  }

  void real(double value, const char* key) {
    char buffer[64];
    // Non-finite values throw through finite before any byte of the number is appended; the partly
    // written buffer is discarded with the writer as the exception leaves toText.
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, finite(value, key));
    out_.append(buffer, static_cast<qsizetype>(end - buffer));
  }

  // Copies runs of bytes that need no escape with one append each and escapes only quotes,
  // backslashes and bytes below 0x20, so a tab between a and b becomes "a\tb".
  void text(const QString& value) {
    out_.append('"');
    const QByteArray utf8 = value.toUtf8();
    const char* begin = utf8.constData();
    const char* run = begin;
    const char* end = begin + utf8.size();
    for (const char* p = begin; p != end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      // UTF-8 bytes of non-ASCII characters are all 0x80 or more and pass unchanged.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(run, static_cast<qsizetype>(p - run));
      run = p + 1;
      switch (c) {
        case '"':
          out_.append("\\\"", 2);
          break;
        case '\\':
          out_.append("\\\\", 2);
          break;
        case '\b':
          out_.append("\\b", 2);
          break;
        case '\f':
          out_.append("\\f", 2);
          break;
        case '\n':
          out_.append("\\n", 2);
          break;
        case '\r':
          out_.append("\\r", 2);
          break;
        case '\t':
          out_.append("\\t", 2);
          break;
        default: {
          static constexpr char hex[] = "0123456789abcdef";
          const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
          out_.append(escaped, 6);
        }
      }
    }
    // Appends the run after the last escape, or the whole string when nothing needed escaping.
    out_.append(run, static_cast<qsizetype>(end - run));
    out_.append('"');
  }

  // Writes the members in the same order and under the same keys as toJson for a record, indented
  // as an element of snapshot.processes; pid comes first without the comma that member adds before
  // every later key.
  void record(const ProcessRecord& r) {
    raw("      {\n        \"pid\": ");
    integer(r.pid);
    member("ppid");
    integer(r.ppid);
    member("uid");
    integer(r.uid);
    member("user");
    text(r.user);
    member("status");
    text(valueName(r.status));
    member("rss_bytes");
    integer(r.rssBytes);
    member("virtual_memory_bytes");
    integer(r.virtualMemoryBytes);
    member("cpu_time_nanos");
    integer(r.cpuTimeNanos);
    member("thread_count");
    integer(r.threadCount);
    member("open_file_count");
    integer(r.openFileCount);
    member("nice");
    integer(r.nice);
    member("priority");
    integer(r.priority);
    member("cpu_usage");
    real(r.cpuUsage, "cpu_usage");
    member("gpu_usage");
    real(r.gpuUsage, "gpu_usage");
    member("network_in_bytes_per_second");
    real(r.networkInBytesPerSecond, "network_in_bytes_per_second");
    member("network_out_bytes_per_second");
    real(r.networkOutBytesPerSecond, "network_out_bytes_per_second");
    member("total_network_in_bytes");
    integer(r.totalNetworkInBytes);
    member("total_network_out_bytes");
    integer(r.totalNetworkOutBytes);
    member("tree_cpu_usage");
    real(r.treeCpuUsage, "tree_cpu_usage");
    member("tree_gpu_usage");
    real(r.treeGpuUsage, "tree_gpu_usage");
    member("tree_rss_bytes");
    integer(r.treeRssBytes);
    member("tree_network_in_bytes_per_second");
    real(r.treeNetworkInBytesPerSecond, "tree_network_in_bytes_per_second");
    member("tree_network_out_bytes_per_second");
    real(r.treeNetworkOutBytesPerSecond, "tree_network_out_bytes_per_second");
    member("descendant_count");
    integer(r.descendantCount);
    member("start_time_unix_ms");
    integer(r.startTimeUnixMs);
    member("name");
    text(r.name);
    member("executable_path");
    text(r.executablePath);
    member("command_line");
    text(r.commandLine);
    member("app_bundle_path");
    text(r.appBundlePath);
    member("icon_uri");
    if (r.iconUri) {
      text(*r.iconUri);
    } else {
      // An absent icon URI is written as null, which the reader turns back into none.
      raw("null");
    }
    raw("\n      }");
  }

  // Hands the text over by move instead of copying it.
  QByteArray take() { return std::move(out_); }

 private:
  // Starts the next member of a record.
  void member(std::string_view key) {
    // Each member after the first starts with a comma, a newline and the eight-space indent of a
    // record member.
    raw(",\n        \"");
    raw(key);
    raw("\": ");
  }

  QByteArray out_;
};

}  // namespace

// Called by the shape check and by the record loop, so both limits report the same message naming
// kMaxProcessRecords.
void throwTooManyProcessRecords() {
  const TextInBothLanguages text =
      txBoth("Snapshot document holds more than %1 process records.",
             "Das Schnappschuss-Dokument enthält mehr als %1 Prozesseinträge.")
          .arg(QString::number(SnapshotDocument::kMaxProcessRecords));
  throw FormatError(text.english, text.german);
}

// ordered_json keeps members in insertion order, so the tree dumps them in the order set here;
// reals pass through finite, which throws FormatError on NaN or infinity.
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
  json["network_in_bytes_per_second"] =
      finite(r.networkInBytesPerSecond, "network_in_bytes_per_second");
  json["network_out_bytes_per_second"] =
      finite(r.networkOutBytesPerSecond, "network_out_bytes_per_second");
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
  // An absent icon is stored as an explicit null rather than left out.
  json["icon_uri"] = r.iconUri ? Json(text(*r.iconUri)) : Json(nullptr);
  return json;
}

Json toJson(const ProcessSnapshot& snapshot) {
  Json processes = Json::array();
  // Reserves a slot for every pointer; null records are skipped, so the array may end shorter.
  processes.get_ref<Json::array_t&>().reserve(snapshot.processes.size());
  for (const auto& record : snapshot.processes) {
    if (record) processes.push_back(toJson(*record));
  }
  Json json = Json::object();
  json["generated_at_unix_ms"] = snapshot.generatedAtUnixMs;
  json["platform"] = text(snapshot.platform);
  json["processes"] = std::move(processes);
  // The error member is written only when the snapshot carries one.
  if (snapshot.error) json["error"] = text(*snapshot.error);
  return json;
}

// Every member is optional: an absent or null one takes the default given, while a present one of
// the wrong type throws TypeError.
ProcessRecordPtr processRecordFromJson(const Json& json) {
  auto r = std::make_shared<ProcessRecord>();
  r->pid = readInteger(json, "pid", 0);
  r->ppid = readInteger(json, "ppid", 0);
  r->uid = readInteger(json, "uid", 0);
  r->user = readString(json, "user", QString());
  // A status string that names no value, such as "idle", reads as unknown instead of failing; a
  // non-string status throws.
  if (const Json* status = member(json, "status")) {
    if (!status->is_string()) wrongType("status", Expected::string, *status);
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
  // The newer key wins when both are present; when it is absent or null the older key is read, and
  // 0 is used when neither is there.
  r->treeCpuUsage = treeCpu ? *treeCpu : readReal(json, "tree_cpu_percent");
  auto treeGpu = readOptionalReal(json, "tree_gpu_usage");
  r->treeGpuUsage = treeGpu ? *treeGpu : readReal(json, "tree_gpu_percent");
  r->treeRssBytes = readInteger(json, "tree_rss_bytes", 0);
  r->treeNetworkInBytesPerSecond = readReal(json, "tree_network_in_bytes_per_second");
  r->treeNetworkOutBytesPerSecond = readReal(json, "tree_network_out_bytes_per_second");
  r->descendantCount = readInteger(json, "descendant_count", 0);
  r->startTimeUnixMs = readInteger(json, "start_time_unix_ms", 0);
  // A missing name reads as "Unknown"; the other text members default to empty.
  r->name = readString(json, "name", QStringLiteral("Unknown"));
  r->executablePath = readString(json, "executable_path", QString());
  r->commandLine = readString(json, "command_line", QString());
  r->appBundlePath = readString(json, "app_bundle_path", QString());
  r->iconUri = readOptionalString(json, "icon_uri");
  return r;
}

ProcessSnapshotPtr processSnapshotFromJson(const Json& json) {
  // A string error member decides the result: an empty snapshot carrying that text, stamped with
  // the current time and platform "unknown", and any processes in the file are dropped. An error
  // of another type is ignored.
  if (const Json* error = member(json, "error"); error && error->is_string()) {
    return ProcessSnapshot::empty(QString::fromStdString(error->get_ref<const std::string&>()));
  }
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = readInteger(json, "generated_at_unix_ms", 0);
  snapshot->platform = readString(json, "platform", QStringLiteral("unknown"));
  // A processes member that is not an array is ignored, as is each element that is not an object;
  // neither fails the read nor counts toward the limit.
  if (const Json* processes = member(json, "processes"); processes && processes->is_array()) {
    for (const auto& element : *processes) {
      if (!element.is_object()) continue;
      // Checked before each push, so exactly kMaxProcessRecords records pass and the next one
      // throws.
      if (std::ssize(snapshot->processes) >= SnapshotDocument::kMaxProcessRecords)
        throwTooManyProcessRecords();
      snapshot->processes.push_back(processRecordFromJson(element));
    }
  }
  return snapshot;
}

Json SnapshotDocument::toJson() const {
  Json json = Json::object();
  json["schema_version"] = schemaVersion;
  json["exported_at_unix_ms"] = exportedAtUnixMs;
  json["source"] = text(source);
  // A document without a snapshot is written as a default one: time 0, empty platform, no
  // processes.
  json["snapshot"] = snapshot ? app::toJson(*snapshot) : app::toJson(ProcessSnapshot{});
  return json;
}

QByteArray SnapshotDocument::toText() const {
  const ProcessSnapshot empty;
  const ProcessSnapshot& s = snapshot ? *snapshot : empty;
  // Reserves about 1400 bytes per record plus 512 for the surrounding members.
  DocumentWriter out(s.processes.size() * 1400 + 512);
  out.raw("{\n  \"schema_version\": ");
  out.integer(schemaVersion);
  out.raw(",\n  \"exported_at_unix_ms\": ");
  out.integer(exportedAtUnixMs);
  out.raw(",\n  \"source\": ");
  out.text(source);
  out.raw(",\n  \"snapshot\": {\n    \"generated_at_unix_ms\": ");
  out.integer(s.generatedAtUnixMs);
  out.raw(",\n    \"platform\": ");
  out.text(s.platform);
  out.raw(",\n    \"processes\": ");
  bool first = true;
  for (const auto& record : s.processes) {
    if (!record) continue;
    // The opening bracket is written before the first non-null record, so a list holding only null
    // records prints [] like an empty one.
    out.raw(first ? "[\n" : ",\n");
    first = false;
    out.record(*record);
  }
  out.raw(first ? "[]" : "\n    ]");
  if (s.error) {
    out.raw(",\n    \"error\": ");
    out.text(*s.error);
  }
  out.raw("\n  }\n}");
  return out.take();
}

SnapshotDocument SnapshotDocument::fromJson(const Json& json) {
  if (!json.is_object()) {
    const TextInBothLanguages text =
        txBoth("Snapshot document must be a JSON object.",
               "Das Schnappschuss-Dokument muss ein JSON-Objekt sein.");
    throw FormatError(text.english, text.german);
  }
  SnapshotDocument document;
  // Top-level members default when absent or null: schema version 1, export time now, source
  // "Kestrune".
  document.schemaVersion = readInteger(json, "schema_version", 1);
  document.exportedAtUnixMs = readInteger(json, "exported_at_unix_ms", currentUnixMs());
  document.source = readString(json, "source", QStringLiteral("Kestrune"));
  const Json* snapshot = member(json, "snapshot");
  if (snapshot && !snapshot->is_object()) wrongType("snapshot", Expected::object, *snapshot);
  // Both branches name an existing object: a conditional of two lvalues copies neither.
  static const Json kEmptyObject = Json::object();
  // A missing or null snapshot reads as an empty object, giving time 0, platform "unknown" and no
  // processes.
  document.snapshot = processSnapshotFromJson(snapshot ? *snapshot : kEmptyObject);
  return document;
}

SnapshotDocument SnapshotDocument::fromText(QByteArrayView text) {
  // When the direct reader returns nothing, the whole text is read again from its start through
  // the checks and the tree below.
  if (auto direct = readSnapshotDocumentDirectly(text)) return std::move(*direct);
  // Anything the direct reader does not read plainly goes through the JSON tree, which reads every
  // valid text and names the error of any other.
  refuseOversizedShape(text);
  Json json;
  TreeBuilder builder(json);
  // Any parse failure becomes a DamagedSnapshotError; text that parses but is no snapshot object
  // fails in fromJson with FormatError or TypeError.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) throw damagedAt(text, builder);
  return fromJson(json);
}

// The FormatError base always carries the English text; the kind, line and column are kept so
// damagedSnapshotText can render the same error in another language.
DamagedSnapshotError::DamagedSnapshotError(Kind kind, std::int64_t line, std::int64_t column,
                                           QString detail)
    : FormatError(damagedText(kind, line, column, AppLocalization::english)),
      kind_(kind),
      line_(line),
      column_(column),
      detail_(std::move(detail)) {}

QString damagedSnapshotText(const DamagedSnapshotError& error, AppLocalization language) {
  return damagedText(error.kind(), error.line(), error.column(), language);
}

}  // namespace kestrune::app
