// The --source argument of velquin migrate.
#include "app/source_url.h"

#include <gtest/gtest.h>

namespace velquin {
namespace {

TEST(SourceUrlTest, ServerForms) {
  struct Case {
    const char* text;
    const char* user;
    const char* password;
    bool has_password;
    const char* host;
    const char* port;
    const char* database;
  } cases[] = {
      {"mysql://bob@db.local/shop", "bob", "", false, "db.local", "3306", "shop"},
      {"mysql://bob:s3cret@127.0.0.1:33306/shop", "bob", "s3cret", true, "127.0.0.1", "33306",
       "shop"},
      // Escapes: "@" and ":" inside the password, a space in the database name.
      {"mysql://bob:p%40ss%3Aword@h:1/my%20db", "bob", "p@ss:word", true, "h", "1", "my db"},
      // The last "@" separates the credentials.
      {"mysql://bob:a@b@host/d", "bob", "a@b", true, "host", "3306", "d"},
      // IPv6 addresses in brackets, with and without a port.
      {"mysql://bob@[::1]:3307/d", "bob", "", false, "::1", "3307", "d"},
      {"mysql://bob@[fe80::2]/d", "bob", "", false, "fe80::2", "3306", "d"},
  };
  for (const auto& c : cases) {
    auto url = ParseSourceUrl(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.status().message();
    EXPECT_FALSE(url->odbc);
    EXPECT_EQ(url->user, c.user) << c.text;
    EXPECT_EQ(url->password, c.password) << c.text;
    EXPECT_EQ(url->has_password, c.has_password) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->database, c.database) << c.text;
  }
}

TEST(SourceUrlTest, DataSourceName) {
  auto url = ParseSourceUrl("odbc:Shop DSN");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(url->odbc);
  EXPECT_EQ(url->dsn, "Shop DSN");
  ConnectionDescriptor d = SourceDescriptor(*url);
  EXPECT_EQ(d.source_name, "Shop DSN");
  EXPECT_EQ(d.provider_display_name, "");
}

TEST(SourceUrlTest, ServerDescriptorUsesTcpIpSettings) {
  auto url = ParseSourceUrl("mysql://u:p@h:3307/db");
  ASSERT_TRUE(url.ok());
  ConnectionDescriptor d = SourceDescriptor(*url);
  EXPECT_EQ(d.provider_display_name, "TCP/IP:Port");
  EXPECT_EQ(d.source_name, "h:3307");
  EXPECT_EQ(d.user_id, "u");
  EXPECT_EQ(d.password, "p");
  EXPECT_EQ(d.catalog, "db");
}

TEST(SourceUrlTest, Ipv6ServerKeepsItsBracketsInTheDescriptor) {
  auto url = ParseSourceUrl("mysql://u@[::1]:3307/db");
  ASSERT_TRUE(url.ok()) << url.status().message();
  EXPECT_EQ(SourceDescriptor(*url).source_name, "[::1]:3307");
}

TEST(SourceUrlTest, BadInputIsRefusedWithAReason) {
  for (const char* bad :
       {"", "postgres://u@h/db", "mysql://h/db", "mysql://@h/db", "mysql://u@h", "mysql://u@h/",
        "mysql://u@h:0/db", "mysql://u@h:99999/db", "mysql://u@h:x/db", "mysql://u@:1/db",
        "mysql://u:%zz@h/db", "odbc:", "mysql://u@::1:3307/db", "mysql://u@[::1/db",
        "mysql://u@[]:1/db", "mysql://u@[::1]x/db", "mysql://u@[::1]:/db"}) {
    auto url = ParseSourceUrl(bad);
    ASSERT_FALSE(url.ok()) << bad;
    EXPECT_FALSE(url.status().message().empty()) << bad;
  }
}

}  // namespace
}  // namespace velquin
