#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/l10n/l10n.h"
#include "app/repositories/settings_repository.h"
#include "app/services/settings_service.h"

namespace kestrune::app {
namespace {

// What a failed comparison shows for the settings' notices: every field by its name, the texts as
// texts, so two notices that differ in one field read differently.
TEST(AppPrinters, SettingsNoticesPrintEveryFieldByName) {
  const TextInBothLanguages reason{QStringLiteral("/c is a link"),
                                   QStringLiteral("/c ist ein Link")};
  EXPECT_EQ(::testing::PrintToString(reason),
            R"({english: "/c is a link", german: "/c ist ein Link"})");
  EXPECT_EQ(::testing::PrintToString(
                SettingsStoreFailure{QStringLiteral("/c/Kestrune.conf"), reason, true}),
            R"(SettingsStoreFailure{path: "/c/Kestrune.conf", reason: {english: "/c is a link", )"
            R"(german: "/c ist ein Link"}, refusedAtStart: true})");
  EXPECT_EQ(::testing::PrintToString(std::optional<SettingsStoreFailure>(
                SettingsStoreFailure{QString(), {QStringLiteral("E"), QStringLiteral("D")}})),
            R"((SettingsStoreFailure{path: "", reason: {english: "E", german: "D"}, )"
            R"(refusedAtStart: false}))");
  EXPECT_EQ(
      ::testing::PrintToString(SettingsFileSetAside{QStringLiteral("/c/Kestrune.conf"),
                                                    QStringLiteral("/c/Kestrune.conf.corrupt")}),
      R"(SettingsFileSetAside{path: "/c/Kestrune.conf", keptAs: "/c/Kestrune.conf.corrupt"})");
}

}  // namespace
}  // namespace kestrune::app
