/*
 * Reads a snapshot document in one forward pass over its text, filling SnapshotDocument,
 * ProcessSnapshot and ProcessRecord values directly instead of building a JSON tree. document()
 * reads the envelope and hands the "snapshot" member to processSnapshot(), which hands each object
 * in "processes" to record(). Members these do not know, and array items that are not objects, are
 * passed over by skipValue. Any text the reader does not accept throws GiveUp, which
 * readSnapshotDocumentDirectly turns into none. Strings with escapes are decoded into the shared
 * scratch_ buffer, so each view string() returns must be used before the next string is read.
 */
#include "app/models/snapshot_document_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "app/models/json_cursor.h"
#include "utf8.h"

namespace kestrune::app {
namespace {

// The same limit the header states for documents, so text this reader gives up on for its depth is
// left to the JSON tree reading.
constexpr int kMaxDepth = SnapshotDocument::kMaxNestingDepth;

// Record members in file order; the reader guesses the next one before searching.
enum Field {
  fPid,
  fPpid,
  fUid,
  fUser,
  fStatus,
  fRss,
  fVirtual,
  fCpuTime,
  fThreads,
  fOpenFiles,
  fNice,
  fPriority,
  fCpu,
  fGpu,
  fNetIn,
  fNetOut,
  fTotalIn,
  fTotalOut,
  fTreeCpu,
  fTreeGpu,
  fTreeRss,
  fTreeNetIn,
  fTreeNetOut,
  fDescendants,
  fStart,
  fName,
  fExecutable,
  fCommand,
  fBundle,
  fIcon,
  fTreeCpuPercent,
  fTreeGpuPercent,
  // Number of fields; it sizes kFieldKeys and bounds both the guess and the search in record().
  fCount
};

// Indexed by Field, so the keys must stay in exactly the enum's order, or a member would be stored
// in the wrong field.
constexpr std::array<std::string_view, fCount> kFieldKeys = {"pid",
                                                             "ppid",
                                                             "uid",
                                                             "user",
                                                             "status",
                                                             "rss_bytes",
                                                             "virtual_memory_bytes",
                                                             "cpu_time_nanos",
                                                             "thread_count",
                                                             "open_file_count",
                                                             "nice",
                                                             "priority",
                                                             "cpu_usage",
                                                             "gpu_usage",
                                                             "network_in_bytes_per_second",
                                                             "network_out_bytes_per_second",
                                                             "total_network_in_bytes",
                                                             "total_network_out_bytes",
                                                             "tree_cpu_usage",
                                                             "tree_gpu_usage",
                                                             "tree_rss_bytes",
                                                             "tree_network_in_bytes_per_second",
                                                             "tree_network_out_bytes_per_second",
                                                             "descendant_count",
                                                             "start_time_unix_ms",
                                                             "name",
                                                             "executable_path",
                                                             "command_line",
                                                             "app_bundle_path",
                                                             "icon_uri",
                                                             "tree_cpu_percent",
                                                             "tree_gpu_percent"};

// readSnapshotDocumentDirectly builds one reader for each text. Private inheritance gives it
// JsonCursor's position p_, end_ and token helpers.
class DirectReader : JsonCursor {
 public:
  explicit DirectReader(QByteArrayView text) : JsonCursor(text) {}

  // Reads the envelope, where a repeated key keeps its last value, then applies the defaults:
  // schema 1, the current time when the export time is missing or null, source "Kestrune", and an
  // empty snapshot on platform "unknown" when "snapshot" is missing or null.
  SnapshotDocument document() {
    SnapshotDocument doc;
    std::optional<std::int64_t> schema, exported;
    std::optional<QString> source;
    ProcessSnapshotPtr snapshot;
    expect('{');
    if (!take('}')) {
      do {
        const std::string key(string());
        expect(':');
        if (key == "schema_version") {
          schema = optionalInteger();
        } else if (key == "exported_at_unix_ms") {
          exported = optionalInteger();
        } else if (key == "source") {
          source = optionalString();
        } else if (key == "snapshot") {
          // A null snapshot also drops one read earlier under the same key, so the default empty
          // snapshot is used below.
          if (takeNull()) {
            snapshot = nullptr;
          } else {
            snapshot = processSnapshot();
          }
        } else {
          skipValue(1);
        }
      } while (take(','));
      expect('}');
    }
    whitespace();
    // Only whitespace may follow the closing brace; any other trailing content gives up.
    if (p_ != end_) throw GiveUp{};
    doc.schemaVersion = schema.value_or(1);
    doc.exportedAtUnixMs = exported ? *exported : currentUnixMs();
    doc.source = source.value_or(QStringLiteral("Kestrune"));
    if (!snapshot) {
      auto none = std::make_shared<ProcessSnapshot>();
      none->platform = QStringLiteral("unknown");
      snapshot = none;
    }
    doc.snapshot = snapshot;
    return doc;
  }

