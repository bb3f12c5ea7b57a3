/*
 * Turns a forward-only byte stream into a list of in-memory entries. One loop walks the archive
 * record by record: it reads a signature and a local header, settles the name, takes in the stored
 * or inflated bytes, checks their size and checksum, and stops at the central directory or end
 * record. All reads go through one buffered window, so each step starts exactly where the one
 * before it stopped. The first error ends the whole call, and entries already read are dropped.
 */
#include "engine/dataset/zip.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace vrenna::dataset {

using splat_files::ByteReader;
using splat_files::io_fail;
using splat_files::IoError;
using splat_files::IoResult;

ZipLimits default_zip_limits() {
  // Half the machine's memory: the mount keeps every entry in memory anyway.
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // The factors are widened to 64 bits before the product: 4194304 pages of 4096 bytes make 16
  // GiB, so the limit is 8 GiB. sysconf reports an unknown value as -1, and then a fixed 8 GiB
  // applies.
  std::uint64_t total = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) / 2 : (8ull << 30);
  return ZipLimits{total};
}

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentral = 0x06054b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;

IoError bad(std::string m) { return IoError::invalid_data("invalid zip archive: " + std::move(m)); }

// Input with look-back: inflate may take more bytes than an entry holds, and what it leaves
// belongs to the next header.
class Input {
 public:
  explicit Input(ByteReader& r) : reader_(r), buf_(256 * 1024) {}

  // Returns the unread byte count and refills only once the window is drained, since a read
  // overwrites the buffer from its start. Zero is taken as the end of the input. A pointer from
  // data() holds only until the next refill.
  IoResult<std::size_t> fill() {
    if (pos_ < end_) return end_ - pos_;
    auto r = reader_.read(buf_);
    if (!r) return io_fail(r.error());
    pos_ = 0;
    end_ = *r;
    return end_;
  }
  const std::uint8_t* data() const { return buf_.data() + pos_; }
  std::size_t available() const { return end_ - pos_; }
  void consume(std::size_t n) { pos_ += n; }

  IoResult<void> read_exact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      auto a = fill();
      if (!a) return io_fail(a.error());
      if (*a == 0) return io_fail(bad("the archive ends early"));
      const std::size_t k = std::min(n, *a);
      std::memcpy(out, data(), k);
      consume(k);
      out += k;
      n -= k;
    }
    return {};
  }
  // Reads up to 4 bytes of a signature; returns how many were available before the end.
  IoResult<std::size_t> read_some(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      auto a = fill();
      if (!a) return io_fail(a.error());
      if (*a == 0) break;
      const std::size_t k = std::min(n - got, *a);
      std::memcpy(out + got, data(), k);
      consume(k);
      got += k;
    }
    return got;
  }

 private:
  ByteReader& reader_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

// Zip fields are little-endian, and building them from single bytes works at any alignment: 50 4b
// 03 04 gives 0x04034b50, the local header signature.
std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) { return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24); }
std::uint64_t u64(const std::uint8_t* p) { return std::uint64_t(u32(p)) | (std::uint64_t(u32(p + 4)) << 32); }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

