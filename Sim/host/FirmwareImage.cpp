#include "FirmwareImage.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace host {

namespace {

struct Found {
    const char *want;
    std::string path;
    uintptr_t base = 0;
    std::vector<std::pair<uintptr_t, uintptr_t>> writable;
    uintptr_t relroStart = 0, relroEnd = 0;
};

int Visit(struct dl_phdr_info *info, size_t, void *data) {
    auto *f = static_cast<Found *>(data);
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, f->want)) return 0;
    f->path = info->dlpi_name;
    f->base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + ph.p_vaddr, end = start + ph.p_memsz;
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W)) f->writable.emplace_back(start, end);
        if (ph.p_type == PT_GNU_RELRO) {
            f->relroStart = start;
            f->relroEnd = end;
        }
    }
    return 1;
}

// The address range of a named section, read from the object's file.
bool SectionRange(const std::string &path, const char *name, uintptr_t base, uintptr_t *start, uintptr_t *end) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = false;
    ElfW(Ehdr) eh;
    if (pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) && eh.e_shentsize == sizeof(ElfW(Shdr))) {
        std::vector<ElfW(Shdr)> sh(eh.e_shnum);
        size_t bytes = sh.size() * sizeof(ElfW(Shdr));
        if (pread(fd, sh.data(), bytes, static_cast<off_t>(eh.e_shoff)) == static_cast<ssize_t>(bytes) &&
            eh.e_shstrndx < eh.e_shnum) {
            const ElfW(Shdr) &strs = sh[eh.e_shstrndx];
            std::vector<char> names(strs.sh_size + 1, 0);
            if (pread(fd, names.data(), strs.sh_size, static_cast<off_t>(strs.sh_offset)) ==
                static_cast<ssize_t>(strs.sh_size)) {
                for (const ElfW(Shdr) &s : sh) {
                    if (s.sh_name < strs.sh_size && std::strcmp(names.data() + s.sh_name, name) == 0) {
                        *start = base + s.sh_addr;
                        *end = *start + s.sh_size;
                        ok = true;
                    }
                }
            }
        }
    }
    close(fd);
    return ok;
}

// Plain byte copies: the firmware's data holds sanitizer red zones between globals.
__attribute__((no_sanitize("address"))) void CopyBytes(uint8_t *to, const uint8_t *from, size_t n) {
    for (size_t i = 0; i < n; i++) to[i] = from[i];
}

}  // namespace

void FirmwareImage::Capture(const char *libraryName) {
    Found f;
    f.want = libraryName;
    dl_iterate_phdr(Visit, &f);
    if (f.writable.empty()) {
        std::fprintf(stderr, "tarvik: the firmware library %s is not loaded\n", libraryName);
        std::exit(2);
    }
    SectionRange(f.path, ".noinit", f.base, &noinitStart_, &noinitEnd_);
    for (auto [start, end] : f.writable) {
        // The relocation-read-only part is never written after loading.
        if (f.relroEnd > start && f.relroStart <= start) start = f.relroEnd;
        if (start >= end) continue;
        Range r{start, end, std::vector<uint8_t>(end - start)};
        CopyBytes(r.pristine.data(), reinterpret_cast<const uint8_t *>(start), end - start);
        ranges_.push_back(std::move(r));
    }
}

void FirmwareImage::Restore() const {
    for (const Range &r : ranges_) {
        auto copy = [&](uintptr_t from, uintptr_t to) {
            if (to > from) CopyBytes(reinterpret_cast<uint8_t *>(from), r.pristine.data() + (from - r.start), to - from);
        };
        if (noinitEnd_ > r.start && noinitStart_ < r.end) {
            copy(r.start, noinitStart_);
            copy(noinitEnd_, r.end);
        } else {
            copy(r.start, r.end);
        }
    }
}

void FirmwareImage::FillNoInit(uint8_t pattern) const {
    for (uintptr_t a = noinitStart_; a < noinitEnd_; a++) *reinterpret_cast<uint8_t *>(a) = pattern;
}

}  // namespace host
