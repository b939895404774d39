// A child for the inspector's live tests: it does what its standard input asks, one command a
// line, and answers "ok" (or "failed") on its standard output once the change is in place.
//   connect PORT   opens a TCP connection to 127.0.0.1:PORT and keeps it open
//   disconnect     closes the connection opened last
//   thread         starts a thread that waits until it is ended or the child ends
//   endthread      ends the thread started last and waits until it is gone
// It ends when its standard input ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Opens a connection to 127.0.0.1:`port`; its descriptor, or -1.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A thread that waits until it is told to end.
struct Waiter {
  bool ending = false;
  std::thread thread;
};

}  // namespace

int main() {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<Waiter> waiters;
  std::vector<int> connections;
  std::string line;
  // Tells `waiter` to end and waits until its thread is gone.
  const auto end = [&](Waiter& waiter) {
    {
      std::lock_guard lock(mutex);
      waiter.ending = true;
    }
    changed.notify_all();
    waiter.thread.join();
  };
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    bool ok = false;
    if (command == "connect") {
      int port = 0;
      const int fd = words >> port ? connectTo(port) : -1;
      if (fd >= 0) connections.push_back(fd);
      ok = fd >= 0;
    } else if (command == "disconnect") {
      ok = !connections.empty() && ::close(connections.back()) == 0;
      if (!connections.empty()) connections.pop_back();
    } else if (command == "thread") {
      Waiter& waiter = waiters.emplace_back();
      waiter.thread = std::thread([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiter.ending; });
      });
      ok = true;
    } else if (command == "endthread") {
      ok = !waiters.empty();
      if (ok) {
        end(waiters.back());
        waiters.pop_back();
      }
    }
    std::cout << (ok ? "ok" : "failed") << std::endl;
  }
  for (Waiter& waiter : waiters) end(waiter);
  return 0;
}
