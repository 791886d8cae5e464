// Identity of the SpiderMonkey library in this process, for the self-hosted code
// cache: a cache made at build time is only used by the very library binary that made
// it (a library upgraded after the build gets a different identity, and then the
// self-hosted code is parsed as usual).
#pragma once

#include <elf.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <js/BuildId.h>

// The GNU build-id note of the loaded libmozjs, in hex; empty when it has none.
inline std::string MozjsLibraryIdentity() {
  std::string id;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libmozjs-")) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_NOTE) continue;
          const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
          const char* end = p + ph.p_memsz;
          while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
            const char* name = p + sizeof(ElfW(Nhdr));
            const char* desc = name + ((note->n_namesz + 3) & ~3u);
            if (desc + note->n_descsz > end) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
              auto* out = static_cast<std::string*>(data);
              char hex[3];
              for (unsigned k = 0; k < note->n_descsz; ++k) {
                std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(desc[k]));
                *out += hex;
              }
              return 1;
            }
            p = desc + ((note->n_descsz + 3) & ~3u);
          }
        }
        return 1;
      },
      &id);
  return id;
}

// The build id SpiderMonkey stamps on (and checks in) encoded self-hosted code.
inline bool KestreliaBuildIdOp(JS::BuildIdCharVector* buildId) {
  static const std::string id = "kestrelia-selfhosted-" + MozjsLibraryIdentity();
  return buildId->append(id.data(), id.size());
}
