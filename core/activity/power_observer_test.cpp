#include "core/activity/power_observer.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "core/testing/forked_child.h"

namespace pierwick {
namespace {

using Event = PowerObserver::Event;

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";

// A connection of the test's own to the private bus.
class Client {
public:
  explicit Client(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    started_ = sd_bus_start(bus_) >= 0;
  }
  ~Client() { sd_bus_flush_close_unref(bus_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool hasLogind() {
    int owned = 0;
    sd_bus_message* reply = nullptr;
    const bool asked = started_ &&
                       sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply,
                                          "s", logind) >= 0 &&
                       sd_bus_message_read(reply, "b", &owned) >= 0;
    sd_bus_message_unref(reply);
    return asked && owned;
  }

  int inhibitorCount() {
    sd_bus_message* reply = nullptr;
    int count = -1;
    if (sd_bus_call_method(bus_, logind, logindPath, "org.freedesktop.login1.Manager",
                           "ListInhibitors", nullptr, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
      count = 0;
      while (sd_bus_message_skip(reply, "(ssssuu)") > 0) {
        ++count;
      }
    }
    sd_bus_message_unref(reply);
    return count;
  }

  void prepareForSleep(bool sleeping) {
    ASSERT_GE(
        sd_bus_call_method(bus_, logind, logindPath, "org.freedesktop.DBus.Mock", "EmitSignal",
                           nullptr, nullptr, "sssav", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", 1, "b", static_cast<int>(sleeping)),
        0);
  }

private:
  sd_bus* bus_ = nullptr;
  bool started_ = false;
};

// Looks at `condition` until it holds, for at most a minute; the wait ends with the event.
template <class Condition>
bool eventually(Condition condition) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A private bus with python-dbusmock's logind on it, standing in for the system bus.
class PrivateLogind : public ::testing::Test {
protected:
  void SetUp() override {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    daemon_.emplace([&pipeEnds] {
      ::close(pipeEnds[0]);
      const std::string printTo = "--print-address=" + std::to_string(pipeEnds[1]);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", printTo.c_str(),
              static_cast<char*>(nullptr));
      return 127;
    });
    ::close(pipeEnds[1]);
    char buffer[512];
    const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
    ::close(pipeEnds[0]);
    ASSERT_GT(count, 0);
    address_.assign(buffer, static_cast<std::size_t>(count));
    address_.erase(address_.find_last_not_of('\n') + 1);
  }

  void startLogind() {
    const std::string environment = "DBUS_SYSTEM_BUS_ADDRESS=" + address_;
    mock_.emplace([&environment] {
      char* const arguments[] = {const_cast<char*>("python3"),
                                 const_cast<char*>("-m"),
                                 const_cast<char*>("dbusmock"),
                                 const_cast<char*>("--system"),
                                 const_cast<char*>("--template"),
                                 const_cast<char*>("logind"),
                                 nullptr};
      char* const variables[] = {const_cast<char*>(environment.c_str()), nullptr};
      ::execve("/usr/bin/python3", arguments, variables);
      return 127;
    });
    Client client(address_);
    ASSERT_TRUE(eventually([&client] { return client.hasLogind(); }));
  }

  std::optional<test::ForkedChild> daemon_;
  std::optional<test::ForkedChild> mock_;
  std::string address_;
};

TEST_F(PrivateLogind, HoldsTheInhibitorUntilTheSleepHandlerReturns) {
  startLogind();
  std::mutex mutex;
  std::vector<std::pair<Event, int>> heard;  // each event with the inhibitors held meanwhile
  const std::string address = address_;
  PowerObserver observer(
      [&](Event event) {
        Client during(address);
        const int held = during.inhibitorCount();
        const std::lock_guard guard(mutex);
        heard.emplace_back(event, held);
      },
      address_);
  ASSERT_TRUE(observer.start());
  ASSERT_TRUE(observer.start());
  Client client(address_);
  EXPECT_EQ(client.inhibitorCount(), 1);

  client.prepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return client.inhibitorCount() == 0; }));
  client.prepareForSleep(false);
  ASSERT_TRUE(eventually([&] { return client.inhibitorCount() == 1; }));
  ASSERT_TRUE(eventually([&] {
    const std::lock_guard guard(mutex);
    return heard.size() == 2;
  }));
  EXPECT_EQ(heard,
            (std::vector<std::pair<Event, int>>{{Event::willSleep, 1}, {Event::didWake, 0}}));

  observer.stop();
  EXPECT_TRUE(eventually([&] { return client.inhibitorCount() == 0; }));
}

TEST_F(PrivateLogind, DoesNotStartWithoutLogind) {
  PowerObserver observer([](Event) {}, address_);
  EXPECT_FALSE(observer.start());
  PowerObserver nowhere([](Event) {}, "unix:path=/nonexistent/bus");
  EXPECT_FALSE(nowhere.start());
}

}  // namespace
}  // namespace pierwick
