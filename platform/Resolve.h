// Host name to dotted IPv4 address. Tests replace the resolver so that none asks a DNS server.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Returns true and the dotted form in *dotted. A dotted address is returned as it is,
// without asking the resolver.
bool ResolveIPv4(const std::string& host, std::string* dotted);

// Replaces the resolver (nullptr restores the system's getaddrinfo). Process-wide.
using Resolver = std::function<bool(const std::string& host, std::string* dotted)>;
void SetResolver(Resolver resolver);

}  // namespace platform
