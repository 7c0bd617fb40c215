// corvane_uecap_gen: writes a UE-capability file made from the schema, for the demo and by hand.
#include <android-base/parseint.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "corvane_platform/vipc/services/uecap_file/testing/uecap_gen.h"

namespace {

constexpr const char* kUsage =
    "Usage: corvane_uecap_gen [--version N] [--category N] [--groups GROUPS] [--describe] OUT\n"
    "\n"
    "Writes a serialized CarrierCapa to OUT. Without --groups it holds a phone's worth of\n"
    "EN-DC and SA band combination groups (LTE, NR sub-6 and mmWave). GROUPS lists groups\n"
    "separated by ',', the combinations of a group by '/', bands by '+': LTE as B3, NR as n78,\n"
    "e.g. \"B1+n78/B1+B3+n78,n78\". The first combination of a group is the one filters see.\n"
    "--describe prints the header fields and the groups.\n";

}  // namespace

int main(int argc, char** argv) {
  // Starts from RealisticPlan; each option overrides only its own field, and --groups replaces
  // every group.
  corvane::uecap_gen::CapaPlan plan = corvane::uecap_gen::RealisticPlan();
  std::string out;
  bool describe = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A value option given as the last argument takes no value and falls through to the branches
    // below, where it is reported as unexpected (exit 2).
    if ((arg == "--version" || arg == "--category" || arg == "--groups") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--groups") {
        std::string error;
        auto groups = corvane::uecap_gen::ParseGroups(value, &error);
        if (!groups) {
          fprintf(stderr, "corvane_uecap_gen: --groups: %s\n", error.c_str());
          return 2;
        }
        plan.groups = std::move(*groups);
      } else {
        long long n = 0;
        if (!android::base::ParseInt(value, &n)) {
          fprintf(stderr, "corvane_uecap_gen: %s: not a number: %s\n", arg.c_str(), value.c_str());
          return 2;
        }
        if (arg == "--version") {
          // Cast without a range check, so --version -1 stores 4294967295.
          plan.version = static_cast<uint32_t>(n);
        } else {
          plan.carrier_category_id = static_cast<int32_t>(n);
        }
      }
    } else if (arg == "--describe") {
      describe = true;
    } else if (arg == "-h" || arg == "--help") {
      fputs(kUsage, stdout);
      return 0;
    } else if (out.empty() && !arg.starts_with("-")) {
      out = arg;
    } else {
      fprintf(stderr, "corvane_uecap_gen: unexpected argument: %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (out.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  const std::string bytes = corvane::uecap_gen::SerializeCarrierCapa(plan);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // Checked after close, so failures opening, writing or flushing the file all give exit code 1.
  if (!file) {
    fprintf(stderr, "corvane_uecap_gen: cannot write %s\n", out.c_str());
    return 1;
  }
  printf("wrote %zu bytes to %s\n", bytes.size(), out.c_str());
  // Printed only after a successful write, from a CarrierCapa built again from the same plan.
  if (describe) {
    for (const std::string& line :
         corvane::uecap_gen::Describe(corvane::uecap_gen::BuildCarrierCapa(plan))) {
      printf("%s\n", line.c_str());
    }
  }
  return 0;
}
