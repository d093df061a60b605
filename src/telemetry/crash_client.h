#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tolvarek_desktop::telemetry {

// The parts of a crash-report address "scheme://key@host/project".
struct ParsedDsn {
  std::string scheme;
  std::string public_key;
  std::string host;  // may carry ":port"
  std::string project_id;
};
std::optional<ParsedDsn> parse_dsn(const std::string& dsn);

using DocumentFilter = std::function<std::optional<nlohmann::json>(nlohmann::json)>;

struct ClientOptions {
  std::string dsn;
  std::string release;
  std::string environment;
  double sample_rate = 1.0;
  double traces_sample_rate = 0.0;
  std::size_t max_breadcrumbs = 100;
  bool attach_stacktrace = false;
  bool send_default_pii = false;
  bool debug = false;
  DocumentFilter before_send;        // absent result: the report is dropped
  DocumentFilter before_breadcrumb;  // absent result: the breadcrumb is not recorded
  // Where envelopes go instead of "<scheme>://<host>" (tests point it at a local server).
  std::optional<std::string> ingest_base_url;
  std::size_t queue_capacity = 64;
};

// A small crash-report client speaking the service's envelope protocol over HTTPS. One
// process-wide scope (tags and breadcrumbs); reports are queued and sent by its own thread.
class CrashReportClient {
 public:
  // Absent when the address cannot be parsed. Starts the sending thread.
  static std::shared_ptr<CrashReportClient> create(ClientOptions options);
  ~CrashReportClient();

  const ClientOptions& options() const { return options_; }

  void set_tag(const std::string& name, const std::string& value);
  std::map<std::string, std::string> tags() const;

  // Records a breadcrumb document ("timestamp", "type", "category", "level", "message", "data")
  // after the breadcrumb filter; the scope keeps the newest `max_breadcrumbs`.
  void add_breadcrumb(nlohmann::json breadcrumb);
  std::vector<nlohmann::json> breadcrumbs() const;

  // Completes the event with the scope and the client's context, passes it through the
  // before-send filter and queues it. The event id when queued.
  std::optional<std::string> capture_event(nlohmann::json event);
  std::optional<std::string> capture_message(const std::string& message, const std::string& level);

  // Waits until the queue is empty and nothing is in flight, at most `timeout`.
  bool flush(std::chrono::milliseconds timeout);
  // Flushes, then stops the sending thread.
  void close(std::chrono::milliseconds timeout);

  std::uint64_t sent_count() const { return sent_.load(); }
  std::uint64_t failed_count() const { return failed_.load(); }

  std::string envelope_url() const;

 private:
  CrashReportClient(ClientOptions options, ParsedDsn dsn);
  void run();
  bool send(const std::string& envelope);

  ClientOptions options_;
  ParsedDsn dsn_;
  nlohmann::json contexts_;

  mutable std::mutex scope_mutex_;
  std::map<std::string, std::string> tags_;
  std::deque<nlohmann::json> breadcrumbs_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::string> queue_;
  bool in_flight_ = false;
  bool stopping_ = false;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::thread thread_;
};

// The client that the logging bridge and the consent command talk to; null while inert.
void bind_client(std::shared_ptr<CrashReportClient> client);
std::shared_ptr<CrashReportClient> current_client();

// A random 32-hex-digit event id (version-4 UUID without dashes).
std::string new_event_id();

}  // namespace tolvarek_desktop::telemetry
