/*
 * Turns events into envelopes and posts them from a thread owned by the client. Callers of
 * capture_event() do the merging, filtering and serializing themselves, then leave a finished
 * string in a bounded queue; run() takes strings out and send() makes one HTTP request for each.
 * Two mutexes split the state: one guards tags and breadcrumbs, the other the queue and its flags.
 * After close() the client accepts no more events.
 */
#include "telemetry/crash_client.h"

#include <curl/curl.h>
#include <gnu/libc-version.h>
#include <pthread.h>
#include <sys/utsname.h>

#include <random>

#include "build_info.h"
#include "logging/pipeline.h"

namespace tolvarek_desktop::telemetry {

namespace {
using Json = nlohmann::json;

// Invalid UTF-8 is replaced instead of raising an exception. The output has no line breaks, which
// the line-based envelope relies on.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::mutex g_client_mutex;
std::shared_ptr<CrashReportClient> g_client;

Json system_contexts() {
  Json contexts = Json::object();
  struct utsname u {};
  if (::uname(&u) == 0) {
    contexts["os"] = {{"name", "Linux"}, {"version", u.release}, {"kernel_version", u.version}};
    contexts["device"] = {{"arch", u.machine}};
  } else {
    contexts["os"] = {{"name", "Linux"}};
  }
  contexts["runtime"] = {{"name", "glibc"}, {"version", gnu_get_libc_version()}};
  return contexts;
}

// libcurl takes any other return value as a write error and aborts; without a callback it would
// print the body to stdout.
size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }
}  // namespace

// After the scheme, "k:s@h:9000/42" gives key "k", host "h:9000" and project "42"; the part behind
// the key's colon is dropped. The project is cut at the last slash, so "k@h/a/42" leaves "h/a" as
// host and is refused.
std::optional<ParsedDsn> parse_dsn(const std::string& dsn) {
  const size_t sep = dsn.find("://");
  if (sep == std::string::npos) return std::nullopt;
  ParsedDsn p;
  p.scheme = dsn.substr(0, sep);
  if (p.scheme != "https" && p.scheme != "http") return std::nullopt;
  const std::string rest = dsn.substr(sep + 3);
  const size_t at = rest.find('@');
  const size_t slash = rest.rfind('/');
  if (at == std::string::npos || slash == std::string::npos || slash < at) return std::nullopt;
  p.public_key = rest.substr(0, at);
  if (const size_t colon = p.public_key.find(':'); colon != std::string::npos) p.public_key.resize(colon);
  p.host = rest.substr(at + 1, slash - at - 1);
  p.project_id = rest.substr(slash + 1);
  if (p.public_key.empty() || p.host.empty() || p.host.find('/') != std::string::npos || p.project_id.empty())
    return std::nullopt;
  for (char c : p.project_id)
    if (c < '0' || c > '9') return std::nullopt;
  return p;
}

std::string new_event_id() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi = rng(), lo = rng();
  // Sets the version digit (the 13th) to 4 and the top two bits of the second half to binary 10,
  // so the 17th digit is 8, 9, a or b.
  hi = (hi & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(hi),
                static_cast<unsigned long long>(lo));
  return buf;
}

std::shared_ptr<CrashReportClient> CrashReportClient::create(ClientOptions options) {
  auto dsn = parse_dsn(options.dsn);
  if (!dsn) return nullptr;
  static std::once_flag curl_once;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::shared_ptr<CrashReportClient> c(new CrashReportClient(std::move(options), std::move(*dsn)));
  // Started only once the object is fully built. The thread holds a raw pointer because a shared
  // one would keep the client alive forever; the destructor joins the thread before the members go
  // away.
  c->thread_ = std::thread([raw = c.get()] {
    pthread_setname_np(pthread_self(), "crash-report");
    raw->run();
  });
  return c;
}

CrashReportClient::CrashReportClient(ClientOptions options, ParsedDsn dsn)
    : options_(std::move(options)), dsn_(std::move(dsn)), contexts_(system_contexts()) {}

// A zero timeout skips the flush: queued reports are discarded, but a request already under way is
// waited for.
CrashReportClient::~CrashReportClient() { close(std::chrono::milliseconds(0)); }

std::string CrashReportClient::envelope_url() const {
  const std::string base = options_.ingest_base_url ? *options_.ingest_base_url : dsn_.scheme + "://" + dsn_.host;
  return base + "/api/" + dsn_.project_id + "/envelope/";
}

void CrashReportClient::set_tag(const std::string& name, const std::string& value) {
  std::lock_guard lock(scope_mutex_);
  tags_[name] = value;
}

std::map<std::string, std::string> CrashReportClient::tags() const {
  std::lock_guard lock(scope_mutex_);
  return tags_;
}

void CrashReportClient::add_breadcrumb(Json crumb) {
  if (options_.max_breadcrumbs == 0) return;
  // The filter runs before the lock is taken, so it may itself use the client's scope.
  if (options_.before_breadcrumb) {
    auto kept = options_.before_breadcrumb(std::move(crumb));
    if (!kept) return;
    crumb = std::move(*kept);
  }
  std::lock_guard lock(scope_mutex_);
  breadcrumbs_.push_back(std::move(crumb));
  while (breadcrumbs_.size() > options_.max_breadcrumbs) breadcrumbs_.pop_front();
}

std::vector<Json> CrashReportClient::breadcrumbs() const {
  std::lock_guard lock(scope_mutex_);
  return {breadcrumbs_.begin(), breadcrumbs_.end()};
}

