#include "icons.h"

#include <utility>

namespace kestrune::core {

std::unique_ptr<IconService> IconService::spawn(IconConfig config) {
  return std::unique_ptr<IconService>(new IconService(std::move(config)));
}

IconService::IconService(IconConfig config) : config_(std::move(config)) {}

IconService::~IconService() { shutdown(); }

void IconService::request_icons(std::vector<ProcessEntry>&) {}

void IconService::shutdown() {}

Result<std::string, std::string> cached_icon_uri(const std::filesystem::path&,
                                                 const std::filesystem::path&, std::uint32_t) {
  return Result<std::string, std::string>::err("icon conversion is not available");
}

}  // namespace kestrune::core
