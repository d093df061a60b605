/*
 * Requests arrive on httplib's threads and pass through one function, answer, which turns them
 * into a Request, records it, and looks up the reply by "METHOD path". A scripted sequence comes
 * before a handler, and a path with neither gets a 404. The test thread sets up routes and reads
 * requests through the same mutex. The constructor returns only once the server is running, so a
 * test can connect straight away.
 */
#pragma once

// An HTTPS server on 127.0.0.1 with the test certificate that stands in for the online service:
// each test says what a method and path answer (one reply, or a sequence used in turn) and reads
// back every request as it arrived. Clients trust it through SSL_CERT_FILE, set for the server's
// lifetime.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_pki.h"

namespace tolvarek_test {

class LoopbackService {
 public:
  struct Request {
    std::string method;
    std::string path;                                 // without the query
    std::string target;                               // path and query as sent
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string content_type;
    std::map<std::string, std::string> params;      // query or form fields
    std::map<std::string, std::string> files;       // multipart: name -> content
    std::map<std::string, std::string> file_names;  // multipart: name -> filename

    // The name must be given in lower case, as the headers are stored. A missing header and an
    // empty one both give an empty string; has_header tells them apart.
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    // Throws when the body is not valid JSON, which fails the test that asked.
    nlohmann::json json() const { return nlohmann::json::parse(body); }
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    // When set, the body's whole length is announced but the connection ends after this many of
    // its bytes: a transfer cut off on the way.
    std::optional<std::size_t> cut_after;
  };
  using Handler = std::function<Reply(const Request&)>;

  LoopbackService()
      : server_(std::make_unique<httplib::SSLServer>(TestPki::get().server_cert().c_str(),
                                                     TestPki::get().server_key().c_str())) {
    // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(TestPki::get().ok()) << "the openssl command-line tool could not make the test certificates";
    const char* old = std::getenv("SSL_CERT_FILE");
    // Copied at once, because the setenv that follows may invalidate the pointer getenv returned.
    if (old) previous_cert_file_ = old;
    ::setenv("SSL_CERT_FILE", TestPki::get().ca_file().c_str(), 1);
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_->Get(R"(/.*)", handle);
    server_->Post(R"(/.*)", handle);
    server_->Put(R"(/.*)", handle);
    server_->Delete(R"(/.*)", handle);
    server_->Patch(R"(/.*)", handle);
    // Binding before the thread starts means port_ is already known and no longer changes when
    // requests come in. The system picks a free port, so test programs running side by side do not
    // collide.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackService() {
    // Stopping comes first: it makes listen_after_bind return, and without that the join would
    // wait forever.
    server_->stop();
    thread_.join();
    // The variable goes back to its earlier value, or is removed if it was not set before, so
    // later tests do not inherit this certificate.
    if (previous_cert_file_) ::setenv("SSL_CERT_FILE", previous_cert_file_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  // Every request of that method and path gets the handler's reply.
  void on(const std::string& method, const std::string& path, Handler h) {
    std::lock_guard lock(mutex_);
    routes_[method + " " + path] = std::move(h);
    // A sequence left for the same key would win over the new handler in answer, so it is removed.
    sequences_.erase(method + " " + path);
  }
  void reply(const std::string& method, const std::string& path, int status, std::string body = "{}") {
    // The handler owns its copy of the status and body, as it is called long after this function
    // has returned.
    on(method, path, [status, body = std::move(body)](const Request&) { return Reply{status, body}; });
  }
  // The replies in turn; the last one again once they are used up.
  void replies(const std::string& method, const std::string& path, std::vector<Reply> sequence) {
    std::lock_guard lock(mutex_);
    // Drops an earlier handler, so the latest setup for a key is the only one. With an empty
    // sequence the key then answers 404.
    routes_.erase(method + " " + path);
    sequences_[method + " " + path] = std::deque<Reply>(sequence.begin(), sequence.end());
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<Request> requests(const std::string& method, const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  std::size_t count(const std::string& method, const std::string& path) const { return requests(method, path).size(); }
  void clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which a plain char may hold.
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers.emplace(lower, v);
    }
    r.body = req.body;
    r.content_type = req.get_header_value("Content-Type");
    // A parameter sent more than once keeps its last value.
    for (const auto& [k, v] : req.params) r.params[k] = v;
    for (const auto& [k, f] : req.files) {
      // A multipart part without a filename is an ordinary form field and joins the parameters.
      if (f.filename.empty()) {
        r.params[k] = f.content;
      } else {
        r.files[k] = f.content;
        r.file_names[k] = f.filename;
      }
    }
    // The handler or reply is copied out under the lock and used after it is released. A handler
    // can therefore call requests() or on() without deadlock, and a slow one does not hold up
    // other requests.
    Handler h;
    std::optional<Reply> scripted;
    {
      std::lock_guard lock(mutex_);
      // Recorded before any reply goes out, so a client that has its answer can count on the
      // request being in the list.
      requests_.push_back(r);
      const std::string key = r.method + " " + r.path;
      if (auto it = routes_.find(key); it != routes_.end()) h = it->second;
      if (auto it = sequences_.find(key); it != sequences_.end() && !it->second.empty()) {
        scripted = it->second.front();
        // The last reply is never removed. With 503 and then 200 scripted, the first request gets
        // 503, and the second and all later ones get 200.
        if (it->second.size() > 1) it->second.pop_front();
      }
    }
    Reply out{404, "{\"error\":\"not found\"}"};
    if (scripted) out = *scripted;
    else if (h) out = h(r);
    // The wait happens outside the lock and delays this request only.
    if (out.delay.count() > 0) std::this_thread::sleep_for(out.delay);
    res.status = out.status;
    for (const auto& [k, v] : out.headers) res.set_header(k.c_str(), v.c_str());
    if (out.cut_after) {
      // httplib calls the provider after this function has returned, so the lambda shares
      // ownership of the body instead of pointing into a local.
      auto body = std::make_shared<const std::string>(std::move(out.body));
      // A cut beyond the end is held to the body's size, and then the whole body is sent.
      const std::size_t cut = std::min(*out.cut_after, body->size());
      res.set_content_provider(body->size(), out.content_type.c_str(),
                               [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // With a 10-byte body cut after 4, the first call at offset 0
                                 // writes 4 bytes. The next call, at offset 4, returns false, and
                                 // httplib ends the connection with 6 announced bytes unsent.
                                 if (offset >= cut) return false;
                                 return sink.write(body->data() + offset, std::min(length, cut - offset));
                               });
      return;
    }
    res.set_content(out.body, out.content_type.c_str());
  }

  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  // Empty when SSL_CERT_FILE was not set before, which tells the destructor to unset it.
  std::optional<std::string> previous_cert_file_;
  // Guards the routes, the sequences and the recorded requests.
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, std::deque<Reply>> sequences_;
  std::vector<Request> requests_;
};

}  // namespace tolvarek_test
