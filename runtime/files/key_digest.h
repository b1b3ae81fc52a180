#pragma once
#include <array>
#include <cstdint>
#include <string>

// A key's order as a digest: the positions of every record in the key's order, written as
// decimal numbers parted by commas ("7,3,12"), through SHA-256, and how many there were. A copy
// compares both sides' digests of each key before it commits; a store that can work one out
// faster than a walk of the key (RecordStore::digestKeyOrder: from its index alone, or sorted
// by the server in one statement) must write the same text as this does.
namespace kx {

struct KeyDigest {
  long records = 0;
  std::string sha256;  // lower-case hex
  bool operator==(const KeyDigest&) const = default;
};

// SHA-256, fed in pieces.
class Sha256 {
 public:
  Sha256();
  void add(const char* data, std::size_t size);
  void add(const std::string& s) { add(s.data(), s.size()); }
  // The digest in lower-case hex; the object is spent then.
  std::string hex();

 private:
  void block(const unsigned char* p);
  std::array<std::uint32_t, 8> h_;
  std::array<unsigned char, 64> buffer_{};
  std::size_t used_ = 0;
  std::uint64_t bytes_ = 0;
};

// A key's digest, one position at a time in the key's order.
class KeyDigester {
 public:
  void add(std::int64_t position);
  KeyDigest done();

 private:
  Sha256 sha_;
  long records_ = 0;
};

}  // namespace kx
