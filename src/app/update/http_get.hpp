#pragma once

#include <functional>
#include <string>

#include "sign_lib/common/result.hpp"

// One HTTP GET through libcurl with its stock behaviour: "Accept: */*" and no user agent,
// redirects followed (at most 10), proxies from the environment, the server certificate checked
// against the trust store and the host name, and no time limit.
namespace app::update {

struct HttpRequest {
  std::string url;
  // PEM file of the trusted certificate authorities; empty means the system's trust store.
  std::string ca_file;
};

struct HttpError {
  // The final response's head had arrived: reading its body failed.
  bool after_head = false;
  // libcurl's one-line text; for a request failure also the address it failed at.
  std::string text;
};

// Runs with the status code once the head of the final response (after redirects) is in.
using HeadCallback = std::function<void(long status)>;

// The whole body of the final response, whatever its status.
sign_lib::Result<std::string, HttpError> http_get(const HttpRequest& request,
                                                  const HeadCallback& on_head);

}  // namespace app::update
