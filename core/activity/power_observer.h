// PowerObserver: tells the engine when the computer is about to sleep and when it has woken, so
// that awake time is measured right. It listens to logind on the system bus: while awake it holds
// a "sleep" delay inhibitor, so that on PrepareForSleep(true) the handler runs (willSleep) before
// the inhibitor is closed and the system may go to sleep; on PrepareForSleep(false) the handler
// runs (didWake) and a new inhibitor is taken. Notices are handled one at a time on the
// observer's own thread; the handler must return quickly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pierwick {

class PowerObserver {
public:
  enum class Event { willSleep, didWake };
  using Handler = std::function<void(Event)>;

  // `busAddress` names the bus to use; nothing means the system bus.
  explicit PowerObserver(Handler handler, std::optional<std::string> busAddress = std::nullopt);
  // Stops first, so no notice is being handled while the observer goes.
  ~PowerObserver();
  PowerObserver(const PowerObserver&) = delete;
  PowerObserver& operator=(const PowerObserver&) = delete;

  // Connects, takes the inhibitor and starts listening. True when observing (also when it
  // already was); false when there is no bus or no logind on it.
  bool start();
  // Stops listening and lets go of the inhibitor; start() may be called again.
  void stop();

private:
  struct Connection;
  Handler handler_;
  std::optional<std::string> busAddress_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace pierwick
