// Starts a program on the X display and reports how long it took from the start to the map of
// its top-level window with a given title, and the program's resident memory a while later.
// It waits for the X server's MapNotify on the root window instead of polling, so the time is
// not rounded to a polling step, and it observes any program the same way, without changing it.
//
// Usage: window_start_probe TITLE SETTLE_MS TIMEOUT_MS PROGRAM [ARG...]
// Prints "shown_ms <milliseconds> rss_kb <kilobytes>"; exits 1 when no such window appears.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<std::string> TextProperty(xcb_connection_t* connection, xcb_window_t window,
                                        xcb_atom_t property) {
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
      nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// Resident set size of `pid` in kilobytes, from /proc; -1 when it cannot be read.
long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

void EndChild(pid_t pid) {
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < deadline) {
    if (Exited(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class WindowWatch {
 public:
  WindowWatch(xcb_connection_t* connection, std::string title)
      : connection_(connection),
        title_(std::move(title)),
        net_wm_name_(InternAtom(connection, "_NET_WM_NAME")) {}

  // Handles one event; true when it showed the window sought.
  bool Handle(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
      case XCB_MAP_NOTIFY: {
        const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (Titled(map.window)) return true;
        // Named later, perhaps: watch its title from now on.
        mapped_.insert(map.window);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection_, map.window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        return false;
      }
      case XCB_UNMAP_NOTIFY:
        mapped_.erase(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window);
        return false;
      case XCB_PROPERTY_NOTIFY: {
        const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        return mapped_.count(change.window) &&
               (change.atom == net_wm_name_ || change.atom == XCB_ATOM_WM_NAME) &&
               Titled(change.window);
      }
      default:
        return false;
    }
  }

 private:
  bool Titled(xcb_window_t window) {
    auto name = TextProperty(connection_, window, net_wm_name_);
    if (!name) name = TextProperty(connection_, window, XCB_ATOM_WM_NAME);
    return name == title_;
  }

  xcb_connection_t* connection_;
  const std::string title_;
  const xcb_atom_t net_wm_name_;
  std::set<xcb_window_t> mapped_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: window_start_probe TITLE SETTLE_MS TIMEOUT_MS PROGRAM [ARG...]\n");
    return 2;
  }
  const std::string title = argv[1];
  const auto settle = std::chrono::milliseconds(std::atol(argv[2]));
  const auto timeout = std::chrono::milliseconds(std::atol(argv[3]));

  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "window_start_probe: cannot open the display\n");
    return 1;
  }
  const int fd = xcb_get_file_descriptor(connection);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  // Top-level windows are the root's children: their maps arrive as its substructure events.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  XcbReply<xcb_generic_error_t> refused(xcb_request_check(
      connection,
      xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask)));
  if (refused) {
    std::fprintf(stderr, "window_start_probe: cannot watch the root window\n");
    return 1;
  }
  WindowWatch watch(connection, title);

  const auto started = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[4], nullptr, nullptr, argv + 4, environ) != 0) {
    std::fprintf(stderr, "window_start_probe: cannot start %s\n", argv[4]);
    return 1;
  }

  std::optional<Clock::time_point> shown;
  const auto deadline = started + timeout;
  while (!shown && Clock::now() < deadline) {
    while (!shown) {
      XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(connection));
      if (!event) break;
      const auto received = Clock::now();
      if (watch.Handle(*event)) shown = received;
    }
    if (shown || xcb_connection_has_error(connection)) break;
    if (Exited(pid)) {
      std::fprintf(stderr, "window_start_probe: %s ended before showing its window\n", argv[4]);
      return 1;
    }
    pollfd ready{fd, POLLIN, 0};
    poll(&ready, 1, 50);  // short, to notice a program that ends without a window
  }
  if (!shown) {
    std::fprintf(stderr, "window_start_probe: no window \"%s\" in time\n", title.c_str());
    EndChild(pid);
    return 1;
  }

  std::this_thread::sleep_for(settle);
  const long rss = ResidentKilobytes(pid);
  EndChild(pid);
  xcb_disconnect(connection);
  const std::chrono::duration<double, std::milli> elapsed = *shown - started;
  std::printf("shown_ms %.1f rss_kb %ld\n", elapsed.count(), rss);
  return rss < 0 ? 1 : 0;
}
