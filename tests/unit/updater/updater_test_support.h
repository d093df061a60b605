#pragma once

// Test fixtures for the updater: a minisign release key made with the project's crypto, a test
// certificate authority and server certificate made by the openssl command-line tool, and an
// HTTPS server on 127.0.0.1 serving what each test puts in it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/blake2b.h"
#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "support/test_pki.h"
#include "test_env.h"

namespace tolvarek_test::updater {

inline std::vector<unsigned char> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

inline std::string b64(const std::vector<unsigned char>& bytes) {
  return tolvarek_desktop::crypto::base64_encode(bytes);
}
inline std::string b64(const std::string& text) { return b64(bytes_of(text)); }

// A minisign key pair as the minisign tool would write it, made from an Ed25519 key of the crypto API.
class ReleaseKey {
 public:
  ReleaseKey()
      : pair_(tolvarek_desktop::crypto::Ed25519KeyPair::generate()),
        key_id_(tolvarek_desktop::crypto::random_array<8>()) {}

  const std::array<unsigned char, 8>& key_id() const { return key_id_; }

  // The key file's text.
  std::string public_key_file() const {
    std::vector<unsigned char> raw = {'E', 'd'};
    raw.insert(raw.end(), key_id_.begin(), key_id_.end());
    raw.insert(raw.end(), pair_.public_key().begin(), pair_.public_key().end());
    return "untrusted comment: minisign public key\n" + b64(raw) + "\n";
  }
  // How the application stores its built-in key: Base64 of the key file.
  std::string public_key_setting() const { return b64(public_key_file()); }

  struct SignOptions {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1766000000\tfile:release";
    // Faults to inject.
    bool corrupt_signature = false;
    bool corrupt_global_signature = false;
    std::string trusted_comment_shown;  // when set: the comment written differs from the one signed
    const std::array<unsigned char, 8>* key_id_written = nullptr;
  };

  // The signature file's text.
  std::string sign(const std::vector<unsigned char>& message, const SignOptions& o) const {
    using namespace tolvarek_desktop::crypto;
    Ed25519Signature sig =
        o.prehashed ? pair_.sign(blake2b512(message)) : pair_.sign(std::span<const unsigned char>(message));
    if (o.corrupt_signature) sig[5] ^= 0x01;
    std::vector<unsigned char> global_message(sig.begin(), sig.end());
    global_message.insert(global_message.end(), o.trusted_comment.begin(), o.trusted_comment.end());
    Ed25519Signature global = pair_.sign(global_message);
    if (o.corrupt_global_signature) global[0] ^= 0x80;
    std::vector<unsigned char> line = {'E', static_cast<unsigned char>(o.prehashed ? 'D' : 'd')};
    const auto& id = o.key_id_written ? *o.key_id_written : key_id_;
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    std::string shown = o.trusted_comment_shown.empty() ? o.trusted_comment : o.trusted_comment_shown;
    return "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + shown +
           "\n" + b64(std::vector<unsigned char>(global.begin(), global.end())) + "\n";
  }
  std::string sign(const std::vector<unsigned char>& message) const { return sign(message, SignOptions{}); }
  std::string sign(const std::string& message) const { return sign(bytes_of(message)); }

 private:
  tolvarek_desktop::crypto::Ed25519KeyPair pair_;
  std::array<unsigned char, 8> key_id_;
};

using TestPki = tolvarek_test::TestPki;

// An HTTPS server on 127.0.0.1 with the test certificate. Routes are plain GET handlers.
class LoopbackHttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackHttpsServer()
      : server_(std::make_unique<httplib::SSLServer>(TestPki::get().server_cert().c_str(),
                                                     TestPki::get().server_key().c_str())) {
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mutex_);
        hits_[req.path]++;
        auto it = routes_.find(req.path);
        if (it != routes_.end()) h = it->second;
      }
      if (h) {
        h(req, res);
      } else {
        res.status = 404;
      }
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackHttpsServer() {
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  void route(const std::string& path, Handler h) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(h);
  }
  void serve(const std::string& path, std::string body, std::string type = "application/octet-stream") {
    route(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type.c_str());
    });
  }
  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace tolvarek_test::updater