 private:
  // Starts from an empty snapshot on platform "unknown". A "processes" value that is not an array
  // is skipped and leaves the list empty. A string "error" makes the result
  // ProcessSnapshot::empty(error), dropping any records read; a non-string "error" clears an
  // earlier one.
  ProcessSnapshotPtr processSnapshot() {
    expect('{');
    auto snapshot = std::make_shared<ProcessSnapshot>();
    snapshot->platform = QStringLiteral("unknown");
    std::optional<QString> error;
    if (!take('}')) {
      do {
        const std::string key(string());
        expect(':');
        if (key == "generated_at_unix_ms") {
          snapshot->generatedAtUnixMs = optionalInteger().value_or(0);
        } else if (key == "platform") {
          snapshot->platform = optionalString().value_or(QStringLiteral("unknown"));
        } else if (key == "processes") {
          snapshot->processes.clear();
          whitespace();
          if (p_ != end_ && *p_ == '[') {
            ++p_;
            if (!take(']')) {
              do {
                whitespace();
                if (p_ != end_ && *p_ == '{') {
                  // Checked before each push: with 200,000 records held, the next object throws
                  // the FormatError. That error is not a GiveUp, so it leaves the reader directly
                  // instead of causing a fallback.
                  if (std::ssize(snapshot->processes) >= SnapshotDocument::kMaxProcessRecords) {
                    throwTooManyProcessRecords();
                  }
                  snapshot->processes.push_back(record());
                } else {
                  skipValue(3);
                }
              } while (take(','));
              expect(']');
            }
          } else {
            skipValue(2);
          }
        } else if (key == "error") {
          whitespace();
          if (p_ != end_ && *p_ == '"') {
            // The QString is built at once, since the view may point into scratch_.
            error = QString::fromUtf8(string());
          } else {
            error.reset();
            skipValue(2);
          }
        } else {
          skipValue(2);
        }
      } while (take(','));
      expect('}');
    }
    if (error) return ProcessSnapshot::empty(error);
    return snapshot;
  }

