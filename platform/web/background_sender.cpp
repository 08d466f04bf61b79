/*
 * Sends HTTP posts without making the caller wait, each on its own detached thread. Start counts a
 * post and launches Run, which performs the transfer in Send and then takes the post off the
 * count. That count lives in one shared SenderState, which Pending and WaitIdle read. At process
 * exit ExitGuard refuses new posts, aborts those in flight and waits briefly for the count to
 * reach zero.
 */
#include "platform/web/background_sender.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/engine/log.h"
#include "platform/web/curl_global.h"

namespace platform {
namespace {

constexpr long kTimeoutSeconds = 60;
// How long process exit waits for aborted posts to unwind; a transfer notices the abort within
// about a second (curl's progress callback).
constexpr auto kExitWait = std::chrono::seconds(3);

// Shared with the detached threads through shared_ptr, so it outlives whichever ends last.
struct SenderState {
  // Guards running, quitting and caFile; abort is atomic instead, because curl's callback polls it
  // without the lock.
  std::mutex mutex;
  std::condition_variable idle;
  size_t running = 0;
  bool quitting = false;
  std::atomic<bool> abort{false};
  std::string caFile;
};

std::shared_ptr<SenderState> State() {
  static auto state = std::make_shared<SenderState>();
  return state;
}

// Created after curl (and OpenSSL) are initialised, so its destructor runs before OpenSSL's exit
// handler: posts still running are told to abort and given a moment to leave curl.
struct ExitGuard {
  std::shared_ptr<SenderState> state;
  ~ExitGuard() {
    state->abort = true;
    std::unique_lock<std::mutex> lock(state->mutex);
    // Set under the lock that Start takes, so a post is either counted before the wait or refused.
    // The wait releases the mutex, which lets Run lower the count.
    state->quitting = true;
    state->idle.wait_for(lock, kExitWait, [this] { return state->running == 0; });
  }
};

void EnsureExitGuard() {
  web_detail::EnsureCurlGlobal();
  static ExitGuard guard{State()};
}

size_t Discard(char*, size_t size, size_t count, void*) {
  // Reporting the full size tells curl the data was consumed; a smaller number would fail the
  // transfer.
  return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl abort the transfer.
  return static_cast<SenderState*>(user)->abort.load() ? 1 : 0;
}

// Owns its strings, because the thread outlives the call to Start.
struct Post {
  std::string url, body, caFile;
  std::vector<std::pair<std::string, std::string>> headers;
};

void Send(SenderState& state, const Post& post) {
  CURL* e = curl_easy_init();
  if (!e) return;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/plain");
  // A header with no value removes it: curl would otherwise add Expect to larger bodies and wait
  // for the server's go-ahead.
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& [name, value] : post.headers) {
    // curl sends an empty header when the line ends in a semicolon; "X-Tag:" would drop it, while
    // "X-Tag;" sends it without a value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_URL, post.url.c_str());
  // Keeps curl from using signals for timeouts, which does not work with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!post.caFile.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, post.caFile.c_str());
    // Without the default directory, the given file is the one source of CA certificates.
    curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  curl_easy_setopt(e, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
  // curl does not copy the body, so post must live until the transfer ends. The explicit size lets
  // it contain zero bytes.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, post.body.data());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Discard);
  // The progress callback, and with it the abort at exit, runs only when this is 0.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, static_cast<void*>(&state));

  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(e);
  curl_slist_free_all(headers);

  if (state.abort) return;  // exiting: the log may already be gone
  if (rc != CURLE_OK) {
    Debug::Log("Background post to " + post.url +
               " failed: " + (error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))));
  } else if (status < 200 || status >= 300) {
    Debug::Log("Background post to " + post.url + " answered " + std::to_string(status));
  }
}

void Run(std::shared_ptr<SenderState> state, Post post) {
  Send(*state, post);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Lowered under the lock so that a waiter cannot miss the change between its check and its
    // sleep.
    --state->running;
  }
  state->idle.notify_all();
}

}  // namespace

void BackgroundSender::Start(std::string url, std::string body,
                             std::vector<std::pair<std::string, std::string>> headers) {
  EnsureExitGuard();
  auto state = State();
  Post post{std::move(url), std::move(body), {}, std::move(headers)};
  {
    // Checking quitting and counting the post happen under one lock, so the exit wait cannot slip
    // in between.
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->quitting) return;
    post.caFile = state->caFile;
    ++state->running;
  }
  try {
    std::thread(Run, state, std::move(post)).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // No thread exists to lower the count, so it is undone here; otherwise WaitIdle would run
      // into its timeout.
      --state->running;
    }
    state->idle.notify_all();
    Debug::LogError(std::string("Background post not started: ") + e.what());
  }
}

void BackgroundSender::SetCaFile(std::string pemPath) {
  auto state = State();
  std::lock_guard<std::mutex> lock(state->mutex);
  // Applies to posts started from now on; those already started carry their own copy of the path.
  state->caFile = std::move(pemPath);
}

size_t BackgroundSender::Pending() {
  auto state = State();
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->running;
}

bool BackgroundSender::WaitIdle(std::chrono::milliseconds timeout) {
  auto state = State();
  std::unique_lock<std::mutex> lock(state->mutex);
  // Returns true at once when nothing is running and false if posts remain at the timeout. Posts
  // started during the wait count too.
  return state->idle.wait_for(lock, timeout, [&] { return state->running == 0; });
}

}  // namespace platform
