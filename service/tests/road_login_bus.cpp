// The resume road test's stand-in for logind: on the bus DBUS_SYSTEM_BUS_ADDRESS names, emits
// PrepareForSleep(true) and then PrepareForSleep(false) from /org/freedesktop/login1.
//   road_login_bus owner      owns org.freedesktop.login1 while it emits, as logind does
//   road_login_bus stranger   emits the same signals without owning the name
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

namespace {

int Emit(sd_bus* bus, int sleeping) {
  return sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "PrepareForSleep", "b", sleeping);
}

}  // namespace

int main(int argc, char** argv) {
  const bool owner = argc == 2 && std::strcmp(argv[1], "owner") == 0;
  if (argc != 2 || (!owner && std::strcmp(argv[1], "stranger") != 0)) {
    std::fprintf(stderr, "usage: road_login_bus owner|stranger\n");
    return 2;
  }
  sd_bus* bus = nullptr;
  int result = sd_bus_open_system(&bus);
  if (result >= 0 && owner) result = sd_bus_request_name(bus, "org.freedesktop.login1", 0);
  if (result >= 0) result = Emit(bus, 1);
  if (result >= 0) result = Emit(bus, 0);
  if (result >= 0) result = sd_bus_flush(bus);
  sd_bus_flush_close_unref(bus);
  if (result < 0) {
    std::fprintf(stderr, "road_login_bus: %s\n", std::strerror(-result));
    return 1;
  }
  return 0;
}
