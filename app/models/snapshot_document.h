#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "app/l10n/l10n.h"
#include "app/models/process_record.h"
#include "app/models/process_snapshot.h"
#include "app/utils/errors.h"

namespace kestrune::app {

// A saved snapshot file's content: the snapshot in an envelope that names its schema, time and
// writer.
struct SnapshotDocument {
  // Most process records a document may hold; a larger one is refused (a machine with 100,000
  // processes writes half of it).
  static constexpr std::int64_t kMaxProcessRecords = 200000;
  // Deepest nesting of arrays and objects a document may have; a deeper one is refused.
  static constexpr int kMaxNestingDepth = 256;

  std::int64_t schemaVersion = 1;
  std::int64_t exportedAtUnixMs = 0;
  QString source = QStringLiteral("Kestrune");
  ProcessSnapshotPtr snapshot;

  // Returns the document object with its members in file order; throws FormatError on a non-finite
  // real.
  nlohmann::ordered_json toJson() const;

  // Returns the document as UTF-8 JSON text with a two-space indent and no final line break: the
  // same text as toJson().dump(2), written directly.
  QByteArray toText() const;

  // Reads a document object with the reading rules and their defaults; throws TypeError for a
  // member of the wrong type and FormatError when `json` is not an object.
  static SnapshotDocument fromJson(const nlohmann::ordered_json& json);

  // Decodes JSON text and reads it; throws DamagedSnapshotError for text that is not JSON,
  // FormatError for a value that is not an object ("Snapshot document must be a JSON object."),
  // nested deeper than kMaxNestingDepth or holding more than kMaxProcessRecords records, and
  // TypeError as fromJson.
  static SnapshotDocument fromText(QByteArrayView text);
};

// Snapshot text that is not JSON, with the place the reading stopped (1-based line and byte column)
// and what the JSON reader said about it (for the log, not for the user).
class DamagedSnapshotError : public FormatError {
 public:
  enum class Kind { endsEarly, invalidCharacters, numberTooLarge, unexpectedContent };

  DamagedSnapshotError(Kind kind, std::int64_t line, std::int64_t column, QString detail);

  Kind kind() const { return kind_; }
  std::int64_t line() const { return line_; }
  std::int64_t column() const { return column_; }
  const QString& detail() const { return detail_; }

 private:
  Kind kind_;
  std::int64_t line_;
  std::int64_t column_;
  QString detail_;
};

// The user's text for a damaged snapshot, in English or German.
QString damagedSnapshotText(const DamagedSnapshotError& error, AppLocalization language);

// Throws the FormatError that refuses a document with more than
// SnapshotDocument::kMaxProcessRecords records.
[[noreturn]] void throwTooManyProcessRecords();

// Returns a record's 30-member object in field order; throws FormatError on a non-finite real.
nlohmann::ordered_json toJson(const ProcessRecord& record);

// Returns a snapshot's object ("error" only when it carries one); throws FormatError on a
// non-finite real.
nlohmann::ordered_json toJson(const ProcessSnapshot& snapshot);

// Reads a record object; throws TypeError for a member of the wrong type.
ProcessRecordPtr processRecordFromJson(const nlohmann::ordered_json& json);

// Reads a snapshot object; one with an "error" text reads as the empty snapshot carrying it.
ProcessSnapshotPtr processSnapshotFromJson(const nlohmann::ordered_json& json);

}  // namespace kestrune::app
