// The local stand-in web service as a program: the default web service of a build that has no
// maker's service configured, started by scripts/run, and the service of the end-to-end test.
//   orvale-tamrik-web-stand-in [--port N] [--appcast FILE] [--archive FILE]...
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/account/tests/web_service_stand_in.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  ot::standin::Options options{.interactiveLogin = true};
  std::string appcast;
  std::vector<std::string> archives;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--port" && hasValue) options.port = std::atoi(argv[++i]);
    else if (argument == "--appcast" && hasValue) appcast = argv[++i];
    else if (argument == "--archive" && hasValue) archives.emplace_back(argv[++i]);
    else if (argument == "--no-login-page") options.interactiveLogin = false;
    else {
      std::cerr << "usage: " << argv[0] << " [--port N] [--appcast FILE] [--archive FILE]... [--no-login-page]\n";
      return 2;
    }
  }
  try {
    // Stopped by SIGTERM or SIGINT: the default action ends the process.
    ot::standin::WebServiceStandIn service(options);
    if (!appcast.empty()) service.setAppcast(readFile(appcast));
    for (const std::string& archive : archives)
      service.setArchive(std::filesystem::path(archive).filename().string(), readFile(archive));
    std::cout << "Orvale Tamrik stand-in web service on " << service.webBaseURL() << std::endl;
    service.wait();
  } catch (const std::exception& error) {
    std::cerr << "orvale-tamrik-web-stand-in: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
