#pragma once

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_env.h"

namespace tolvarek_test {

// The SMTP listeners of tests/e2e/fake_smtp.py (aiosmtpd on 127.0.0.1), started once per test
// program and stopped at its end. Each accepted message is read back as Python's email package
// parsed it.
class FakeSmtp {
 public:
  static FakeSmtp& get() {
    static FakeSmtp server;
    return server;
  }
  bool ok() const { return ok_; }
  int port(const std::string& listener) const { return ports_.at(listener); }
  const std::string& ca_file() const { return ca_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // Every message received so far, oldest first.
  std::vector<nlohmann::json> messages() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "messages")) {
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<nlohmann::json> out;
    for (const auto& f : files) out.push_back(nlohmann::json::parse(std::ifstream(f)));
    return out;
  }
  std::size_t count() const { return messages().size(); }
  // The messages received after the first `before`, waiting for the files to appear (a generous
  // bound: the machine may be loaded).
  std::vector<nlohmann::json> since(std::size_t before, std::size_t expected = 1) const {
    for (int i = 0; i < 1500; ++i) {
      auto all = messages();
      if (all.size() >= before + expected) return {all.begin() + static_cast<long>(before), all.end()};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto all = messages();
    return {all.begin() + static_cast<long>(std::min(before, all.size())), all.end()};
  }

  // The server stops its listeners when asked; one that does not end within a few seconds (a
  // listener stuck on a connection left half-open) is killed, so the test program always ends.
  ~FakeSmtp() {
    if (pid_ > 0) {
      if (in_ >= 0) ::close(in_);
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 250; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  FakeSmtp() : dir_(sandbox_root() / "fake-smtp") {
    std::filesystem::create_directories(dir_);
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    const std::string script = std::string(TOLVAREK_TEST_SOURCE_DIR) + "/tests/e2e/fake_smtp.py";
    const std::string dir = dir_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      std::freopen("/dev/null", "w", stderr);
      // The full path as argv[0] too: Python finds its library from argv[0], and a bare "python3"
      // would be looked up on PATH, where another Python may come first (a pyenv one).
      const char* python = "/usr/bin/python3";
      ::execl(python, python, script.c_str(), "--dir", dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    FILE* out = ::fdopen(from_child[0], "r");
    if (out == nullptr) return;
    char line[4096];
    if (std::fgets(line, sizeof line, out) == nullptr) return;
    const auto info = nlohmann::json::parse(line, nullptr, false);
    if (info.is_discarded()) return;
    ca_ = info.at("ca").get<std::string>();
    user_ = info.at("user").get<std::string>();
    password_ = info.at("password").get<std::string>();
    for (const auto& [name, port] : info.at("ports").items()) ports_[name] = port.get<int>();
    ok_ = true;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int in_ = -1;
  bool ok_ = false;
  std::string ca_, user_, password_;
  std::map<std::string, int> ports_;
};

}  // namespace tolvarek_test
