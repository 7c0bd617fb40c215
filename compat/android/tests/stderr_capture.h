#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace android_compat_test {

// Sends file descriptor 2 to a temporary file until Finish(), which returns what was written.
class StderrCapture {
 public:
  StderrCapture() {
    char path[] = "/tmp/corvane-stderr-XXXXXX";
    file_fd_ = mkstemp(path);
    unlink(path);
    fflush(stderr);
    saved_fd_ = dup(STDERR_FILENO);
    dup2(file_fd_, STDERR_FILENO);
  }
  ~StderrCapture() { Finish(); }

  std::string Finish() {
    if (saved_fd_ < 0) return text_;
    fflush(stderr);
    dup2(saved_fd_, STDERR_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;
    lseek(file_fd_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_fd_, buf, sizeof(buf))) > 0) text_.append(buf, static_cast<size_t>(n));
    close(file_fd_);
    return text_;
  }

  std::vector<std::string> Lines() {
    std::string text = Finish();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }

 private:
  int file_fd_ = -1;
  int saved_fd_ = -1;
  std::string text_;
};

}  // namespace android_compat_test
