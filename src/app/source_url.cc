#include "app/source_url.h"

#include "base/text.h"

namespace velquin {
namespace {

Result<std::string> Decode(std::string_view s, std::string_view what) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
    if (hi < 0 || lo < 0)
      return Status::InvalidArgument("a bad %-escape in the " + std::string(what));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

Result<SourceUrl> ParseSourceUrl(std::string_view text) {
  SourceUrl url;
  if (text.rfind("odbc:", 0) == 0) {
    url.odbc = true;
    url.dsn = std::string(text.substr(5));
    if (url.dsn.empty()) return Status::InvalidArgument("odbc: needs a data source name");
    return url;
  }
  constexpr std::string_view kScheme = "mysql://";
  if (text.rfind(kScheme, 0) != 0) {
    return Status::InvalidArgument(
        "the source must be mysql://USER[:PASSWORD]@HOST[:PORT]/DATABASE or odbc:DSN");
  }
  std::string_view rest = text.substr(kScheme.size());
  const std::size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return Status::InvalidArgument("the source URL names no user");
  std::string_view credentials = rest.substr(0, at);
  std::string_view location = rest.substr(at + 1);
  const std::size_t colon = credentials.find(':');
  VELQUIN_ASSIGN_OR_RETURN(url.user, Decode(credentials.substr(0, colon), "user"));
  if (colon != std::string_view::npos) {
    VELQUIN_ASSIGN_OR_RETURN(url.password, Decode(credentials.substr(colon + 1), "password"));
    url.has_password = true;
  }
  if (url.user.empty()) return Status::InvalidArgument("the source URL names no user");
  const std::size_t slash = location.find('/');
  if (slash == std::string_view::npos) {
    return Status::InvalidArgument("the source URL names no database");
  }
  VELQUIN_ASSIGN_OR_RETURN(url.database, Decode(location.substr(slash + 1), "database"));
  if (url.database.empty()) return Status::InvalidArgument("the source URL names no database");
  std::string_view host_port = location.substr(0, slash);
  std::size_t port_at = host_port.rfind(':');
  if (host_port.starts_with('[')) {
    // An IPv6 address in brackets: [::1] or [::1]:3307.
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos || close == 1) {
      return Status::InvalidArgument("the source URL's host has an unclosed [");
    }
    if (close + 1 < host_port.size() && host_port[close + 1] != ':') {
      return Status::InvalidArgument("the source URL's host has text after ]");
    }
    port_at = close + 1 < host_port.size() ? close + 1 : std::string_view::npos;
  } else if (port_at != std::string_view::npos && host_port.find(':') != port_at) {
    return Status::InvalidArgument("an IPv6 address in the source URL goes in brackets: [::1]");
  }
  if (port_at != std::string_view::npos) {
    url.port = std::string(host_port.substr(port_at + 1));
    host_port = host_port.substr(0, port_at);
    if (url.port.empty() || url.port.find_first_not_of("0123456789") != std::string::npos ||
        url.port.size() > 5 || std::stoi(url.port) > 65535 || std::stoi(url.port) == 0) {
      return Status::InvalidArgument("the source URL's port is not a number from 1 to 65535");
    }
  }
  if (host_port.starts_with('[')) host_port = host_port.substr(1, host_port.size() - 2);
  url.host = std::string(host_port);
  if (url.host.empty()) return Status::InvalidArgument("the source URL names no host");
  return url;
}

ConnectionDescriptor SourceDescriptor(const SourceUrl& url) {
  ConnectionDescriptor d;
  d.provider_prog_id = "MSDASQL";
  if (url.odbc) {
    d.source_name = url.dsn;
  } else {
    d.provider_display_name = "TCP/IP:Port";
    // An IPv6 address keeps its brackets, so the port stays separable.
    const bool ipv6 = url.host.find(':') != std::string::npos;
    d.source_name = (ipv6 ? "[" + url.host + "]" : url.host) + ":" + url.port;
  }
  d.user_id = url.user;
  d.password = url.password;
  d.catalog = url.database;
  return d;
}

}  // namespace velquin
