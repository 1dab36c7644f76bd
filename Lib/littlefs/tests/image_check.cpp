/*
 * Decodes a raw littlefs image without calling the library, and either fills a tree of paths or
 * returns text naming the first problem found. Run starts at the superblock, follows the threaded
 * list to collect the unflagged entries, and only then walks the tree from the root, since the
 * walk needs that collection to judge moved entries. Directory pairs go through Fetch, Dir and
 * Entries, file contents through File, and Use records the blocks both occupy. With clean set,
 * those records are finally compared with the list.
 */
#include "image_check.h"

#include <string.h>

#include <set>
#include <utility>

namespace {

// size keeps its raw top bit, which says that the directory goes on in the pair named by tail;
// mask it off before using size as a length.
struct Meta {
    uint32_t block;  // chosen block
    uint32_t rev;
    uint32_t size;
    uint32_t tail[2];
};

// type still carries the moved flag 0x80. For a directory (0x22) data is its block pair; for a
// file (0x11) it is the head block and the size.
struct Entry {
    uint8_t type;
    uint32_t data[2];
    std::string name;
};

class Decoder {
public:
    Decoder(const std::vector<uint8_t> &image, uint32_t bs, uint32_t bc)
        : img_(image), bs_(bs), bc_(bc) {}

    std::string Run(bool clean, FsTree *out);

private:
    // There is no range check: callers must ensure b < bc_ and off + 4 <= bs_.
    uint32_t W(uint32_t b, uint32_t off) const {
        const uint8_t *p = &img_[size_t(b) * bs_ + off];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    bool BlockValid(uint32_t b, Meta *m) const;
    bool Fetch(const uint32_t pair[2], Meta *m) const;
    std::string Entries(const Meta &m, std::vector<Entry> *out) const;
    std::string Dir(const uint32_t pair[2], std::vector<Entry> *out, std::vector<uint32_t> *pairs);
    std::string File(uint32_t head, uint32_t size, std::string *data);
    void Use(uint32_t b) {
        if (!used_.insert(b).second) {
            twice_ = true;
        }
    }
    std::string Walk(const std::string &path, const uint32_t pair[2], FsTree *out, int depth);

    const std::vector<uint8_t> &img_;
    uint32_t bs_, bc_;
    std::set<uint32_t> used_;
    bool twice_ = false;
    bool clean_ = false;
    std::set<std::pair<uint32_t, uint32_t>> unflagged_;      // data bytes of unflagged entries
    std::vector<std::pair<uint32_t, uint32_t>> tree_heads_;  // dir pairs as the tree names them
};

bool Decoder::BlockValid(uint32_t b, Meta *m) const {
    if (b >= bc_) {
        return false;
    }
    uint32_t len = W(b, 4) & 0x7FFFFFFF;
    // The length must be bounded before the checksum reads that many bytes. 20 is the 16-byte
    // header plus the checksum itself, the size of a directory block without entries.
    if (len < 20 || len > bs_) {
        return false;
    }
    // Running the CRC over the data and its stored checksum gives 0 when they agree.
    if (RefCrc(0xFFFFFFFF, &img_[size_t(b) * bs_], len) != 0) {
        return false;
    }
    *m = {b, W(b, 0), W(b, 4), {W(b, 8), W(b, 12)}};
    return true;
}

bool Decoder::Fetch(const uint32_t pair[2], Meta *m) const {
    Meta a{}, c{};
    bool va = BlockValid(pair[0], &a);
    bool vc = BlockValid(pair[1], &c);
    // Revisions are compared by signed difference so that wraparound works: 0 against 0xFFFFFFFF
    // gives 1, so 0 is the newer.
    if (va && vc) {
        *m = int32_t(c.rev - a.rev) >= 0 ? c : a;  // a tie goes to the second block
    } else if (va || vc) {
        *m = va ? a : c;
    }
    return va || vc;
}

std::string Decoder::Entries(const Meta &m, std::vector<Entry> *out) const {
    const uint32_t len = m.size & 0x7FFFFFFF;
    uint32_t off = 16;
    const uint8_t *blk = &img_[size_t(m.block) * bs_];
    while (off + 12 <= len - 4) {
        Entry e{blk[off], {W(m.block, off + 4), W(m.block, off + 8)}, ""};
        // The name follows the 4-byte header and two variable parts. An entry at 16 with lengths
        // 8, 0 and 1 has its name at 28 and the next entry at 29.
        uint32_t name = off + 4 + blk[off + 1] + blk[off + 2];
        if (name + blk[off + 3] > len - 4) {
            return "entry runs past the checksum";
        }
        e.name.assign(reinterpret_cast<const char *>(blk + name), blk[off + 3]);
        out->push_back(e);
        off = name + blk[off + 3];
    }
    return off == len - 4 ? "" : "entries do not end at the checksum";
}

std::string Decoder::Dir(const uint32_t pair[2], std::vector<Entry> *out,
                         std::vector<uint32_t> *pairs) {
    uint32_t p[2] = {pair[0], pair[1]};
    // A sound chain has at most bc_ / 2 pairs, so running into this bound means a loop.
    for (uint32_t hops = 0; hops < bc_; hops++) {
        Meta m{};
        if (!Fetch(p, &m)) {
            return "directory pair without a valid block";
        }
        pairs->push_back(p[0]);
        pairs->push_back(p[1]);
        std::string err = Entries(m, out);
        if (!err.empty()) {
            return err;
        }
        if (!(m.size & 0x80000000u)) {
            return "";
        }
        p[0] = m.tail[0];
        p[1] = m.tail[1];
    }
    return "directory chain does not end";
}

// Walks the skip-list by pointer 0 only and checks every other pointer.
std::string Decoder::File(uint32_t head, uint32_t size, std::string *data) {
    if (size == 0) {
        return "";
    }
    // Layout by explicit walk: block n holds bs - 4*(ctz(n)+1) data bytes (n > 0).
    std::vector<uint32_t> caps;
    // With 512-byte blocks the capacities run 512, 508, 504, 508, so a 1100-byte file needs three
    // blocks. Index 0 is handled apart because __builtin_ctz(0) is undefined, and the 64-bit pos
    // cannot wrap for sizes near 4 GiB.
    for (uint64_t pos = 0; pos < size;) {
        uint32_t n = uint32_t(caps.size());
        uint32_t cap = n == 0 ? bs_ : bs_ - 4 * (uint32_t(__builtin_ctz(n)) + 1);
        caps.push_back(cap);
        pos += cap;
        if (caps.size() > bc_) {
            return "file larger than the device";
        }
    }
    std::vector<uint32_t> blocks(caps.size());
    uint32_t b = head;
    for (size_t n = caps.size(); n-- > 0;) {
        if (b >= bc_) {
            return "file block out of range";
        }
        blocks[n] = b;
        if (n > 0) {
            b = W(b, 0);
        }
    }
    // Pointer k of index n must lead to index n - 2^k: index 4 has pointers to 3, 2 and 0.
    for (size_t n = 1; n < blocks.size(); n++) {
        for (uint32_t k = 0; k <= uint32_t(__builtin_ctz(uint32_t(n))); k++) {
            if (W(blocks[n], 4 * k) != blocks[n - (size_t(1) << k)]) {
                return "skip-list pointer " + std::to_string(k) + " of index " + std::to_string(n) +
                       " is wrong";
            }
        }
    }
    data->clear();
    for (size_t n = 0; n < blocks.size(); n++) {
        Use(blocks[n]);
        uint32_t start = bs_ - caps[n];
        uint32_t take = uint32_t(std::min<uint64_t>(caps[n], size - data->size()));
        data->append(reinterpret_cast<const char *>(&img_[size_t(blocks[n]) * bs_ + start]), take);
    }
    return "";
}

std::string Decoder::Walk(const std::string &path, const uint32_t pair[2], FsTree *out, int depth) {
    if (depth > 64) {
        return "directory tree too deep";
    }
    tree_heads_.push_back({pair[0], pair[1]});
    std::vector<Entry> entries;
    std::vector<uint32_t> pairs;
    std::string err = Dir(pair, &entries, &pairs);
    if (!err.empty()) {
        return path + ": " + err;
    }
    for (uint32_t b : pairs) {
        Use(b);
    }
    for (const Entry &e : entries) {
        uint8_t t = e.type & 0x7F;
        if (t != 0x11 && t != 0x22) {
            continue;
        }
        if (e.type & 0x80) {
            if (clean_) {
                return path + "/" + e.name + ": moved flag left set";
            }
            // A flagged entry without an unflagged twin is kept: the rename stopped before its
            // copy was written, so the old name is still the valid one.
            if (unflagged_.count({e.data[0], e.data[1]})) {
                continue;  // a copy exists: this one is stale
            }
        }
        std::string full = path + "/" + e.name;
        FsNode node;
        node.dir = t == 0x22;
        if (node.dir) {
            err = Walk(full, e.data, out, depth + 1);
        } else {
            err = File(e.data[0], e.data[1], &node.data);
            if (!err.empty()) {
                err = full + ": " + err;
            }
        }
        if (!err.empty()) {
            return err;
        }
        (*out)[full] = node;
    }
    return "";
}

std::string Decoder::Run(bool clean, FsTree *out) {
    clean_ = clean;
    out->clear();
    const uint32_t super[2] = {0, 1};
    Meta sb{};
    if (!Fetch(super, &sb)) {
        return "no valid superblock";
    }
    // The superblock's entry starts at 16, so its data begins at 20 with the root pair; the
    // version follows at 36 and the name at 40.
    if (memcmp(&img_[size_t(sb.block) * bs_ + 40], "littlefs", 8) != 0) {
        return "superblock magic missing";
    }
    if (W(sb.block, 36) != 0x00010001) {
        return "unexpected version";
    }
    Use(0);
    Use(1);
    // Visibility of moved entries needs every unflagged entry first, and the
    // list gives the pairs in use.
    std::vector<std::pair<uint32_t, uint32_t>> list;
    uint32_t p[2] = {sb.tail[0], sb.tail[1]};
    for (uint32_t hops = 0; p[0] != 0xFFFFFFFF && p[1] != 0xFFFFFFFF; hops++) {
        if (hops > bc_) {
            return "threaded list does not end";
        }
        Meta m{};
        if (!Fetch(p, &m)) {
            return "list pair without a valid block";
        }
        list.push_back({p[0], p[1]});
        std::vector<Entry> entries;
        std::string err = Entries(m, &entries);
        if (!err.empty()) {
            return err;
        }
        for (const Entry &e : entries) {
            if (!(e.type & 0x80)) {
                unflagged_.insert({e.data[0], e.data[1]});
            }
        }
        p[0] = m.tail[0];
        p[1] = m.tail[1];
    }
    const uint32_t root[2] = {W(sb.block, 20), W(sb.block, 24)};
    std::string err = Walk("", root, out, 0);
    if (!err.empty()) {
        return err;
    }
    // used_ is complete only after the walk. An interrupted operation can leave these rules
    // broken, so they apply only when clean is asked for.
    if (clean) {
        if (twice_) {
            return "a block is used twice";
        }
        // Every list element is a pair of the tree, named exactly as the tree
        // names it where it is a directory head.
        std::set<uint32_t> tree_blocks(used_);
        for (auto &l : list) {
            if (!tree_blocks.count(l.first) || !tree_blocks.count(l.second)) {
                return "orphan pair in the threaded list";
            }
        }
        if (list.front() != std::make_pair(root[0], root[1])) {
            return "superblock tail does not name the root";
        }
        for (auto &h : tree_heads_) {
            bool found = false;
            for (auto &l : list) {
                // Either block order matches, so a head {4, 5} is found as {5, 4}.
                found = found || l == h || l == std::make_pair(h.second, h.first);
            }
            if (!found) {
                return "directory head missing from the threaded list (or desynced)";
            }
        }
    }
    return "";
}

}  // namespace

// Bitwise reflected CRC-32 without a final inversion, so a result can be passed back as crc to
// continue over more data.
uint32_t RefCrc(uint32_t crc, const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return crc;
}

// image must hold at least block_size * block_count bytes. Each call needs a new Decoder because
// its sets of used blocks and entries only grow.
std::string DecodeImage(const std::vector<uint8_t> &image, uint32_t block_size,
                        uint32_t block_count, bool clean, FsTree *out) {
    Decoder d(image, block_size, block_count);
    return d.Run(clean, out);
}
