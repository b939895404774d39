#include "app/screens/process_explorer_screen/display_formatting.h"

#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/l10n/l10n.h"
#include "app/models/process_record.h"
#include "app/services/process_texts.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {

namespace {

// Shares above this are written as this; keeps the text short for absurd inputs.
constexpr double kLargestShownValue = 1e15;

// Whether `value` lies exactly halfway between two numbers with `decimals` digits. A double is
// such a tie exactly when value * 2^(decimals + 1) is an odd integer (10^d = 2^d * 5^d and 5^d is
// odd), and multiplying by a power of two is exact.
bool isExactTie(double value, int decimals) {
  const double scaled = std::ldexp(std::fabs(value), decimals + 1);
  if (!std::isfinite(scaled) || scaled >= 0x1p53) return false;
  return std::floor(scaled) == scaled && std::fmod(scaled, 2.0) == 1.0;
}

// Rounds a non-negative double to the nearest whole number (halves up) as a saturated int64.
std::int64_t saturatedRound(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  const double rounded = std::round(value);
  if (rounded >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

QString formatFixed(double value, int decimals) {
  if (std::isnan(value)) value = 0.0;
  if (std::fabs(value) > kLargestShownValue) value = std::copysign(kLargestShownValue, value);
  // printf rounds the exact value correctly but breaks exact ties towards even; a tie is moved
  // one step away from zero first so it rounds away from zero.
  if (isExactTie(value, decimals)) value = std::nextafter(value, std::copysign(HUGE_VAL, value));
  std::array<char, 64> buffer{};
  const int written = std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
  if (written <= 0) return QStringLiteral("0");
  QString text = QString::fromLatin1(buffer.data(), std::min<int>(written, 63));
  const bool negativeZero =
      text.startsWith(u'-') &&
      std::all_of(text.begin() + 1, text.end(), [](QChar c) { return c == u'0' || c == u'.'; });
  if (negativeZero) text.remove(0, 1);  // "-0.0" reads as "0.0".
  return text;
}

QString formatBytes(std::int64_t bytes) {
  static const std::array<QString, 5> units = {QStringLiteral("B"), QStringLiteral("KB"),
                                               QStringLiteral("MB"), QStringLiteral("GB"),
                                               QStringLiteral("TB")};
  if (bytes < 1) return QStringLiteral("0 B");
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  return formatFixed(value, unit == 0 ? 0 : 1) + u' ' + units[unit];
}

QString formatRate(double bytesPerSecond) {
  return formatBytes(saturatedRound(bytesPerSecond)) + QStringLiteral("/s");
}

QString formatPercent(double percent) {
  if (std::isnan(percent) || percent <= 0.0) return QStringLiteral("0.0%");
  return formatFixed(percent, percent < 10.0 ? 1 : 0) + u'%';
}

QString formatUnixMs(std::int64_t unixMs, AppLocalization language) {
  const QString time = timeOfDayText(unixMs);
  return time.isEmpty() ? unknownTimeText(language) : time;
}

QString statusLabel(AppLocalization language, ProcessStatus status) {
  return processStatusText(language, status);
}

QString statusName(AppLocalization language, ProcessStatus status) {
  switch (status) {
    case ProcessStatus::running:
      return tx(language, "running", "läuft");
    case ProcessStatus::sleeping:
      return tx(language, "sleeping", "schläft");
    case ProcessStatus::stopped:
      return tx(language, "stopped", "angehalten");
    case ProcessStatus::zombie:
      return tx(language, "zombie", "Zombie");
    case ProcessStatus::unknown:
      break;
  }
  return tx(language, "unknown", "unbekannt");
}

QString formatBool(AppLocalization language, bool value) {
  return value ? tx(language, "Yes", "Ja") : tx(language, "No", "Nein");
}

QString formatBool(const QWidget* context, bool value) {
  return formatBool(localizationOf(context), value);
}

QString dashIfEmpty(const QString& text) {
  return text.trimmed().isEmpty() ? QStringLiteral("-") : text;
}

QString privacyDisplayName(AppLocalization language, std::int64_t pid) {
  return tx(language, "Process %1", "Prozess %1").arg(pid);
}

QString processDisplayName(const ProcessRecord& record, bool privacyMode,
                           AppLocalization language) {
  return privacyMode ? privacyDisplayName(language, record.pid)
                     : boundedText(record.name, kShownNameClusters);
}

}  // namespace kestrune::app