std::optional<std::string> CrashReportClient::capture_message(const std::string& message, const std::string& level) {
  return capture_event({{"level", level}, {"message", {{"formatted", message}}}});
}

std::optional<std::string> CrashReportClient::capture_event(Json event) {
  if (!event.is_object()) return std::nullopt;
  // The draw lies in [0, 1) and the event is kept when it falls below the rate: at 0.25 about one
  // in four passes, at 0 none.
  if (options_.sample_rate < 1.0) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) >= options_.sample_rate) return std::nullopt;
  }
  // The caller's own id, timestamp and level are kept, whereas platform, release, environment and
  // sdk are overwritten.
  if (!event.contains("event_id")) event["event_id"] = new_event_id();
  if (!event.contains("timestamp")) event["timestamp"] = logging::rfc3339_utc(std::chrono::system_clock::now());
  event["platform"] = "native";
  if (!event.contains("level")) event["level"] = "error";
  event["release"] = options_.release;
  event["environment"] = options_.environment;
  event["sdk"] = {{"name", "tolvarek.native"}, {"version", build_info::kVersion}};
  {
    std::lock_guard lock(scope_mutex_);
    Json tags = event.value("tags", Json::object());
    // A tag set on the event wins over the scope's tag of the same name; contexts below follow the
    // same rule.
    for (const auto& [k, v] : tags_)
      if (!tags.contains(k)) tags[k] = v;
    event["tags"] = std::move(tags);
    if (!breadcrumbs_.empty()) {
      Json values = Json::array();
      for (const auto& b : breadcrumbs_) values.push_back(b);
      event["breadcrumbs"] = Json{{"values", std::move(values)}};
    }
  }
  Json contexts = event.value("contexts", Json::object());
  for (auto it = contexts_.begin(); it != contexts_.end(); ++it)
    if (!contexts.contains(it.key())) contexts[it.key()] = it.value();
  event["contexts"] = std::move(contexts);

  // Comes after all merging so that the filter sees tags, breadcrumbs and contexts too. Nothing
  // may be added to the event after this point.
  if (options_.before_send) {
    auto kept = options_.before_send(std::move(event));
    if (!kept || !kept->is_object()) return std::nullopt;
    event = std::move(*kept);
  }
  // Read again because the filter may have changed the event; the envelope header has to match the
  // payload.
  const std::string id = event.value("event_id", std::string());
  const std::string payload = dump(event);
  std::string envelope =
      dump(Json{{"event_id", id}, {"sent_at", logging::rfc3339_utc(std::chrono::system_clock::now())}});
  envelope += '\n';
  // The length counts the payload's bytes without the newline that follows, so it must be taken
  // from the serialized text.
  envelope += dump(Json{{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}});
  envelope += '\n';
  envelope += payload;
  envelope += '\n';
  {
    std::lock_guard lock(queue_mutex_);
    // A full queue refuses the new report instead of blocking the caller. With a capacity of 64,
    // the 65th waiting report is lost; one being sent no longer counts.
    if (stopping_ || queue_.size() >= options_.queue_capacity) return std::nullopt;
    queue_.push_back(std::move(envelope));
    queue_cv_.notify_one();
  }
  return id;
}

bool CrashReportClient::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_mutex_);
  // An empty queue is not enough, as the last report may still be on its way. Returns false if the
  // timeout passes first.
  return idle_cv_.wait_for(lock, timeout, [&] { return (queue_.empty() && !in_flight_) || !thread_.joinable(); });
}

void CrashReportClient::close(std::chrono::milliseconds timeout) {
  if (timeout.count() > 0) flush(timeout);
  {
    // Whatever the flush did not get out is dropped here, and the flag makes capture_event()
    // refuse later reports.
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
    queue_.clear();
    queue_cv_.notify_all();
  }
  // A thread cannot join itself, hence the id check; a repeated close() finds nothing left to
  // join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  idle_cv_.notify_all();
}

void CrashReportClient::run() {
  while (true) {
    std::string envelope;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) {
        idle_cv_.notify_all();
        return;
      }
      envelope = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the removal, so flush() cannot see an empty queue and an idle
      // thread in between. The lock is then released, and capturing goes on during the request.
      in_flight_ = true;
    }
    // One attempt per report: a report that cannot be delivered is dropped rather than kept.
    (send(envelope) ? sent_ : failed_).fetch_add(1);
    {
      // The counters are already updated, so they include every finished report by the time
      // flush() wakes.
      std::lock_guard lock(queue_mutex_);
      in_flight_ = false;
      idle_cv_.notify_all();
    }
  }
}

bool CrashReportClient::send(const std::string& envelope) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  const std::string url = envelope_url();
  const std::string auth = "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=tolvarek.native/" +
                           std::string(build_info::kVersion) + ", sentry_key=" + dsn_.public_key;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy this buffer; the envelope outlives the transfer because the call below
  // blocks.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  // Keeps libcurl from using SIGALRM for timeouts, which would not suit a multi-threaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  // Limits the whole request, connecting included, and thereby how long close() can wait for it.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 15000L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // libcurl reports success for HTTP errors too, so the status has to be checked separately.
  return rc == CURLE_OK && status >= 200 && status < 300;
}

void bind_client(std::shared_ptr<CrashReportClient> client) {
  std::lock_guard lock(g_client_mutex);
  g_client = std::move(client);
}

std::shared_ptr<CrashReportClient> current_client() {
  // The caller gets its own reference, so the client outlasts a concurrent bind_client().
  std::lock_guard lock(g_client_mutex);
  return g_client;
}

}  // namespace tolvarek_desktop::telemetry
