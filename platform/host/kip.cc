// The kernel info page: built before main at the address that the
// program's start-up data asks for, or elsewhere where that address is
// taken (AddressSanitizer's shadow covers it on x86_64).
#include "kip.h"

#include <cstring>
#include <string>

#include "host_os.h"
#include "machine_settings.h"

// The program's platform start-up data: where the page is to be mapped.
extern "C" {
__attribute__((section(".platform_aux"), used))
const uint64_t platform_kip_address = 0xB0000000;
}

namespace {
// Layout: a magic word at 0x00, the version string's offset in units of
// kip_version_offset_unit at 0x10, the version string at 0x20, then the
// feature strings and an empty string.
constexpr unsigned version_offset = 0x20;
static_assert(version_offset % kip_version_offset_unit == 0);
}  // namespace

kernel_info_page *build_kip(const machine_settings &s, const char **error) {
  size_t need = version_offset + s.version.size() + 1 + 1;
  for (const std::string &f : s.features) need += f.size() + 1;
  if (need > kip_size) {
    *error = "HOST_MACHINE: bad settings 'version' and 'features': "
             "they do not fit the kernel info page";
    return nullptr;
  }
  void *want = reinterpret_cast<void *>(platform_kip_address);
  auto *page = static_cast<kernel_info_page *>(os_map(want, kip_size, -1, false));
  if (!page) {
    *error = "host platform: cannot map the kernel info page";
    return nullptr;
  }
  unsigned char *b = page->bytes;
  std::memcpy(b, "HKIP", 4);
  b[kip_version_offset_byte] = version_offset / kip_version_offset_unit;
  size_t at = version_offset;
  std::memcpy(b + at, s.version.c_str(), s.version.size() + 1);
  at += s.version.size() + 1;
  for (const std::string &f : s.features) {
    std::memcpy(b + at, f.c_str(), f.size() + 1);
    at += f.size() + 1;
  }
  b[at] = 0;
  return page;
}
