#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
