/*
 * Takes a snapshot of the loaded firmware library's writable memory and writes it back for a
 * reset. Capture finds the library in the process, looks up the sections to keep in its file and
 * copies the writable segments. It must run before firmware code changes its statics, since what
 * it copies becomes the reset state. Before Capture the other two methods do nothing.
 */
#include "FirmwareImage.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace host {

namespace {

struct Found {
    const char *want;
    std::string path;
    uintptr_t base = 0;
    std::vector<std::pair<uintptr_t, uintptr_t>> writable;
    uintptr_t relroStart = 0, relroEnd = 0;
};

// Matches by substring, so a bare file name finds the library under its full path. Returning 1
// ends dl_iterate_phdr at the first match.
int Visit(struct dl_phdr_info *info, size_t, void *data) {
    auto *f = static_cast<Found *>(data);
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, f->want)) return 0;
    f->path = info->dlpi_name;
    f->base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        // The size in memory, not in the file, so that zero-initialised data (.bss) is covered
        // too.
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
    // Section headers are not normally mapped at run time, hence the file. On failure or an
    // unknown name, *start and *end stay untouched; Capture relies on that to leave an absent
    // section as an empty range.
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
            // The extra zero byte ends the last name even if the table does not.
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

// Plain copies: the firmware's data holds sanitizer red zones between globals, and in a
// fuzzing build a restore per input must not feed the coverage tracer.
#if defined(__clang__)
#define PLAIN_ACCESS __attribute__((no_sanitize("address", "coverage")))
#else
#define PLAIN_ACCESS __attribute__((no_sanitize("address")))
#endif

// Copies bytes until the target is 8-byte aligned, then whole words if the source is aligned there
// too, then the rest. With both addresses ending in 5 and n = 20, that is 3 bytes, 2 words and 1
// byte.
PLAIN_ACCESS void CopyBytes(uint8_t *to, const uint8_t *from, size_t n) {
    size_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(to + i) & 7); i++) to[i] = from[i];
    if ((reinterpret_cast<uintptr_t>(from + i) & 7) == 0) {
        for (; i + 8 <= n; i += 8) {
            *reinterpret_cast<uint64_t *>(to + i) = *reinterpret_cast<const uint64_t *>(from + i);
        }
    }
    for (; i < n; i++) to[i] = from[i];
}

PLAIN_ACCESS void FillBytes(uint8_t *to, uint8_t value, size_t n) {
    for (size_t i = 0; i < n; i++) to[i] = value;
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
    // A fuzzing build's coverage counters count on across a reset; its table of
    // instrumented places is never written.
    SectionRange(f.path, "__sancov_cntrs", f.base, &kept_[1].first, &kept_[1].second);
    SectionRange(f.path, "__sancov_pcs", f.base, &kept_[2].first, &kept_[2].second);
    kept_[0] = {noinitStart_, noinitEnd_};
    // Restore walks the gaps between the kept ranges and needs them in address order. Absent
    // sections are {0, 0}, sort first and are skipped there.
    std::sort(std::begin(kept_), std::end(kept_));
    for (auto [start, end] : f.writable) {
        // The relocation-read-only part is never written after loading.
        if (f.relroEnd > start && f.relroStart <= start) start = f.relroEnd;
        // A segment that is all relocation-read-only has nothing left to copy. Restoring into that
        // part would fault, as the loader has write-protected it.
        if (start >= end) continue;
        Range r{start, end, std::vector<uint8_t>(end - start)};
        CopyBytes(r.pristine.data(), reinterpret_cast<const uint8_t *>(start), end - start);
        ranges_.push_back(std::move(r));
    }
}

void FirmwareImage::Restore() const {
    // Everything but the kept areas (in address order).
    for (const Range &r : ranges_) {
        // Clips to this range, so kept areas in other segments do no harm.
        auto copy = [&](uintptr_t from, uintptr_t to) {
            from = std::max(from, r.start);
            to = std::min(to, r.end);
            if (to > from) {
                const uint8_t *pristine = r.pristine.data() + (from - r.start);
                CopyBytes(reinterpret_cast<uint8_t *>(from), pristine, to - from);
            }
        };
        // The start of what is still to copy. For a range 0x1000 to 0x2000 with 0x1400 to 0x1500
        // kept, the loop copies 0x1000 to 0x1400 and moves on to 0x1500; the last call copies from
        // there to 0x2000.
        uintptr_t at = r.start;
        for (auto [start, end] : kept_) {
            if (end <= start) continue;
            copy(at, start);
            at = std::max(at, end);
        }
        copy(at, r.end);
    }
}

void FirmwareImage::FillNoInit(uint8_t pattern) const {
    if (noinitEnd_ > noinitStart_) {
        FillBytes(reinterpret_cast<uint8_t *>(noinitStart_), pattern, noinitEnd_ - noinitStart_);
    }
}

}  // namespace host
