#pragma once
// A real HTTP or HTTPS server on 127.0.0.1 for the update tests: a small python3
// program started by the test, serving canned answers per path, logging every
// request, and stopping by itself after its lifetime.
#include <QProcess>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"

namespace pixmerel::testing {

struct CannedResponse {
  CannedResponse(int status_, std::string body_, std::string content_type_ = "application/json",
                 double delay_seconds_ = 0, std::string redirect_to_ = {})
      : status(status_),
        body(std::move(body_)),
        content_type(std::move(content_type_)),
        delay_seconds(delay_seconds_),
        redirect_to(std::move(redirect_to_)) {}
  int status;
  std::string body;
  std::string content_type;
  double delay_seconds;     // before the answer is sent
  std::string redirect_to;  // a Location header when not empty
};

class LocalHttpServer {
 public:
  // `tls`: a self-signed certificate for 127.0.0.1 is made with the openssl CLI.
  LocalHttpServer(const std::filesystem::path& work_dir, bool tls = false, int lifetime_seconds = 60);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Must be called before start(); `path` may carry a query ("/a?b=c").
  void route(const std::string& path, CannedResponse response);
  // Starts the server; false when it could not be started.
  bool start();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://..."
  std::string base_url() const;
  std::string url(const std::string& path) const { return base_url() + path; }
  // Request lines seen so far ("GET /path?query").
  std::vector<std::string> requests() const;
  const std::filesystem::path& certificate() const { return cert_; }

 private:
  std::filesystem::path dir_;
  bool tls_;
  int lifetime_;
  Json routes_ = Json::object();
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
  std::filesystem::path cert_;
};

}  // namespace pixmerel::testing
