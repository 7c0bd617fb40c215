#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "android-base/unique_fd.h"

namespace android_compat_test {

// Sends file descriptor 2 to a temporary file until Finish(), which returns what was written.
class StderrCapture {
 public:
  StderrCapture() {
    char path[] = "/tmp/corvane-stderr-XXXXXX";
    file_fd_.reset(mkstemp(path));
    unlink(path);
    fflush(stderr);
    saved_fd_.reset(dup(STDERR_FILENO));
    dup2(file_fd_.get(), STDERR_FILENO);
  }
  ~StderrCapture() { Finish(); }

  std::string Finish() {
    if (!saved_fd_.ok()) return text_;
    fflush(stderr);
    dup2(saved_fd_.get(), STDERR_FILENO);
    saved_fd_.reset();
    lseek(file_fd_.get(), 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_fd_.get(), buf, sizeof(buf))) > 0)
      text_.append(buf, static_cast<size_t>(n));
    file_fd_.reset();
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
  android::base::unique_fd file_fd_;
  android::base::unique_fd saved_fd_;
  std::string text_;
};

}  // namespace android_compat_test
