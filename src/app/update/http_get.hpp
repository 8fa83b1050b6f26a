#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "sign_lib/common/result.hpp"

// One HTTP GET through libcurl: "Accept: */*" and no user agent, redirects followed (at most
// 10) to any host but only over HTTPS, proxies from the environment, the server certificate
// checked against the trust store and the host name, no time limit, and a body of at most
// `max_body` bytes.
namespace app::update {

// The manifest is a few hundred bytes; a larger body than this is not read.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;

struct HttpRequest {
  std::string url;
  // PEM file of the trusted certificate authorities; empty means the system's trust store.
  std::string ca_file;
  std::size_t max_body = kMaxBodyBytes;
};

struct HttpError {
  // The final response's head had arrived: reading its body failed.
  bool after_head = false;
  // libcurl's one-line text; for a request failure also the address it failed at. For a body
  // longer than allowed, its length in place of the body.
  std::string text;
};

// Runs with the status code once the head of the final response (after redirects) is in.
using HeadCallback = std::function<void(long status)>;

// The whole body of the final response, whatever its status.
sign_lib::Result<std::string, HttpError> http_get(const HttpRequest& request,
                                                  const HeadCallback& on_head);

}  // namespace app::update
