// The --source argument of `velquin migrate`:
//   mysql://USER[:PASSWORD]@HOST[:PORT]/DATABASE   (percent-escapes decoded)
//   odbc:DSN
#pragma once

#include <string>
#include <string_view>

#include "base/connection_descriptor.h"
#include "base/status.h"

namespace velquin {

struct SourceUrl {
  bool odbc = false;  // odbc:DSN
  std::string dsn;
  std::string user;
  std::string password;
  bool has_password = false;
  std::string host;
  std::string port = "3306";
  std::string database;
};

Result<SourceUrl> ParseSourceUrl(std::string_view text);

// The source side's descriptor for ConnectSource: "TCP/IP:Port" settings
// for a server, the data source name otherwise.
ConnectionDescriptor SourceDescriptor(const SourceUrl& url);

}  // namespace velquin
