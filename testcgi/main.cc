// testcgi: answers like a CGI script with a fixed page. It reads no input, no environment and no
// arguments, and links nothing of the server.
#include <cstdio>

int main() {
  static const char kReply[] =
      "Content-Type: text/html\n\n"
      "this is the test cgi.....<br>\n<br>\n"
      "The Vellod Project<br>\n"
      "Vellod Web Suite (Vellod HTTP Server and Remote Administration Suite)<br>\n"
      "Copyright (c) 2001 The Vellod Project<br>\n"
      "All rights reserved.<br>\n";
  std::fwrite(kReply, 1, sizeof kReply - 1, stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
