/*
 * Turns a host name into a dotted IPv4 address: dotted input passes straight through, other names
 * go to the installed resolver or else to getaddrinfo. The resolver is process-wide and guarded by
 * a mutex.
 */
#include "platform/Resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <mutex>

namespace platform {
namespace {

std::mutex& ResolverMutex() {
  static std::mutex m;
  return m;
}

Resolver& CurrentResolver() {
  static Resolver r;
  return r;
}

bool SystemResolve(const std::string& host, std::string* dotted) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
  char text[INET_ADDRSTRLEN] = {};
  // The AF_INET hint limits results to IPv4, which makes this cast valid. Only the first address
  // is used.
  const auto* sin = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  bool ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(result);
  if (ok) *dotted = text;
  return ok;
}

}  // namespace

bool ResolveIPv4(const std::string& host, std::string* dotted) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) == 1) {
    *dotted = host;
    return true;
  }
  if (host.empty()) return false;
  Resolver resolver;
  {
    std::lock_guard<std::mutex> lock(ResolverMutex());
    // Copied so that a slow lookup runs without the lock and SetResolver need not wait for it.
    resolver = CurrentResolver();
  }
  return resolver ? resolver(host, dotted) : SystemResolve(host, dotted);
}

void SetResolver(Resolver resolver) {
  std::lock_guard<std::mutex> lock(ResolverMutex());
  CurrentResolver() = std::move(resolver);
}

}  // namespace platform
