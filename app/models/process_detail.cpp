/*
 * Renders a ProcessDetail as one line of text for test failure messages. PrintTo writes the
 * identity, then hands each of the four sections to printSection, which visits the section's
 * variant and prints either the payload's item count or the reason of the other three states.
 */
#include "app/models/process_detail.h"

#include <ostream>
#include <type_traits>
#include <variant>

namespace kestrune::app {
namespace {

template <typename T>
std::size_t itemCount(const T& value) {
  // A thread section counts its threads, not its task summary; a security section is one set of
  // facts and counts as 1; the file and socket sections are vectors and count their elements.
  if constexpr (std::is_same_v<T, ThreadInspectionInfo>) {
    return value.threads.size();
  } else if constexpr (std::is_same_v<T, SecurityDetailInfo>) {
    return 1;
  } else {
    return value.size();
  }
}

template <typename T>
void printSection(const char* name, const ProcessDetailSection<T>& section, std::ostream& os) {
  os << ", " << name << '=';
  std::visit(
      [&os](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, ProcessDetailAvailable<T>>) {
          os << "available(" << itemCount(variant.value) << ')';
        } else if constexpr (std::is_same_v<V, ProcessDetailRestricted>) {
          os << "restricted(\"" << variant.reason.toStdString() << "\")";
        } else if constexpr (std::is_same_v<V, ProcessDetailUnsupported>) {
          os << "unsupported(\"" << variant.reason.toStdString() << "\")";
        } else {
          // This branch is taken by ProcessDetailNotFound, the only alternative the earlier
          // branches leave.
          os << "notFound(\"" << variant.reason.toStdString() << "\")";
        }
      },
      section);
}

}  // namespace

void PrintTo(const ProcessDetail& detail, std::ostream* out) {
  std::ostream& os = *out;
  // Example output: ProcessDetail{identity=4711@1700000000000, files=available(3),
  // sockets=restricted("..."), threads=available(12), security=available(1)}.
  os << "ProcessDetail{identity=" << detail.identity.toString().toStdString();
  printSection("files", detail.files, os);
  printSection("sockets", detail.sockets, os);
  printSection("threads", detail.threads, os);
  printSection("security", detail.security, os);
  os << '}';
}

}  // namespace kestrune::app
