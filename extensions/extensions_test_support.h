#pragma once

// A running server with the sample libraries of the installation and the tests' own module
// libraries (build/test_modules) mapped as:
//   /test/<library>.so   ISAPI extensions from %QORDIR%/modules/test
//   /svc/...             the test service module
//   /throwsvc/...        a service module whose entry point throws
//   /nosvc/...           a service library without ExecSvc
//   /noservlet/...       a servlet library without ExecServlet

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {

inline constexpr char kMainConfig[] = "/config/qorhttp.cfg";

inline std::string TestModule(const std::string& kind, const std::string& name) {
  return BuildDir() + "/test_modules/" + kind + "/" + name + ".so";
}

inline std::string Get(const std::string& target, const std::string& more = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + more + "\r\n";
}

class ExtensionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(install_.Path("/modules/test"));
    for (const char* name : {"test_isapi", "test_throw"}) {
      fs::copy_file(TestModule("isapi", name), install_.Path("/modules/test/") + name + ".so");
    }
    std::string config = install_.ReadFile(kMainConfig);
    config += "\nmodule test\nexec isapi\ndirpath %QORDIR%/modules/test\n/module\n";
    config += "module svc\nexec " + TestModule("cgi_bin", "test_service") + "\n/module\n";
    config += "module throwsvc\nexec " + TestModule("cgi_bin", "test_throw") + "\n/module\n";
    config += "module nosvc\nexec " + TestModule("cgi_bin", "test_missing") + "\n/module\n";
    config += "module noservlet\nexec " + TestModule("servext", "test_missing") + "\n/module\n";
    install_.WriteFile(kMainConfig, config);
  }

  HttpReply Fetch(const std::string& target, const std::string& more = "") {
    return Exchange(server_.port(), Get(target, more));
  }

  TestInstallation install_;
  TestServer server_{install_};
};

}  // namespace vellod
