/*
 * Signs files and serves bytes over real HTTPS, so updater code can be tested against genuine
 * signatures and TLS. Both classes run command-line tools in their constructors, keep the results
 * in temporary folders they own, and throw when a tool fails. A test typically signs a file, puts
 * the file and its signature text at paths of the server, and gives the client the public key and
 * the certificate file. Server threads and the test share the path tables under one mutex.
 */
#pragma once
// Test fixtures of the updater: minisign key pairs made by the minisign command, and a loopback
// HTTPS server with a certificate made for the run.
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/testing/temp_folder.h"

namespace bn::update::testing {

namespace fs = std::filesystem;
using bn::files_testing::TempFolder;
using bn::files_testing::listing;

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Keeps spaces and shell characters literal in the commands below; the text itself must hold no
// single quote.
inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A minisign key pair in a folder of its own.
class MinisignKey {
 public:
  MinisignKey() : dir_("minisign-key") {
    // -W makes a key without a password, so neither this command nor a later signing stops to
    // prompt.
    const std::string cmd = "minisign -G -W -f -p " + quoted(pub().string()) + " -s " + quoted(sec().string()) +
                            " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign could not make a key pair");
  }
  fs::path pub() const { return dir_.path() / "key.pub"; }
  fs::path sec() const { return dir_.path() / "key.sec"; }
  // The configuration's form: base64 of the public-key file.
  std::string pubkey_base64() const { return base64_encode(slurp(pub())); }
  // The .minisig text of `file` with this trusted comment; `legacy` makes an "Ed" signature.
  std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const {
    // Each call reuses this one path; the text is read back before returning, so earlier results
    // stay valid.
    const fs::path sig = dir_.path() / "out.minisig";
    const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(sec().string()) +
                            " -x " + quoted(sig.string()) + " -t " + quoted(trusted_comment) + " -m " +
                            quoted(file.string()) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign could not sign");
    return slurp(sig);
  }

 private:
  TempFolder dir_;
};

// Serves whatever the test puts at a path; a path may also redirect.
class LoopbackHttps {
 public:
  LoopbackHttps() : certs_("update-certs") {
    cert_ = certs_.path() / "cert.pem";
    const fs::path key = certs_.path() / "key.pem";
    // The certificate is self-signed, so the same file serves as the client's CA file. Clients
    // reach the server by address, hence the IP entry in subjectAltName. -nodes leaves the key
    // unencrypted for the server to load.
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                            quoted(key.string()) + " -out " + quoted(cert_.string()) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key.c_str());
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so redirects and 404 answers count as hits too.
      ++hits_[req.path];
      // A redirect hides a file put at the same path; once it is erased, the file is served again.
      if (auto r = redirects_.find(req.path); r != redirects_.end()) {
        res.set_redirect(r->second);
        return;
      }
      auto f = files_.find(req.path);
      if (f == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(f->second, "application/octet-stream");
    });
    // Binding before the thread starts fixes the system-chosen port by the time the constructor
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the loopback server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LoopbackHttps() {
    // Stopping makes the listening call return, without which the join would never end.
    server_->stop();
    thread_.join();
  }

  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  // Redirects `path` to `to`; an empty `to` ends the redirect.
  void redirect(const std::string& path, const std::string& to) {
    std::lock_guard lock(mutex_);
    if (to.empty()) {
      redirects_.erase(path);
    } else {
      redirects_[path] = to;
    }
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A path never requested gets a zero entry here, which is why this method is not const.
    return hits_[path];
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  std::string ca_file() const { return cert_.string(); }

 private:
  TempFolder certs_;
  fs::path cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string> files_, redirects_;
  std::map<std::string, int> hits_;
};

}  // namespace bn::update::testing
