#include "core/health/http_probe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/ascii_case.h"
#include "core/base/cancellation.h"
#include "core/base/task.h"

namespace pierwick {

namespace {

using Clock = std::chrono::steady_clock;

// The safety margin of the timer that backs libcurl's own time limit.
constexpr auto timerMargin = std::chrono::milliseconds(250);

struct TransferOutcome {
  CURLcode code = CURLE_OK;
  long status = 0;
  long osErrno = 0;
  std::string error;
  bool stopped = false;
};

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t discardBody(char* /*data*/, std::size_t size, std::size_t count, void* /*user*/) {
  return size * count;
}

// One GET, run on a pool thread. stop() may come from any thread: it wakes the transfer's poll,
// and the transfer ends at its next look at `stopped_`.
class Transfer {
public:
  Transfer(std::string url, Duration deadline) : url_(std::move(url)), deadline_(deadline) {}

  Transfer* keepAliveWhileRunning(std::shared_ptr<Transfer> self) {
    self_ = std::move(self);
    return this;
  }

  TransferOutcome perform() {
    const std::shared_ptr<Transfer> keep = std::move(self_);
    TransferOutcome outcome;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) {
      curl_easy_cleanup(easy);
      curl_multi_cleanup(multi);
      outcome.code = CURLE_OUT_OF_MEMORY;
      return outcome;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const long limit = std::max<long>(
        1,
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_.toChrono()).count()));
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limit);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_multi_add_handle(multi, easy);
    {
      std::lock_guard lock(mutex_);
      multi_ = multi;
    }

    int running = 1;
    while (running > 0) {
      {
        std::lock_guard lock(mutex_);
        if (stopped_) {
          outcome.stopped = true;
          break;
        }
      }
      if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) {
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    if (!outcome.stopped) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          outcome.code = message->data.result;
        }
      }
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.status);
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &outcome.osErrno);
      outcome.error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(outcome.code);
    }
    {
      // stop() must not wake a handle that is being freed.
      std::lock_guard lock(mutex_);
      multi_ = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return outcome;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (multi_ != nullptr) {
      curl_multi_wakeup(multi_);
    }
  }

private:
  std::string url_;
  Duration deadline_;
  std::shared_ptr<Transfer> self_;  // from the start of a check to the start of perform()
  std::mutex mutex_;
  CURLM* multi_ = nullptr;  // guarded by mutex_; set while the transfer runs
  bool stopped_ = false;    // guarded by mutex_
};

// The scheme of `url` in lower case, or nothing when the text is no URL.
std::optional<std::string> schemeOf(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> scheme;
  char* text = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &text, 0) == CURLUE_OK) {
    scheme = asciiLowercased(text);
  }
  curl_free(text);
  curl_url_cleanup(parsed);
  return scheme;
}

HealthResult resultOf(bool passed, std::string detail, Clock::time_point start) {
  return HealthResult{passed, Duration::from(Clock::now() - start), std::move(detail),
                      std::chrono::system_clock::now()};
}

HealthResult describe(const TransferOutcome& outcome, const HTTPExpectation& expect,
                      Duration deadline, Clock::time_point start) {
  if (outcome.stopped || outcome.code == CURLE_ABORTED_BY_CALLBACK) {
    return resultOf(false, "cancelled", start);
  }
  switch (outcome.code) {
    case CURLE_OK:
      if (matches(expect, static_cast<int>(outcome.status))) {
        return resultOf(true, fmt::format("HTTP {}", outcome.status), start);
      }
      return resultOf(
          false, fmt::format("HTTP {} (expected {})", outcome.status, httpExpectationText(expect)),
          start);
    case CURLE_OPERATION_TIMEDOUT:
      return HealthResult::timedOut(deadline, Duration::from(Clock::now() - start));
    case CURLE_COULDNT_CONNECT:
      if (outcome.osErrno == ECONNREFUSED) {
        return resultOf(false, "connection refused", start);
      }
      return resultOf(false, outcome.error, start);
    default:
      return resultOf(false, outcome.error, start);
  }
}

}  // namespace

std::string httpExpectationText(const HTTPExpectation& expect) {
  struct Describe {
    std::string operator()(const ExpectCodes& expected) const {
      return fmt::format("{}", fmt::join(expected.codes, ", "));
    }
    std::string operator()(const ExpectRange2xx&) const { return "2xx"; }
    std::string operator()(const ExpectDefaultRange&) const { return "200–399"; }
  };
  return std::visit(Describe{}, expect);
}

HTTPProbe::HTTPProbe(std::string url, HTTPExpectation expect, BlockingPool& pool)
    : url_(std::move(url)), expect_(std::move(expect)), pool_(pool) {
  initialiseCurlOnce();
}

asio::awaitable<HealthResult> HTTPProbe::check(Duration deadline) {
  using namespace asio::experimental::awaitable_operators;
  const Clock::time_point start = Clock::now();
  const std::optional<std::string> scheme = schemeOf(url_);
  if (!scheme) {
    // The address is not repeated: it may carry credentials.
    co_return resultOf(false, "invalid health address", start);
  }
  if (*scheme != "http" && *scheme != "https") {
    co_return resultOf(false, "not an HTTP response", start);
  }

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto transfer = std::make_shared<Transfer>(url_, deadline);
  // The work holds the transfer through a plain pointer: BlockingPool::run's work object is
  // destroyed twice under g++ 12 when its destructor is not trivial (a lambda holding a
  // shared_ptr frees the transfer early). The transfer keeps itself alive until perform() ends.
  Transfer* const running = transfer->keepAliveWhileRunning(transfer);
  const Task<TransferOutcome> request(executor,
                                      pool_.run([running] { return running->perform(); }));
  asio::steady_timer timer(executor, deadline.toChrono() + timerMargin);

  std::variant<std::monostate, TransferOutcome> first;
  std::exception_ptr failure;
  try {
    // libcurl keeps the time limit itself; the timer only backs it up.
    auto timeout = timer.async_wait(asio::use_awaitable);
    auto response = request.result();
    first = co_await (std::move(timeout) || std::move(response));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure || first.index() == 0) {
    // The transfer may still run on the pool: wake it, and wait the moment it takes to end, so
    // that no transfer outlives its check. The wait must not count as cancelled itself.
    transfer->stop();
    co_await asio::this_coro::reset_cancellation_state();
    co_await request.result();
  }
  if (failure) {
    if (isCancellation(failure)) {
      co_return resultOf(false, "cancelled", start);
    }
    std::rethrow_exception(failure);
  }
  if (first.index() == 0) {
    co_return HealthResult::timedOut(deadline, Duration::from(Clock::now() - start));
  }
  co_return describe(std::get<1>(first), expect_, deadline, start);
}

}  // namespace pierwick
