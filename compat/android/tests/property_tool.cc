// Test helper: reads or sets one property in another process.
//   property_tool get NAME        prints the value; exit 0 when set, 2 when not
//   property_tool set NAME VALUE  exit 0 when the store took it, 1 when refused

#include <stdio.h>
#include <string.h>

#include "android-base/properties.h"
#include "sys/system_properties.h"

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "get") == 0) {
    if (__system_property_find(argv[2]) == nullptr) return 2;
    fputs(android::base::GetProperty(argv[2], "").c_str(), stdout);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "set") == 0) {
    return android::base::SetProperty(argv[2], argv[3]) ? 0 : 1;
  }
  fprintf(stderr, "usage: %s get NAME | set NAME VALUE\n", argv[0]);
  return 64;
}
