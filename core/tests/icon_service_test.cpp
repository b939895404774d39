/*
 * Tests the icon service: `request_icons` puts each bundle path once into a state table, a worker
 * thread turns the bundle's ICNS into a PNG under `cache/v1`, and a later request fills `icon_uri`
 * on every record of a bundle that is ready. `counts()` reports how many bundles are queued, ready
 * or failed. The tests also cover newest-first ordering, reuse of an existing PNG, refusal of
 * cache folders, links and files that belong to someone else, the default cache folder, and
 * shutdown. Engine-level tests fork children whose executable sits inside a fixture bundle, so the
 * engine's snapshots carry the bundle path.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "engine.h"
#include "eventually.h"
#include "icon_fixtures.h"
#include "icons.h"

namespace kestrune::core {
namespace {

using testing::eventually;
using namespace std::chrono_literals;
using testing::TempDir;

// A record with only its bundle path set; every other field keeps its default.
ProcessEntry record_for(const std::filesystem::path& bundle) {
  ProcessEntry entry;
  entry.app_bundle_path = bundle.string();
  return entry;
}

// Each test gets its own cache under its temporary directory, which TempDir removes at the end;
// `pause` is passed through unchanged and defaults to none.
IconConfig config_in(const TempDir& temp, std::chrono::milliseconds pause = 0ms) {
  IconConfig config;
  config.cache_dir = temp.path() / "cache";
  config.pause = pause;
  return config;
}

TEST(IconService, QueuesEachBundleOnceAndFillsEveryRecordOnceReady) {
  TempDir temp;
  const auto bundle =
      testing::make_bundle(temp.path(), "Foo", "AppIcon", testing::five_size_icns());
  auto service = IconService::spawn(config_in(temp));

  // Twelve records name the same bundle; the thirteenth has an empty bundle path.
  std::vector<ProcessEntry> records(12, record_for(bundle));
  records.push_back(ProcessEntry{});  // no bundle: left alone
  service->request_icons(records);
  const IconStateCounts after_request = service->counts();
  // The worker may already have finished, so the one bundle can be in any state here, but the sum
  // must be 1: the twelve duplicates count as one bundle and the empty record counts as none.
  EXPECT_EQ(after_request.queued + after_request.ready + after_request.failed, 1u);
  ASSERT_TRUE(eventually([&] { return service->counts().ready == 1; }));
  EXPECT_EQ(service->counts().failed, 0u);

  // Records are filled only by a request made after the bundle is ready, which is why the first
  // call left them empty.
  service->request_icons(records);
  const std::string expected =
      file_url(temp.path() / "cache" / "v1" / icon_cache_file_name(bundle));
  for (std::size_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(records[i].icon_uri);
    EXPECT_EQ(*records[i].icon_uri, expected);
  }
  EXPECT_FALSE(records.back().icon_uri);
  const auto image =
      testing::read_png_file(temp.path() / "cache" / "v1" / icon_cache_file_name(bundle));
  ASSERT_TRUE(image);
  // Of the five sizes in the fixture ICNS, the written PNG is 128 pixels wide.
  EXPECT_EQ(image->width, 128u);
}

TEST(IconService, FailedBundlesAreNeverQueuedAgain) {
  TempDir temp;
  // This Info.plist has no CFBundleIconFile entry, so the bundle names no icon.
  const std::filesystem::path bundle = temp.path() / "NoKey.app";
  testing::write_text(bundle / "Contents/Info.plist",
                      testing::xml_plist({{"CFBundleName", "NoKey"}}));
  testing::Bytes cut = testing::five_size_icns();
  // Cutting the file to 300 bytes leaves its header claiming the length of all five PNG elements,
  // which the file no longer holds.
  cut.resize(300);
  const std::filesystem::path truncated = testing::make_bundle(temp.path(), "Cut", "AppIcon", cut);
  auto service = IconService::spawn(config_in(temp));

  std::vector<ProcessEntry> records{record_for(bundle), record_for(truncated)};
  service->request_icons(records);
  ASSERT_TRUE(eventually([&] { return service->counts().failed == 2; }));
  // Each further request must find both bundles already marked failed and leave them there, with
  // nothing queued again.
  for (int round = 0; round < 3; ++round) {
    service->request_icons(records);
    const IconStateCounts counts = service->counts();
    EXPECT_EQ(counts.queued, 0u);
    EXPECT_EQ(counts.ready, 0u);
    EXPECT_EQ(counts.failed, 2u);
  }
  EXPECT_FALSE(records[0].icon_uri);
  EXPECT_FALSE(records[1].icon_uri);
}

TEST(IconService, TakesTheNewestRequestFirst) {
  TempDir temp;
  const auto older =
      testing::make_bundle(temp.path(), "Older", "AppIcon", testing::five_size_icns());
  const auto newer =
      testing::make_bundle(temp.path(), "Newer", "AppIcon", testing::five_size_icns());
  // The long pause after each conversion leaves time to look at the state between the two, however
  // slowly this thread runs.
  auto service = IconService::spawn(config_in(temp, 120s));

  // Both bundles are queued in one call; `newer` comes last in the vector.
  std::vector<ProcessEntry> records{record_for(older), record_for(newer)};
  service->request_icons(records);
  // Once one conversion finishes, the worker sits in its 120 s pause, so exactly one bundle is
  // ready when the records are checked.
  ASSERT_TRUE(eventually([&] { return service->counts().ready == 1; }));
  service->request_icons(records);
  // Only the later record got an icon, so the worker took the last request first.
  EXPECT_FALSE(records[0].icon_uri);
  EXPECT_TRUE(records[1].icon_uri);
  const auto started = std::chrono::steady_clock::now();
  service->shutdown();
  // A bound far below the 120 s pause shows that shutdown cuts the pause short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "shutdown waits out the pause";
}

TEST(IconService, ReusesAnExistingPngWithoutImageWork) {
  TempDir temp;
  // The bundle has no Info.plist, so any conversion would fail; it can only become ready by
  // reusing the planted file.
  const std::filesystem::path bundle = temp.path() / "Bare.app";  // nothing to convert from
  std::filesystem::create_directories(bundle);
  // The planted content is not a PNG, so the bundle turns ready without anything decoding the
  // file.
  testing::write_text(temp.path() / "cache" / "v1" / icon_cache_file_name(bundle),
                      "cached earlier");
  auto service = IconService::spawn(config_in(temp));
  std::vector<ProcessEntry> records{record_for(bundle)};
  service->request_icons(records);
  ASSERT_TRUE(eventually([&] { return service->counts().ready == 1; }));
  service->request_icons(records);
  ASSERT_TRUE(records[0].icon_uri);
  EXPECT_EQ(*records[0].icon_uri,
            file_url(temp.path() / "cache" / "v1" / icon_cache_file_name(bundle)));
}

// The cache is written only inside folders of this user's own, and only its own files there are
// reused: another user (root's folder in /tmp, or a planted folder, link or file) never decides
// where the worker writes or which picture is shown.
TEST(IconService, WritesOnlyIntoItsOwnFoldersAndTrustsOnlyItsOwnFiles) {
  namespace fs = std::filesystem;
  constexpr uid_t kOtherUser = 65534;
  // `plant` sets up the cache paths before the service starts, and `converts` says whether the
  // bundle is expected to end ready with a fresh PNG.
  struct Case {
    const char* name;
    bool needs_root;  // chown to another user
    std::function<void(const fs::path& cache, const fs::path& png, const fs::path& elsewhere)>
        plant;
    bool converts;
  };
  // `lchown` changes the owner of a link itself rather than its target; the ASSERT only leaves the
  // lambda, but the failure is recorded.
  const auto owned_by_other = [](const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
  };
  // In both planted-at-the-icon's-name cases a conversion is still expected: the worker must put
  // its own regular file there, not write through the link or reuse the foreign file.
  const Case cases[] = {
      {"fresh folder", false, [](const fs::path&, const fs::path&, const fs::path&) {}, true},
      {"cache folder is a link to another folder", false,
       [](const fs::path& cache, const fs::path&, const fs::path& elsewhere) {
         fs::create_directories(elsewhere);
         fs::create_directory_symlink(elsewhere, cache);
       },
       false},
      {"cache folder owned by another user", true,
       [&](const fs::path& cache, const fs::path&, const fs::path&) {
         fs::create_directories(cache / "v1");
         owned_by_other(cache);
       },
       false},
      {"icon folder owned by another user", true,
       [&](const fs::path& cache, const fs::path&, const fs::path&) {
         fs::create_directories(cache / "v1");
         owned_by_other(cache / "v1");
       },
       false},
      {"link planted at the icon's name", false,
       [](const fs::path& cache, const fs::path& png, const fs::path& elsewhere) {
         fs::create_directories(cache / "v1");
         testing::write_text(elsewhere / "victim", "precious");
         fs::create_symlink(elsewhere / "victim", png);
       },
       true},
      {"file of another user at the icon's name", true,
       [&](const fs::path& cache, const fs::path& png, const fs::path&) {
         fs::create_directories(cache / "v1");
         testing::write_text(png, "planted");
         owned_by_other(png);
       },
       true},
  };
  // The names of cases skipped for lack of root are gathered so that one skip message lists them
  // after the other cases have run.
  std::string needed_root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      needed_root += std::string(needed_root.empty() ? "" : ", ") + c.name;
      continue;
    }
    TempDir temp;
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path bundle =
        testing::make_bundle(temp.path(), "Foo", "AppIcon", testing::five_size_icns());
    const fs::path cache = temp.path() / "cache";
    const fs::path png = cache / "v1" / icon_cache_file_name(bundle);
    // Planting comes before `spawn`, because the service creates the cache folders as it starts.
    c.plant(cache, png, elsewhere);

    auto service = IconService::spawn(config_in(temp));
    std::vector<ProcessEntry> records{record_for(bundle)};
    service->request_icons(records);
    // Waits until the single bundle has left the queue and settled as either ready or failed.
    ASSERT_TRUE(eventually([&] {
      return service->counts().queued == 0 &&
             service->counts().ready + service->counts().failed == 1;
    }));
    // Shutting down first means the worker no longer touches the files being checked.
    service->shutdown();
    EXPECT_EQ(service->counts().ready, c.converts ? 1u : 0u);
    struct stat info {};
    if (c.converts) {
      // `lstat` does not follow links, so a link left at the icon's name fails the S_ISREG check.
      ASSERT_EQ(::lstat(png.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_uid, ::geteuid());
      EXPECT_TRUE(testing::read_png_file(png));
      // A successful conversion also leaves both cache folders readable only by their owner.
      for (const fs::path& folder : {cache, cache / "v1"}) {
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
      }
    }
    // Nothing was written outside the cache, and no planted file was written through.
    std::vector<fs::path> outside;
    for (const auto& entry : fs::directory_iterator(elsewhere)) outside.push_back(entry.path());
    // `victim` exists only in the case that planted a link; there it must be the only entry and
    // still hold its original text.
    if (fs::exists(elsewhere / "victim")) {
      EXPECT_EQ(outside, std::vector<fs::path>{elsewhere / "victim"});
      std::ifstream in(elsewhere / "victim");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    } else {
      EXPECT_TRUE(outside.empty());
    }
    // When the cache folder is a link, `cache/v1` resolves into `elsewhere`, which the listing
    // above already covers; otherwise no icon may appear in a refused folder.
    if (!c.converts && fs::is_directory(cache / "v1") && !fs::is_symlink(cache)) {
      EXPECT_FALSE(fs::exists(png));
    }
  }
  // Skipping at the end reports the root-only cases while keeping the results of the cases that
  // ran.
  if (!needed_root.empty()) {
    GTEST_SKIP() << "the other cases ran; these need root to own a file as another user: "
                 << needed_root;
  }
}

TEST(IconCacheFolder, IsPerUserUnderTheCacheHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::filesystem::path expected;
  };
  // An absolute XDG_CACHE_HOME is used as given; if it is unset, relative or empty, the folder
  // falls back to HOME/.cache.
  const Case cases[] = {
      {"/x/cache", "/home/u", "/x/cache/Kestrune/process-icons"},
      {nullptr, "/home/u", "/home/u/.cache/Kestrune/process-icons"},
      {"relative/cache", "/home/u", "/home/u/.cache/Kestrune/process-icons"},
      {"", "/home/u", "/home/u/.cache/Kestrune/process-icons"},
  };
  // Both variables are saved and restored because setenv changes the whole process's environment,
  // which later tests also read.
  const std::optional<std::string> saved_xdg =
      std::getenv("XDG_CACHE_HOME") ? std::optional<std::string>(std::getenv("XDG_CACHE_HOME"))
                                    : std::nullopt;
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    if (c.xdg) {
      ::setenv("XDG_CACHE_HOME", c.xdg, 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(default_icon_cache_dir(), c.expected);
  }
  if (saved_xdg) {
    ::setenv("XDG_CACHE_HOME", saved_xdg->c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
  ::setenv("HOME", saved_home.c_str(), 1);
}

// Collects the `comm` name of every thread of this process from procfs.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.insert(name);
  }
  return names;
}

// The scheduler state letter of this process's thread called `name`, or '?' when there is none.
char thread_state(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string current;
    std::getline(comm, current);
    if (current != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself contain spaces or ')', so the last ')' is searched for;
    // in "42 (sapwend-icon-wo) S 1 …" the state letter sits two characters past it, after the
    // space.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
  }
  return '?';
}

TEST(IconService, ShutdownWhileWaitingReturnsAtOnceAndTwiceIsHarmless) {
  TempDir temp;
  auto service = IconService::spawn(config_in(temp, 4ms));
  // The worker runs under its name, cut to the 15 bytes Linux keeps.
  EXPECT_TRUE(eventually([] { return thread_names().contains("sapwend-icon-wo"); }));
  EXPECT_TRUE(
      eventually([&] { return std::filesystem::is_directory(temp.path() / "cache" / "v1"); }));
  // State 'S' means the worker is asleep in a wait, that is, blocked waiting for requests.
  EXPECT_TRUE(eventually([] { return thread_state("sapwend-icon-wo") == 'S'; }))
      << "the worker never waited for requests";

  // Waiting for requests has no end of its own: a shutdown that did not wake it would hang.
  const auto started = std::chrono::steady_clock::now();
  service->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // A second shutdown on a stopped service must return without effect.
  service->shutdown();
  // A joined thread wakes its joiner on its way out, a moment before the kernel drops it from the
  // process's task list: it must be gone soon after, never linger.
  EXPECT_TRUE(eventually([] { return !thread_names().contains("sapwend-icon-wo"); }))
      << "the worker outlived its shutdown";

  // Requests after shutdown are recorded but nothing converts them.
  std::vector<ProcessEntry> records{record_for(temp.path() / "Late.app")};
  // The request is taken, but with no worker left the record gets no URI.
  service->request_icons(records);
  EXPECT_FALSE(records[0].icon_uri);
}

// Children whose executable lies inside a fixture bundle; killed and reaped at the end.
class BundledChildren {
 public:
  // Each child execs `executable` with argv[0] "foo" and the argument 3600; a failed exec exits
  // with 127, and a failed fork adds no pid, which the callers catch by checking the count.
  BundledChildren(const std::filesystem::path& executable, int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::execl(executable.c_str(), "foo", "3600", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  // Every child is sent SIGKILL before any is waited for, so one slow child does not hold up
  // killing the rest.
  ~BundledChildren() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BundledChildren(const BundledChildren&) = delete;
  BundledChildren& operator=(const BundledChildren&) = delete;
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  std::vector<pid_t> pids_;
};

// The pointers point into `snapshot.processes` and stay valid only while that snapshot is alive
// and unchanged.
std::vector<const ProcessEntry*> records_of(const EngineSnapshot& snapshot,
                                            const std::vector<pid_t>& pids) {
  std::vector<const ProcessEntry*> found;
  for (const ProcessEntry& entry : snapshot.processes) {
    if (std::find(pids.begin(), pids.end(), entry.pid()) != pids.end()) found.push_back(&entry);
  }
  return found;
}

TEST(IconServiceWithEngine, TwelveProcessesOfOneBundleShareOneConversion) {
  TempDir temp;
  const auto bundle =
      testing::make_bundle(temp.path(), "Foo", "AppIcon", testing::five_size_icns());
  const std::filesystem::path executable = bundle / "Contents" / "MacOS" / "foo";
  std::filesystem::create_directories(executable.parent_path());
  std::filesystem::copy_file("/bin/sleep", executable);
  // Copying alone may not leave the file executable for its owner, which exec needs.
  std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
  BundledChildren children(executable, 12);
  ASSERT_EQ(children.pids().size(), 12u);

  EngineConfig config;
  config.network_enabled = false;
  config.icon_cache_dir = temp.path() / "cache";
  Engine engine(config);

  // Children are listed once their exec has replaced the forked copy of this test.
  std::vector<const ProcessEntry*> first;
  // Holds the snapshot that the pointers in `first` point into, so it must outlive them.
  EngineSnapshot first_snapshot;
  ASSERT_TRUE(eventually([&] {
    auto captured = engine.snapshot();
    if (!captured) return false;
    first_snapshot = std::move(captured).value();
    first = records_of(first_snapshot, children.pids());
    return first.size() == 12 &&
           std::all_of(first.begin(), first.end(), [&](const ProcessEntry* e) {
             return e->app_bundle_path == bundle.string();
           });
  }));

  const std::filesystem::path png = temp.path() / "cache" / "v1" / icon_cache_file_name(bundle);
  // No request is made here: the engine converts the bundle on its own once its snapshots list the
  // children.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(png); }));

  // The worker records the finished file after writing it; a later capture answers from it.
  std::optional<EngineSnapshot> second;
  // Retries until a capture shows all twelve records with an icon, because records are filled only
  // after the bundle is ready.
  ASSERT_TRUE(eventually([&] {
    auto captured = engine.snapshot();
    if (!captured) return false;
    const auto listed = records_of(captured.value(), children.pids());
    if (listed.size() != 12 ||
        !std::all_of(listed.begin(), listed.end(),
                     [](const ProcessEntry* e) { return e->icon_uri.has_value(); })) {
      return false;
    }
    second = std::move(captured).value();
    return true;
  })) << "the converted icon never reached the records";
  const auto records = records_of(*second, children.pids());
  ASSERT_EQ(records.size(), 12u);
  for (const ProcessEntry* entry : records) {
    ASSERT_TRUE(entry->icon_uri) << entry->pid();
    EXPECT_EQ(*entry->icon_uri, file_url(png));
  }
  // Only finished files are in the cache (the engine sees every bundled process of the machine, so
  // bundles of tests running beside this one may be there too).
  for (const auto& entry : std::filesystem::directory_iterator(png.parent_path())) {
    // A file of any other name would be a partly written file left behind.
    EXPECT_TRUE(entry.path().filename().string().ends_with(".png")) << entry.path();
  }

  const auto started = std::chrono::steady_clock::now();
  engine.shutdown();
  // Engine shutdown is repeated to check that a second call is harmless and both finish within the
  // bound.
  engine.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(IconServiceWithEngine, ALaterEngineFindsTheConvertedFileAtOnce) {
  TempDir temp;
  const auto bundle =
      testing::make_bundle(temp.path(), "Bar", "AppIcon", testing::five_size_icns());
  const std::filesystem::path executable = bundle / "Contents" / "MacOS" / "bar";
  std::filesystem::create_directories(executable.parent_path());
  std::filesystem::copy_file("/bin/sleep", executable);
  BundledChildren children(executable, 1);
  const std::filesystem::path png = temp.path() / "cache" / "v1" / icon_cache_file_name(bundle);

  EngineConfig config;
  config.network_enabled = false;
  config.icon_cache_dir = temp.path() / "cache";
  // Each run builds a new Engine that is destroyed at the end of its iteration, so the second run
  // begins with empty in-memory state.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Engine engine(config);
    std::optional<std::string> uri;
    ASSERT_TRUE(eventually([&] {
      auto captured = engine.snapshot();
      if (!captured) return false;
      const auto records = records_of(captured.value(), children.pids());
      if (records.size() == 1) uri = records[0]->icon_uri;
      return uri.has_value();
    }));
    EXPECT_EQ(*uri, file_url(png));
    if (run == 0) {
      // Remove the icon: the next engine can only answer from the cached file.
      std::filesystem::remove_all(bundle / "Contents" / "Resources");
    }
  }
}

}  // namespace
}  // namespace kestrune::core
