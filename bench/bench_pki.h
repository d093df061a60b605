#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

// A throw-away certificate authority and a server certificate for 127.0.0.1 in `dir` (ca.pem,
// srv.pem, srv.key), trusted by the process through SSL_CERT_FILE: the loopback TLS servers the
// benchmarks talk to.
inline void make_loopback_pki(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  std::ofstream(dir / "ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  const std::string cmds[] = {
      "openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d + "/ca.pem -days 2 -subj /CN=BenchCA" +
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign",
      "openssl req" + ec + "-keyout " + d + "/srv.key -out " + d + "/srv.csr -subj /CN=127.0.0.1",
      "openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " + d +
          "/srv.pem -days 2 -extfile " + d + "/ext",
  };
  for (const auto& c : cmds)
    if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) std::abort();
  ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
}

// A TLS server on 127.0.0.1 with the server certificate of `pki_dir`, run in a child process so that
// its request buffers and threads count neither in the memory nor in the threads of the benchmark.
// `routes` installs the handlers; the bound port it is given is set before the first request. Make
// it before the benchmark starts any thread (it forks).
class ForkedTlsServer {
 public:
  using Routes = std::function<void(httplib::SSLServer& server, const int& bound_port)>;

  ForkedTlsServer(const std::filesystem::path& pki_dir, const Routes& routes) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      httplib::SSLServer server((pki_dir / "srv.pem").c_str(), (pki_dir / "srv.key").c_str());
      int bound = 0;
      routes(server, bound);
      bound = server.bind_to_any_port("127.0.0.1");
      if (::write(ready[1], &bound, sizeof bound) != sizeof bound) std::_Exit(1);
      server.listen_after_bind();
      std::_Exit(0);
    }
    ::close(ready[1]);
    if (::read(ready[0], &port_, sizeof port_) != sizeof port_) std::abort();
    ::close(ready[0]);
  }
  ~ForkedTlsServer() {
    ::kill(child_, SIGTERM);
    ::waitpid(child_, nullptr, 0);
  }
  ForkedTlsServer(const ForkedTlsServer&) = delete;
  ForkedTlsServer& operator=(const ForkedTlsServer&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t child_ = -1;
  int port_ = 0;
};
