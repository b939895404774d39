// A child for the inspector's live tests: it does what its standard input asks, one command a
// line, and answers "ok" (or "failed") on its standard output once the change is in place.
//   connect PORT   opens a TCP connection to 127.0.0.1:PORT and keeps it open
//   thread         starts a thread that waits until the child ends
// It ends when its standard input ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

int main() {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::vector<std::thread> threads;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    bool ok = false;
    if (command == "connect") {
      int port = 0;
      ok = static_cast<bool>(words >> port) && connectTo(port);
    } else if (command == "thread") {
      threads.emplace_back([&] {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return done; });
      });
      ok = true;
    }
    std::cout << (ok ? "ok" : "failed") << std::endl;
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_all();
  for (std::thread& thread : threads) thread.join();
  return 0;
}
