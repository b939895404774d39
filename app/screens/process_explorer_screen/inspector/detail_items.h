#pragma once

// The items of the inspector's detail lists (a labelled fact, a state banner, a divider) and the
// one rule that turns a detail section into items. Pure: the tabs turn items into widgets.

#include <QString>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/models/process_detail.h"
#include "app/services/process_tree_view.h"
#include "app/utils/host_system.h"

namespace kestrune::app {

// One labelled fact.
struct DetailRowItem {
  QString label;
  QString value;

  friend bool operator==(const DetailRowItem&, const DetailRowItem&) = default;
};

// A state banner in place of rows.
struct DetailBannerItem {
  InspectorSectionState state;

  friend bool operator==(const DetailBannerItem& a, const DetailBannerItem& b) {
    return a.state.availability == b.state.availability &&
           a.state.stateMessage == b.state.stateMessage;
  }
};

// A hairline between two groups of rows.
struct DetailDividerItem {
  friend bool operator==(const DetailDividerItem&, const DetailDividerItem&) = default;
};

// One element of a detail list.
using DetailItem = std::variant<DetailRowItem, DetailBannerItem, DetailDividerItem>;
using DetailItems = std::vector<DetailItem>;

// A banner item of `availability` with `message`.
inline DetailItem bannerItem(InspectorAvailability availability, QString message) {
  return DetailBannerItem{InspectorSectionState{availability, std::move(message)}};
}

// The items of one detail section: the banner of `state` when there is no section (no detail for
// the process), the rows `makeRows` gives for an available payload (a banner with `emptyText` when
// it gives none), or one banner saying why the section could not be read.
template <typename T, typename MakeRows>
DetailItems detailSectionRows(const ProcessDetailSection<T>* section,
                              const InspectorSectionState& state, const QString& emptyText,
                              AppLocalization language, MakeRows&& makeRows) {
  if (section == nullptr) return {DetailBannerItem{state}};
  return std::visit(
      [&](const auto& value) -> DetailItems {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, ProcessDetailAvailable<T>>) {
          DetailItems rows = makeRows(value.value);
          if (rows.empty()) rows.push_back(bannerItem(InspectorAvailability::available, emptyText));
          return rows;
        } else if constexpr (std::is_same_v<V, ProcessDetailRestricted>) {
          return {bannerItem(InspectorAvailability::requiresPermission,
                             tx(language, "Restricted by %1: %2", "Durch %1 eingeschränkt: %2")
                                 .arg(hostSystemDisplayName(), value.reason))};
        } else if constexpr (std::is_same_v<V, ProcessDetailUnsupported>) {
          return {bannerItem(InspectorAvailability::unsupportedPlatform, value.reason)};
        } else {
          static_assert(std::is_same_v<V, ProcessDetailNotFound>);
          return {bannerItem(InspectorAvailability::unavailable, value.reason)};
        }
      },
      *section);
}

}  // namespace kestrune::app
