// The walk to a folder the program writes into: every part opened without following a link, the
// missing parts created 0700, a link or another user's folder anywhere on the way refused with
// nothing created where it points.
#include "private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "icon_fixtures.h"
#include "icons_convert.h"

namespace kestrune::folders {
namespace {

namespace fs = std::filesystem;
using core::testing::TempDir;
constexpr uid_t kOtherUser = 65534;

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

// The folder asked for is `shared/Kestrune/process-icons/v1`, with `shared` open to everyone (as a
// cache home in a folder others can write); another user plants something on the way first.
TEST(PrivateFolder, RefusesLinksAndOtherUsersFoldersAnywhereOnTheWay) {
  struct Case {
    const char* name;
    bool needs_root;  // chown to another user
    std::function<void(const fs::path& shared, const fs::path& victim)> plant;
    Refusal refusal;
    const char* refused_part;  // below `shared`
  };
  const auto owned_by_other = [](const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
  };
  const Case cases[] = {
      {"nothing planted", false, [](const fs::path&, const fs::path&) {}, Refusal::none, ""},
      {"a link in the middle", false,
       [](const fs::path& shared, const fs::path& victim) {
         fs::create_directory_symlink(victim, shared / "Kestrune");
       },
       Refusal::link, "Kestrune"},
      {"a link as the last part", false,
       [](const fs::path& shared, const fs::path& victim) {
         fs::create_directories(shared / "Kestrune/process-icons");
         fs::create_directory_symlink(victim, shared / "Kestrune/process-icons/v1");
       },
       Refusal::link, "Kestrune/process-icons/v1"},
      {"a file in the middle", false,
       [](const fs::path& shared, const fs::path&) { std::ofstream(shared / "Kestrune") << "x"; },
       Refusal::not_folder, "Kestrune"},
      {"another user's folder in the middle", true,
       [&](const fs::path& shared, const fs::path&) {
         fs::create_directories(shared / "Kestrune");
         ::chmod((shared / "Kestrune").c_str(), 0777);
         owned_by_other(shared / "Kestrune");
       },
       Refusal::other_owner, "Kestrune"},
      {"another user's folder as the last part", true,
       [&](const fs::path& shared, const fs::path&) {
         fs::create_directories(shared / "Kestrune/process-icons/v1");
         owned_by_other(shared / "Kestrune/process-icons/v1");
       },
       Refusal::other_owner, "Kestrune/process-icons/v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    TempDir temp;
    const fs::path shared = temp.path() / "shared";
    const fs::path victim = temp.path() / "victim";
    fs::create_directories(shared);
    fs::create_directories(victim);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    c.plant(shared, victim);
    const fs::path wanted = shared / "Kestrune/process-icons/v1";

    const PrivateHandle folder = open_private_folder(wanted);
    EXPECT_EQ(folder.refusal(), c.refusal) << folder.describe();
    EXPECT_EQ(core::prepare_private_directory(wanted), c.refusal == Refusal::none);
    EXPECT_TRUE(entries_of(victim).empty()) << "created at the link's target";
    if (c.refusal == Refusal::none) {
      ASSERT_TRUE(folder.ok());
      struct stat info {};
      ASSERT_EQ(::fstat(folder.fd(), &info), 0);
      struct stat named {};
      ASSERT_EQ(::lstat(wanted.c_str(), &named), 0);
      EXPECT_EQ(info.st_ino, named.st_ino);
      for (const fs::path& part :
           {shared / "Kestrune", shared / "Kestrune/process-icons", wanted}) {
        ASSERT_EQ(::lstat(part.c_str(), &info), 0) << part;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << part;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << part;
        EXPECT_EQ(info.st_uid, ::geteuid()) << part;
      }
    } else {
      EXPECT_FALSE(folder.ok());
      EXPECT_EQ(folder.part(), shared / c.refused_part);
      EXPECT_NE(folder.describe().find((shared / c.refused_part).string()), std::string::npos);
      if (c.refusal == Refusal::other_owner) {
        // Nothing was created inside another user's folder.
        EXPECT_TRUE(entries_of(shared / c.refused_part).empty() ||
                    c.refused_part == std::string("Kestrune/process-icons/v1"));
      }
    }
  }
}

// A link root made in a folder only root can write (a home reached through /home -> /var/home)
// leads the way; the same link in a folder others can write does not.
TEST(PrivateFolder, FollowsOnlyRootsLinksInFoldersNobodyElseCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the link";
  TempDir temp;
  const fs::path system = temp.path() / "system";
  const fs::path real = temp.path() / "real";
  fs::create_directories(system);
  fs::create_directories(real);
  fs::create_directory_symlink(real, system / "home");
  ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
  const PrivateHandle followed = open_private_folder(system / "home/Kestrune/logs");
  EXPECT_TRUE(followed.ok()) << followed.describe();
  EXPECT_TRUE(fs::is_directory(real / "Kestrune/logs"));

  // Sticky, the folder may be on the way, but a link in it does not lead: others can write there.
  ASSERT_EQ(::chmod(system.c_str(), 01777), 0);
  const PrivateHandle refused = open_private_folder(system / "home/Kestrune/logs");
  EXPECT_EQ(refused.refusal(), Refusal::link);
  EXPECT_EQ(refused.part(), system / "home");
}

// A folder on the way that others can write lets them swap the folder below it between the walk
// and the write: it is refused unless its sticky bit (as on /tmp) keeps each user to their own
// entries. Root's folder counts its group among the others; the user's own counts only everyone,
// as its group is commonly the user's alone.
TEST(PrivateFolder, RefusesAFolderOnTheWayOthersCanWriteUnlessItIsSticky) {
  struct Case {
    mode_t way_mode;
    Refusal as_root;
    Refusal as_user;
  };
  const Case cases[] = {
      {0755, Refusal::none, Refusal::none},
      {0777, Refusal::open_to_others, Refusal::open_to_others},
      {0757, Refusal::open_to_others, Refusal::open_to_others},
      {0775, Refusal::open_to_others, Refusal::none},
      {01777, Refusal::none, Refusal::none},
      {01775, Refusal::none, Refusal::none},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(c.way_mode));
    SCOPED_TRACE(mode);
    TempDir temp;
    const fs::path way = temp.path() / "way";
    fs::create_directories(way);
    ASSERT_EQ(::chmod(way.c_str(), c.way_mode), 0);
    const PrivateHandle folder = open_private_folder(way / "Kestrune/logs");
    const Refusal expected = root ? c.as_root : c.as_user;
    EXPECT_EQ(folder.refusal(), expected) << folder.describe();
    EXPECT_EQ(folder.ok(), expected == Refusal::none);
    if (expected != Refusal::none) {
      EXPECT_EQ(folder.part(), way);
      EXPECT_EQ(folder.describe(), way.string() + " can be written by other users");
      EXPECT_TRUE(entries_of(way).empty()) << "created below a folder others can swap";
    }
    struct stat info {};
    ASSERT_EQ(::stat(way.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.way_mode) << "the way is kept as it is";
  }
}

TEST(PrivateFolder, TightensItsOwnFolderAndKeepsTheWayAsItIs) {
  TempDir temp;
  const fs::path way = temp.path() / "way";
  const fs::path own = way / "own";
  fs::create_directories(own);
  ASSERT_EQ(::chmod(way.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0775), 0);
  ASSERT_TRUE(open_private_folder(own).ok());
  struct stat info {};
  ASSERT_EQ(::stat(own.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(way.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// Files in a private folder: a link, a FIFO or another user's file in the name's place is refused
// (the FIFO without blocking); the user's own file is opened for appending.
TEST(PrivateFolder, OpensOnlyTheUsersOwnRegularFiles) {
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void(const fs::path& file, const fs::path& victim)> plant;
    Refusal refusal;
  };
  const Case cases[] = {
      {"new file", false, [](const fs::path&, const fs::path&) {}, Refusal::none},
      {"own file", false, [](const fs::path& file, const fs::path&) { std::ofstream(file) << "a"; },
       Refusal::none},
      {"link to another file", false,
       [](const fs::path& file, const fs::path& victim) { fs::create_symlink(victim, file); },
       Refusal::link},
      {"FIFO", false,
       [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       Refusal::not_file},
      {"another user's file", true,
       [](const fs::path& file, const fs::path&) {
         std::ofstream(file) << "a";
         ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
       },
       Refusal::other_owner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    TempDir temp;
    const fs::path victim = temp.path() / "victim";
    std::ofstream(victim) << "precious";
    const PrivateHandle folder = open_private_folder(temp.path() / "logs");
    ASSERT_TRUE(folder.ok()) << folder.describe();
    c.plant(temp.path() / "logs/app.log", victim);
    PrivateHandle file =
        open_private_file(folder.fd(), "app.log", O_WRONLY | O_APPEND | O_CREAT, 0600);
    EXPECT_EQ(file.refusal(), c.refusal) << file.describe();
    if (file.ok()) {
      EXPECT_EQ(::write(file.fd(), "b", 1), 1);
      EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  }
}

}  // namespace
}  // namespace kestrune::folders
