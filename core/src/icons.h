// Application icons converted to PNG files by a worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "result.h"

namespace kestrune::core {

// Settings of an icon service.
struct IconConfig {
  std::filesystem::path cache_dir = std::filesystem::temp_directory_path() / "sapwend/icons";
  std::chrono::milliseconds pause{4};
  std::uint32_t icon_size = 128;
};

// Converts bundle icons on its own thread and hands out file URIs of the converted ones.
class IconService {
 public:
  // Starts the service's worker.
  static std::unique_ptr<IconService> spawn(IconConfig config);

  IconService(const IconService&) = delete;
  IconService& operator=(const IconService&) = delete;
  ~IconService();

  // Fills icon_uri of the records whose bundle icon is ready and queues the missing ones.
  void request_icons(std::vector<ProcessEntry>& records);
  // Stops and joins the worker; safe to call more than once.
  void shutdown();

 private:
  explicit IconService(IconConfig config);

  IconConfig config_;
};

// The file URI of the cached PNG of a bundle's icon, converting it when missing.
Result<std::string, std::string> cached_icon_uri(const std::filesystem::path& bundle,
                                                 const std::filesystem::path& dir,
                                                 std::uint32_t icon_size);

}  // namespace kestrune::core
