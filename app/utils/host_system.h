#pragma once

// The system the app runs on, for the texts that name it.

#include <QString>

namespace kestrune::app {

// The system's name as snapshots carry it: "macos" or "linux".
QString hostSystemName();

// Whether the app runs on macOS, whose words (application bundles, bundle identifiers, Mach
// system call counts) mean something only there.
bool hostIsMacOS();

// The system's name as sentences write it: "macOS" or "Linux".
QString hostSystemDisplayName();

// The folder the core writes application icons to and the only one they are read from: the
// user's own cache folder ($XDG_CACHE_HOME, else ~/.cache, on Linux) joined with
// "Kestrune/process-icons". Never a folder shared with other users.
QString processIconCacheDirectory();

}  // namespace kestrune::app