  // Starts with name "Unknown" and every other field at its default. A null member reads as that
  // field's default, except icon_uri, where null is kept as no icon. Unknown keys are skipped.
  ProcessRecordPtr record() {
    expect('{');
    auto r = std::make_shared<ProcessRecord>();
    r->name = QStringLiteral("Unknown");
    std::optional<double> treeCpu, treeGpu, treeCpuPercent, treeGpuPercent;
    // Index of the field expected next, one past the last match, so a record in file order matches
    // each key with one comparison. An unknown key gives field -1 and so restarts the guess at 0.
    int guess = 0;
    if (!take('}')) {
      do {
        const std::string_view key = string();
        expect(':');
        // After tree_gpu_percent the guess equals fCount, so the bound check keeps the index
        // inside kFieldKeys.
        int field =
            guess < fCount && kFieldKeys[static_cast<std::size_t>(guess)] == key ? guess : -1;
        // The guess missed: search all keys, stopping at the first match; field stays -1 for an
        // unknown key, which takes the default branch.
        for (int i = 0; field < 0 && i < fCount; ++i) {
          if (kFieldKeys[static_cast<std::size_t>(i)] == key) field = i;
        }
        guess = field + 1;
        switch (field) {
          case fPid:
            r->pid = optionalInteger().value_or(0);
            break;
          case fPpid:
            r->ppid = optionalInteger().value_or(0);
            break;
          case fUid:
            r->uid = optionalInteger().value_or(0);
            break;
          case fUser:
            r->user = optionalString().value_or(QString());
            break;
          case fStatus: {
            const auto status = optionalString();
            // A null status, or a name processStatusFromName does not know, reads as unknown.
            r->status = status ? processStatusFromName(*status).value_or(ProcessStatus::unknown)
                               : ProcessStatus::unknown;
            break;
          }
          case fRss:
            r->rssBytes = optionalInteger().value_or(0);
            break;
          case fVirtual:
            r->virtualMemoryBytes = optionalInteger().value_or(0);
            break;
          case fCpuTime:
            r->cpuTimeNanos = optionalInteger().value_or(0);
            break;
          case fThreads:
            r->threadCount = optionalInteger().value_or(0);
            break;
          case fOpenFiles:
            r->openFileCount = optionalInteger().value_or(0);
            break;
          case fNice:
            r->nice = optionalInteger().value_or(0);
            break;
          case fPriority:
            r->priority = optionalInteger().value_or(0);
            break;
          case fCpu:
            r->cpuUsage = optionalReal().value_or(0.0);
            break;
          case fGpu:
            r->gpuUsage = optionalReal().value_or(0.0);
            break;
          case fNetIn:
            r->networkInBytesPerSecond = optionalReal().value_or(0.0);
            break;
          case fNetOut:
            r->networkOutBytesPerSecond = optionalReal().value_or(0.0);
            break;
          case fTotalIn:
            r->totalNetworkInBytes = optionalInteger().value_or(0);
            break;
          case fTotalOut:
            r->totalNetworkOutBytes = optionalInteger().value_or(0);
            break;
          case fTreeCpu:
            // Held aside and settled after the object, since tree_cpu_percent may come before or
            // after it.
            treeCpu = optionalReal();
            break;
          case fTreeGpu:
            treeGpu = optionalReal();
            break;
          case fTreeRss:
            r->treeRssBytes = optionalInteger().value_or(0);
            break;
          case fTreeNetIn:
            r->treeNetworkInBytesPerSecond = optionalReal().value_or(0.0);
            break;
          case fTreeNetOut:
            r->treeNetworkOutBytesPerSecond = optionalReal().value_or(0.0);
            break;
          case fDescendants:
            r->descendantCount = optionalInteger().value_or(0);
            break;
          case fStart:
            r->startTimeUnixMs = optionalInteger().value_or(0);
            break;
          case fName:
            r->name = optionalString().value_or(QStringLiteral("Unknown"));
            break;
          case fExecutable:
            r->executablePath = optionalString().value_or(QString());
            break;
          case fCommand:
            r->commandLine = optionalString().value_or(QString());
            break;
          case fBundle:
            r->appBundlePath = optionalString().value_or(QString());
            break;
          case fIcon:
            r->iconUri = optionalString();
            break;
          case fTreeCpuPercent:
            treeCpuPercent = optionalReal();
            break;
          case fTreeGpuPercent:
            treeGpuPercent = optionalReal();
            break;
          default:
            skipValue(4);
            break;
        }
      } while (take(','));
      expect('}');
    }
    // A present, non-null tree_cpu_usage wins; otherwise tree_cpu_percent is used, else 0. For
    // example, {"tree_cpu_percent": 12.5} alone gives 12.5, and adding "tree_cpu_usage": 3 gives
    // 3.
    r->treeCpuUsage = treeCpu ? *treeCpu : treeCpuPercent.value_or(0.0);
    r->treeGpuUsage = treeGpu ? *treeGpu : treeGpuPercent.value_or(0.0);
    return r;
  }

  // Reads a string and returns its UTF-8 bytes; valid until the next string is read.
  std::string_view string() {
    // Fast path: scans to the closing quote, a backslash or a control byte. A string without
    // escapes comes back as a view into the text itself.
    whitespace();
    if (p_ == end_ || *p_ != '"') throw GiveUp{};
    const char* start = ++p_;
    while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
    // A raw byte below 0x20 is not allowed inside a JSON string, and reaching the end means the
    // string is unclosed.
    if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) throw GiveUp{};
    if (*p_ == '"') {
      const std::string_view plain(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      validate(plain);
      return plain;
    }
    // At the first backslash the plain prefix is copied into scratch_ and the rest is decoded byte
    // by byte, so the returned view points into scratch_.
    scratch_.assign(start, static_cast<std::size_t>(p_ - start));
    while (true) {
      if (p_ == end_) throw GiveUp{};
      const char c = *p_++;
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) throw GiveUp{};
      if (c != '\\') {
        scratch_.push_back(c);
        continue;
      }
      if (p_ == end_) throw GiveUp{};
      switch (*p_++) {
        case '"':
          scratch_.push_back('"');
          break;
        case '\\':
          scratch_.push_back('\\');
          break;
        case '/':
          scratch_.push_back('/');
          break;
        case 'b':
          scratch_.push_back('\b');
          break;
        case 'f':
          scratch_.push_back('\f');
          break;
        case 'n':
          scratch_.push_back('\n');
          break;
        case 'r':
          scratch_.push_back('\r');
          break;
        case 't':
          scratch_.push_back('\t');
          break;
        case 'u':
          appendCodePoint(escapedCodePoint());
          break;
        default:
          // Any other escape letter is not JSON.
          throw GiveUp{};
      }
    }
    // Validation runs on the decoded bytes, so invalid raw UTF-8 anywhere in the string gives up.
    validate(scratch_);
    return scratch_;
  }

