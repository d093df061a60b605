// The HTTP client against a real HTTPS server on 127.0.0.1: what a request accepts of an answer's
// body, whatever the server announces.
#include "services/auth_http/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/test_pki.h"
#include "test_env.h"

namespace {

using tolvarek_desktop::services::HttpClient;
using tolvarek_desktop::services::HttpRequest;
using tolvarek_desktop::services::HttpResponse;

// Peak virtual size of this process in KiB ("VmPeak" of /proc/self/status).
long peak_virtual_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmPeak:", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
  return -1;
}

constexpr std::size_t kLargeBytes = std::size_t{128} << 20;
char pattern_byte(std::size_t offset) { return static_cast<char>((offset * 131) ^ (offset >> 12)); }

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Answers GET /<path> with bodies whose length is announced (or not) apart from what is sent.
class BodyServer {
 public:
  BodyServer()
      : server_(tolvarek_test::TestPki::get().server_cert().c_str(),
                tolvarek_test::TestPki::get().server_key().c_str()) {
    EXPECT_TRUE(tolvarek_test::TestPki::get().ok());
    if (const char* old = std::getenv("SSL_CERT_FILE")) previous_ = old;
    ::setenv("SSL_CERT_FILE", tolvarek_test::TestPki::get().ca_file().c_str(), 1);
    // Announces 3 GiB and sends 1 MiB of it, then ends the connection.
    server_.Get("/announced-huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(std::size_t{3} << 30, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= (std::size_t{1} << 20)) return false;
                                 const std::string chunk(64 * 1024, 'h');
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
    // 2 MiB, announced.
    server_.Get("/two-mib", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(std::size_t{2} << 20, 'a'), "application/octet-stream");
    });
    // 2 MiB in chunks, no length announced.
    server_.Get("/two-mib-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= (std::size_t{2} << 20)) {
          sink.done();
          return true;
        }
        const std::string chunk(64 * 1024, 'c');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // 128 MiB of a known pattern, announced.
    server_.Get("/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kLargeBytes, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::string chunk(std::min<std::size_t>(length, 256 * 1024), '\0');
                                 for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = pattern_byte(offset + i);
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BodyServer() {
    server_.stop();
    thread_.join();
    if (previous_) ::setenv("SSL_CERT_FILE", previous_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::optional<std::string> previous_;
};

TEST(HttpClient, ARequestReceivesNoMoreBodyThanItAccepts) {
  BodyServer server;
  const HttpClient client;
  const std::size_t mib = std::size_t{1} << 20;
  const struct {
    const char* path;
    std::size_t max_bytes;
    std::optional<std::size_t> received;  // absent: refused
  } cases[] = {
      {"/two-mib", 2 * mib, 2 * mib},
      {"/two-mib", 2 * mib - 1, std::nullopt},
      {"/two-mib-chunked", 2 * mib, 2 * mib},
      {"/two-mib-chunked", mib, std::nullopt},
      {"/announced-huge", HttpRequest{}.max_response_bytes, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " accepting " + std::to_string(c.max_bytes));
    HttpRequest request = HttpRequest::get(server.url(c.path));
    request.max_response_bytes = c.max_bytes;
    const auto outcome = client.perform(request);
    if (c.received) {
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << std::get<std::string>(outcome);
      const auto& response = std::get<HttpResponse>(outcome);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body.size(), *c.received);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
      EXPECT_EQ(std::get<std::string>(outcome),
                "response body larger than the " + std::to_string(c.max_bytes) + " bytes this request accepts");
    }
  }
}

// A server announcing gigabytes gets no buffer of that size: the announcement is refused at once.
TEST(HttpClient, AnAnnouncedLengthReservesNoMoreThanTheRequestAccepts) {
  BodyServer server;
  const HttpClient client;
  const long before = peak_virtual_kib();
  ASSERT_GT(before, 0);
  const auto outcome = client.perform(HttpRequest::get(server.url("/announced-huge")));
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_LT(peak_virtual_kib() - before, 1L << 20) << "KiB more at the peak";
}

// An answer written to a file holds every byte, whether its length was announced or not, and
// the request's bound still holds; an answer refused or cut off leaves no file, not even the
// earlier one of that name.
TEST(HttpClient, AnAnswerWrittenToAFileHoldsItsBytesAndAFailedOneLeavesNone) {
  BodyServer server;
  const HttpClient client;
  tolvarek_test::TempDir dir;
  const std::filesystem::path file = dir.path() / "answer.bin";
  const std::size_t mib = std::size_t{1} << 20;
  const struct {
    const char* path;
    std::size_t max_bytes;
    std::optional<std::string> written;  // absent: refused
    std::string failure;
  } cases[] = {
      {"/two-mib", 2 * mib, std::string(2 * mib, 'a'), ""},
      {"/two-mib-chunked", 2 * mib, std::string(2 * mib, 'c'), ""},
      {"/two-mib", 2 * mib - 1, std::nullopt, "response body larger than the 2097151 bytes this request accepts"},
      {"/two-mib-chunked", mib, std::nullopt, "response body larger than the 1048576 bytes this request accepts"},
      // 3 GiB announced, the connection ends after 1 MiB.
      {"/announced-huge", std::size_t{4} << 30, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " accepting " + std::to_string(c.max_bytes));
    { std::ofstream(file, std::ios::binary) << "an earlier answer"; }
    HttpRequest request = HttpRequest::get(server.url(c.path));
    request.max_response_bytes = c.max_bytes;
    request.response_file = file.string();
    const auto outcome = client.perform(request);
    if (c.written) {
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << std::get<std::string>(outcome);
      const auto& response = std::get<HttpResponse>(outcome);
      EXPECT_EQ(response.status, 200);
      EXPECT_TRUE(response.body.empty());
      EXPECT_TRUE(slurp(file) == *c.written) << std::filesystem::file_size(file) << " bytes in the file";
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
      if (!c.failure.empty()) {
        EXPECT_EQ(std::get<std::string>(outcome), c.failure);
      }
      EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
  HttpRequest nowhere = HttpRequest::get(server.url("/two-mib"));
  nowhere.response_file = (dir.path() / "missing" / "answer.bin").string();
  const auto outcome = client.perform(nowhere);
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome), "write response file: No such file or directory");
}

// A download far larger than the transfer's buffers goes to its file without passing through a
// buffer of its size.
TEST(HttpClient, AnAnswerWrittenToAFileIsNeverHeldInMemory) {
  BodyServer server;
  const HttpClient client;
  tolvarek_test::TempDir dir;
  const std::filesystem::path file = dir.path() / "large.bin";
  HttpRequest request = HttpRequest::get(server.url("/large"));
  request.max_response_bytes = kLargeBytes;
  request.response_file = file.string();
  // The peak starts again from what the process holds now.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long base = status_kib("VmRSS");
  const auto outcome = client.perform(request);
  [[maybe_unused]] const long grown = status_kib("VmHWM") - base;
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome)) << std::get<std::string>(outcome);
  ASSERT_GT(base, 0);
#ifndef __SANITIZE_ADDRESS__
  // Under AddressSanitizer freed buffers stay resident in its quarantine (256 MB by default), so
  // the peak says nothing there; the plain build measures it.
  EXPECT_LT(grown, 32L << 10) << "peak memory grew by " << grown / 1024 << " MB for a " << (kLargeBytes >> 20)
                              << " MB answer";
#endif
  ASSERT_EQ(std::filesystem::file_size(file), kLargeBytes);
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chunk(std::size_t{1} << 20);
  std::size_t offset = 0, wrong = 0;
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i)
      if (chunk[static_cast<std::size_t>(i)] != pattern_byte(offset + static_cast<std::size_t>(i))) ++wrong;
    offset += static_cast<std::size_t>(in.gcount());
  }
  EXPECT_EQ(offset, kLargeBytes);
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
