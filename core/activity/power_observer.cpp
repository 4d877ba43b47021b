// The bus connection lives on a thread of its own that polls the bus descriptor and an eventfd
// that stop() writes to: sd_bus_wait cannot be interrupted from another thread, and a notice
// must be handled while the engine's threads may be busy.
#include "core/activity/power_observer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <thread>

#include <systemd/sd-bus.h>

#include "core/activity/activity_log.h"

namespace pierwick {
namespace {

constexpr const char* logindService = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";

}  // namespace

struct PowerObserver::Connection {
  Handler& handler;
  sd_bus* bus = nullptr;
  sd_bus_slot* match = nullptr;
  int inhibitor = -1;
  int wakeUp = -1;
  std::thread thread;

  explicit Connection(Handler& eventHandler) : handler(eventHandler) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(wakeUp, &one, sizeof one);
      thread.join();
    }
    releaseInhibitor();
    sd_bus_slot_unref(match);
    sd_bus_flush_close_unref(bus);
    if (wakeUp >= 0) {
      ::close(wakeUp);
    }
  }

  // A "sleep" delay lock: logind holds sleep back until it is closed (or its delay runs out).
  bool takeInhibitor() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call_method(bus, logindService, logindPath, managerInterface,
                                          "Inhibit", &error, &reply, "ssss", "sleep", "Pierwick",
                                          "Recording how long projects run", "delay");
    int descriptor = -1;
    if (called >= 0 && sd_bus_message_read(reply, "h", &descriptor) >= 0) {
      inhibitor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    } else {
      activityLog().error("could not take a sleep inhibitor: {}",
                          error.message ? error.message : "no reply");
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return inhibitor >= 0;
  }

  void releaseInhibitor() {
    if (inhibitor >= 0) {
      ::close(inhibitor);
      inhibitor = -1;
    }
  }

  static int onPrepareForSleep(sd_bus_message* message, void* context, sd_bus_error*) {
    auto& connection = *static_cast<Connection*>(context);
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) {
      return 0;
    }
    if (sleeping) {
      connection.handler(Event::willSleep);
      connection.releaseInhibitor();
    } else {
      connection.handler(Event::didWake);
      if (connection.inhibitor < 0) {
        connection.takeInhibitor();
      }
    }
    return 0;
  }

  // Until sd-bus's own next deadline (a method call's timeout), or -1 when it has none.
  int millisecondsToDeadline() const {
    std::uint64_t deadline = 0;
    if (sd_bus_get_timeout(bus, &deadline) <= 0 || deadline == UINT64_MAX) {
      return -1;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    return deadline <= nowUs ? 0 : static_cast<int>((deadline - nowUs + 999) / 1000);
  }

  void run() {
    while (true) {
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      pollfd descriptors[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                               {wakeUp, POLLIN, 0}};
      if (::poll(descriptors, 2, millisecondsToDeadline()) < 0 && errno != EINTR) {
        return;
      }
      if (descriptors[1].revents != 0) {
        return;
      }
      if (descriptors[0].revents & (POLLHUP | POLLERR)) {
        sd_bus_process(bus, nullptr);
        return;
      }
    }
  }
};

PowerObserver::PowerObserver(Handler handler, std::optional<std::string> busAddress)
    : handler_(std::move(handler)), busAddress_(std::move(busAddress)) {}

PowerObserver::~PowerObserver() { stop(); }

bool PowerObserver::start() {
  if (connection_) {
    return true;
  }
  auto connection = std::make_unique<Connection>(handler_);
  int opened = 0;
  if (busAddress_) {
    opened = sd_bus_new(&connection->bus);
    if (opened >= 0) {
      sd_bus_set_address(connection->bus, busAddress_->c_str());
      sd_bus_set_bus_client(connection->bus, 1);
      opened = sd_bus_start(connection->bus);
    }
  } else {
    opened = sd_bus_open_system(&connection->bus);
  }
  if (opened < 0) {
    return false;
  }
  if (sd_bus_match_signal(connection->bus, &connection->match, logindService, logindPath,
                          managerInterface, "PrepareForSleep", &Connection::onPrepareForSleep,
                          connection.get()) < 0 ||
      !connection->takeInhibitor()) {
    return false;
  }
  connection->wakeUp = ::eventfd(0, EFD_CLOEXEC);
  if (connection->wakeUp < 0) {
    return false;
  }
  Connection* running = connection.get();
  connection->thread = std::thread([running] { running->run(); });
  connection_ = std::move(connection);
  return true;
}

void PowerObserver::stop() { connection_.reset(); }

}  // namespace pierwick