  static void validate(std::string_view bytes) {
    if (!kestrune::text::is_valid_utf8(bytes)) throw GiveUp{};
  }

  // Reads exactly four hex digits of either case, shifting four bits per digit: "00e9" gives 0xE9.
  unsigned hex4() {
    if (end_ - p_ < 4) throw GiveUp{};
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        throw GiveUp{};
    }
    return value;
  }

  unsigned escapedCodePoint() {
    const unsigned first = hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) throw GiveUp{};
    if (first < 0xD800 || first > 0xDBFF) return first;
    if (!takeLiteral("\\u")) throw GiveUp{};
    const unsigned second = hex4();
    if (second < 0xDC00 || second > 0xDFFF) throw GiveUp{};
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  // Picks the UTF-8 length by range: one byte below 0x80, two below 0x800, three below 0x10000,
  // four otherwise. The highest value escapedCodePoint can return is 0x10FFFF. For example, 0xE9
  // becomes 0xC3 0xA9.
  void appendCodePoint(unsigned cp) {
    if (cp < 0x80) {
      scratch_.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      scratch_.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      scratch_.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      scratch_.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::optional<double> optionalReal() {
    if (takeNull()) return std::nullopt;
    whitespace();
    if (p_ == end_ || (*p_ != '-' && (*p_ < '0' || *p_ > '9'))) throw GiveUp{};
    bool integer = false;
    return toDouble(numberToken(integer));
  }

  // Null reads as none. The QString is built before returning, because the view may point into
  // scratch_.
  std::optional<QString> optionalString() {
    if (takeNull()) return std::nullopt;
    const std::string_view bytes = string();
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }

  // Moves past one value of any type while still checking its strings and numbers. depth counts
  // the arrays and objects around the value, so the callers pass 1 to 4 for their own level. A
  // depth past kMaxDepth gives up before anything is read.
  void skipValue(int depth) {
    if (depth > kMaxDepth) throw GiveUp{};
    whitespace();
    if (p_ == end_) throw GiveUp{};
    switch (*p_) {
      case '"':
        string();
        return;
      case '{':
        ++p_;
        if (take('}')) return;
        do {
          string();
          expect(':');
          skipValue(depth + 1);
        } while (take(','));
        expect('}');
        return;
      case '[':
        ++p_;
        if (take(']')) return;
        do {
          skipValue(depth + 1);
        } while (take(','));
        expect(']');
        return;
      case 't':
      case 'f':
      case 'n':
        skipLiteral();
        return;
      default: {
        bool integer = false;
        const std::string_view token = numberToken(integer);
        // A number too large for any JSON number type is an error of the text.
        std::int64_t small = 0;
        std::uint64_t large = 0;
        const char* first = token.data();
        const char* last = token.data() + token.size();
        if (!integer || (std::from_chars(first, last, small).ec != std::errc() &&
                         std::from_chars(first, last, large).ec != std::errc())) {
          toDouble(token);
        }
        return;
      }
    }
  }

  // Decoding buffer shared by all strings with escapes, so each such string overwrites the view
  // returned for the one before.
  std::string scratch_;
};

}  // namespace

std::optional<SnapshotDocument> readSnapshotDocumentDirectly(QByteArrayView text) {
  try {
    // Every GiveUp becomes none, so the caller falls back to the JSON tree; other exceptions, such
    // as the FormatError for too many records, pass through.
    return DirectReader(text).document();
  } catch (const GiveUp&) {
    return std::nullopt;
  }
}

}  // namespace kestrune::app
