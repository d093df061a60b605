/*
 * Makes the certificates for TLS tests on the loopback address by running the openssl command
 * line. The first get() does all the work in the constructor, and later calls share its files. The
 * paths are handed out even when a command failed, so a test has to check ok() before it uses
 * them.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_env.h"

namespace tolvarek_test {

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made once per
// test program. A second, unrelated authority stands for "some other CA".
class TestPki {
 public:
  static const TestPki& get() {
    static TestPki pki;
    return pki;
  }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  std::string other_ca_file() const { return (dir_ / "other-ca.pem").string(); }
  std::string server_cert() const { return (dir_ / "server.pem").string(); }
  std::string server_key() const { return (dir_ / "server.key").string(); }
  bool ok() const { return ok_; }

 private:
  TestPki() : dir_(sandbox_root() / "test-pki") {
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // openssl reads it.
    std::ofstream(dir_ / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                          "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string ca_ext =
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign";
    // Order matters: the last command signs the request of the third with the key of the first.
    // Nothing is signed by the other authority, so a client trusting only that one must refuse the
    // server.
    std::vector<std::string> commands = {
        "openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d + "/ca.pem -days 3 -subj /CN=TolvarekTestCA" +
            ca_ext,
        "openssl req -x509" + ec + "-keyout " + d + "/other-ca.key -out " + d +
            "/other-ca.pem -days 3 -subj /CN=OtherTestCA" + ca_ext,
        "openssl req" + ec + "-keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=127.0.0.1",
        "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/server.pem -days 3 -extfile " + d + "/server.ext",
    };
    ok_ = true;
    // After the first failure the remaining commands are skipped and ok_ stays false.
    for (const auto& c : commands) ok_ = ok_ && std::system((c + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace tolvarek_test
