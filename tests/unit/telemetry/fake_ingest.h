#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvarek_test {

// A crash-report ingest endpoint on 127.0.0.1 that records every envelope it receives.
class FakeIngest {
 public:
  struct Request {
    std::string path;
    std::string auth;
    std::string content_type;
    std::string body;
    // The event item of the envelope (third line).
    nlohmann::json event() const {
      std::istringstream in(body);
      std::string header, item, payload;
      std::getline(in, header);
      std::getline(in, item);
      std::getline(in, payload);
      return nlohmann::json::parse(payload);
    }
  };

  FakeIngest() {
    server_.Post(R"(/api/(\d+)/envelope/)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests_.push_back(
          {req.path, req.get_header_value("X-Sentry-Auth"), req.get_header_value("Content-Type"), req.body});
      cv_.notify_all();
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be ignored and leave the thread running forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeIngest() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits (bounded) for at least `n` requests; returns what arrived.
  std::vector<Request> wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
};

}  // namespace tolvarek_test