IoResult<std::vector<ZipEntry>> read_zip_entries(ByteReader& reader, const ZipLimits& limits) {
  Input in(reader);
  std::vector<ZipEntry> entries;
  std::uint64_t total = 0;
  for (;;) {
    std::uint8_t sig[4];
    auto got = in.read_some(sig, 4);
    if (!got) return io_fail(got.error());
    if (*got < 4) return io_fail(bad("the archive ends before its central directory"));
    const std::uint32_t s = u32(sig);
    // An archive without entries starts directly with the end record and yields an empty list.
    if (s == kCentralHeader || s == kEndOfCentral) break;
    if (s != kLocalHeader) return io_fail(bad(fmt::format("unexpected signature {:#010x}", s)));

    // The fixed part of a local header is 30 bytes. Its signature is already consumed, so each
    // offset into h is 4 less than the offset in the header.
    std::uint8_t h[26];
    if (auto r = in.read_exact(h, sizeof h); !r) return io_fail(r.error());
    const std::uint16_t flags = u16(h + 2);
    const std::uint16_t method = u16(h + 4);
    const std::uint32_t crc = u32(h + 10);
    std::uint64_t csize = u32(h + 14);
    std::uint64_t usize = u32(h + 18);
    const std::uint16_t name_len = u16(h + 22);
    const std::uint16_t extra_len = u16(h + 24);
    std::string raw_name(name_len, '\0');
    std::vector<std::uint8_t> extra(extra_len);
    if (auto r = in.read_exact(reinterpret_cast<std::uint8_t*>(raw_name.data()), name_len); !r) return io_fail(r.error());
    if (auto r = in.read_exact(extra.data(), extra_len); !r) return io_fail(r.error());

    if (flags & 0x1) return io_fail(bad("encrypted entries are not supported"));
    if (method != 0 && method != 8) return io_fail(bad(fmt::format("compression method {} is not supported", method)));
    const bool descriptor = flags & 0x8;
    // Unlike a deflate stream, stored data has no end mark, so with the size given only after the
    // data nothing would tell where it stops.
    if (descriptor && method == 0) return io_fail(bad("a stored entry with a data descriptor cannot be read as a stream"));

    // Extra fields: zip64 sizes and the Unicode Path.
    std::optional<std::string> unicode_name;
    bool zip64 = false;
    for (std::size_t i = 0; i + 4 <= extra.size();) {
      const std::uint16_t id = u16(&extra[i]);
      const std::uint16_t len = u16(&extra[i + 2]);
      // A field that runs past the extra block ends the scan without failing the archive.
      if (i + 4 + len > extra.size()) break;
      const std::uint8_t* f = &extra[i + 4];
      if (id == 0x0001) {
        zip64 = true;
        std::size_t off = 0;
        // Zip64 holds only the sizes whose 32-bit slot is 0xFFFFFFFF, uncompressed first, so off
        // moves only past a value actually taken. If csize alone is saturated, it is read at
        // offset 0.
        if (usize == 0xFFFFFFFF && off + 8 <= len) { usize = u64(f + off); off += 8; }
        if (csize == 0xFFFFFFFF && off + 8 <= len) { csize = u64(f + off); off += 8; }
      } else if (id == 0x7075 && len >= 5 && f[0] == 1) {
        // The field carries a CRC of the plain name it was written for. On a mismatch it belongs
        // to some other name, so its text is ignored.
        const std::uint32_t name_crc = u32(f + 1);
        const uLong actual = crc32(0, reinterpret_cast<const Bytef*>(raw_name.data()), static_cast<uInt>(raw_name.size()));
        std::string text(reinterpret_cast<const char*>(f + 5), len - 5);
        if (name_crc == actual && splat_files::utf8_error(text).empty()) unicode_name = std::move(text);
      }
      i += 4 + len;
    }

    // This stays empty when no source qualifies. The entry is still read, checked and counted
    // below, since the next header can only be reached through its data.
    std::optional<std::string> name;
    if ((flags & 0x800) && splat_files::utf8_error(raw_name).empty()) name = raw_name;
    else if (!(flags & 0x800) && is_ascii(raw_name)) name = raw_name;
    else if (unicode_name) name = unicode_name;

    std::vector<std::uint8_t> data;
    // What earlier entries left of the limit: with 100 allowed and 30 used, 70. The min keeps the
    // unsigned subtraction from wrapping.
    const std::uint64_t budget = limits.max_total_bytes - std::min(total, limits.max_total_bytes);
    if (!descriptor && usize > budget) return io_fail(bad("the archive inflates beyond the memory it may use"));
    if (method == 0) {
      if (csize != usize) return io_fail(bad("stored entry sizes differ"));
      // The header's size is only a claim: the entry grows by the bytes that really follow, so a
      // short archive that claims gigabytes costs no more memory than it holds.
      for (std::uint64_t left = csize; left > 0;) {
        auto a = in.fill();
        if (!a) return io_fail(a.error());
        if (*a == 0) return io_fail(bad("the archive ends early"));
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(left, *a));
        data.insert(data.end(), in.data(), in.data() + k);
        in.consume(k);
        left -= k;
      }
    } else {
      z_stream z{};
      // Negative window bits select raw deflate, as zip entries carry no zlib header or trailer.
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return io_fail(bad("cannot start inflate"));
      // Declared only after a successful init, so every later return releases the inflate state
      // exactly once.
      struct End { z_stream* z; ~End() { inflateEnd(z); } } end{&z};
      // The claimed size is reserved only up to a few MiB: beyond that the entry grows with what
      // really inflates, so a claim costs nothing that the data does not fill.
      if (!descriptor) data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(usize, 4u << 20)));
      std::uint64_t consumed = 0;
      std::uint8_t out[64 * 1024];
      for (;;) {
        auto a = in.fill();
        if (!a) return io_fail(a.error());
        if (*a == 0) return io_fail(bad("the archive ends inside an entry"));
        std::size_t feed = in.available();
        // With a known size, inflate sees no byte past this entry. With a descriptor the whole
        // window is offered, and the deflate end mark decides how much is used.
        if (!descriptor) feed = static_cast<std::size_t>(std::min<std::uint64_t>(feed, csize - consumed));
        if (feed == 0) return io_fail(bad("deflate data ends early"));
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(feed);
        int rc;
        // A full output buffer may mean that more output is pending for the same input, so inflate
        // runs again until it leaves room. Z_BUF_ERROR only says that no progress was possible,
        // for example after a round that filled out exactly.
        do {
          z.next_out = out;
          z.avail_out = sizeof out;
          rc = inflate(&z, Z_NO_FLUSH);
          if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return io_fail(bad("corrupt deflate data"));
          const std::size_t produced = sizeof out - z.avail_out;
          if (data.size() + produced > budget || (!descriptor && data.size() + produced > usize))
            return io_fail(bad("an entry inflates beyond its size"));
          data.insert(data.end(), out, out + produced);
        } while (rc == Z_OK && z.avail_out == 0);
        const std::size_t used = feed - z.avail_in;
        in.consume(used);
        consumed += used;
        if (rc == Z_STREAM_END) break;
        // Input was offered but none was taken, so another round would repeat forever.
        if (used == 0) return io_fail(bad("corrupt deflate data"));
      }
      if (!descriptor && consumed != csize) return io_fail(bad("compressed size does not match"));
    }
    std::uint32_t want_crc = crc;
    if (descriptor) {
      // Optional signature, then crc and sizes (8-byte sizes for zip64 entries).
      std::uint8_t d[4];
      if (auto r = in.read_exact(d, 4); !r) return io_fail(r.error());
      // Without the signature, the four bytes just read are already the CRC.
      if (u32(d) == kDataDescriptor) {
        if (auto r = in.read_exact(d, 4); !r) return io_fail(r.error());
      }
      want_crc = u32(d);
      std::uint8_t sizes[16];
      if (auto r = in.read_exact(sizes, zip64 ? 16 : 8); !r) return io_fail(r.error());
      // The compressed size comes first, so the uncompressed one starts at byte 8 of 16, or at
      // byte 4 of 8.
      const std::uint64_t declared = zip64 ? u64(sizes + 8) : u32(sizes + 4);
      if (declared != data.size()) return io_fail(bad("entry size does not match its data descriptor"));
    } else if (data.size() != usize) {
      return io_fail(bad("entry size does not match its header"));
    }
    const uLong actual = crc32(0, data.data(), static_cast<uInt>(0));
    uLong c = actual;
    // zlib takes a 32-bit length here, so the data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // three calls.
    for (std::size_t off = 0; off < data.size(); off += 1u << 30)
      c = crc32(c, data.data() + off, static_cast<uInt>(std::min<std::size_t>(1u << 30, data.size() - off)));
    if (c != want_crc) return io_fail(bad("checksum mismatch"));
    // Must come before the move below, which empties data.
    total += data.size();
    if (name) entries.push_back({std::move(*name), std::make_shared<const std::vector<std::uint8_t>>(std::move(data))});
  }
  return entries;
}

}  // namespace vrenna::dataset
