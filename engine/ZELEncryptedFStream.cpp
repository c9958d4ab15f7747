/*
 * Writes and reads text lines and binary blocks as length-prefixed records of RC2 cipher text.
 * SetUpEncryption or OpenForReading must derive the key first, since WriteBlock and Decrypt fail
 * without one. WriteLine goes through WriteBlock, while ReadLine and ReadBlock load a record into
 * buffer and hand it to Decrypt. Both directions share buffer and iv, so one message must be
 * finished before another starts on the same object.
 */
#include "engine/ZELEncryptedFStream.h"

#include <nettle/arctwo.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cstring>

#include "core/CVGException.h"

namespace {

constexpr std::size_t BlockSize = ARCTWO_BLOCK_SIZE;
// The iv array in the header has a literal size of 8, and the padding arithmetic below relies on
// the same number.
static_assert(BlockSize == 8);
constexpr unsigned EffectiveKeyBits = 40;
constexpr std::size_t HashBytesInKey = 5;
constexpr std::size_t KeyLength = 16;

[[noreturn]] void Fail(const char* text) { throw CVGException(text); }

void PutLength(std::uint8_t out[4], std::uint32_t n) {
  // Lowest byte first on any machine: 1008 (0x3F0) becomes F0 03 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
}

std::uint32_t GetLength(const std::uint8_t in[4]) {
  // Widening comes before the shift because a bare byte is promoted to signed int, where 0x80 <<
  // 24 does not fit.
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// Reads a record's length; false when the stream fails.
bool ReadLength(std::istream& in, std::uint32_t& n) {
  std::uint8_t bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), 4)) return false;
  n = GetLength(bytes);
  return true;
}

}  // namespace

ZELMD5Digest ZELMD5(std::string_view bytes) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  ZELMD5Digest digest;
  md5_digest(&ctx, digest.size(), digest.data());
  return digest;
}

struct ZELRC2::Context {
  arctwo_ctx ctx;
};

ZELRC2::ZELRC2(const std::uint8_t* key, std::size_t keyLength, unsigned effectiveBits)
    : context(std::make_unique<Context>()) {
  if (keyLength < ARCTWO_MIN_KEY_SIZE || keyLength > ARCTWO_MAX_KEY_SIZE || effectiveBits == 0 ||
      effectiveBits > 1024)
    Fail("bad RC2 key");
  arctwo_set_key_ekb(&context->ctx, keyLength, key, effectiveBits);
}

// Defined here because unique_ptr needs the complete Context to delete it.
ZELRC2::~ZELRC2() = default;

void ZELRC2::EncryptBlocks(std::uint8_t* bytes, std::size_t length) const {
  // Rounds down to whole blocks: of 13 bytes, 8 are enciphered and 5 stay as they are. Blocks are
  // independent here; chaining is up to the caller.
  arctwo_encrypt(&context->ctx, length - length % BlockSize, bytes, bytes);
}

void ZELRC2::DecryptBlocks(std::uint8_t* bytes, std::size_t length) const {
  arctwo_decrypt(&context->ctx, length - length % BlockSize, bytes, bytes);
}

ZELEncryptedFStream::ZELEncryptedFStream() = default;
ZELEncryptedFStream::~ZELEncryptedFStream() { Release(); }

void ZELEncryptedFStream::DeriveKey(std::string_view password) {
  const ZELMD5Digest hash = ZELMD5(password);
  std::uint8_t key[KeyLength] = {};
  std::copy_n(hash.begin(), HashBytesInKey, key);
  cipher = std::make_unique<ZELRC2>(key, KeyLength, EffectiveKeyBits);
  iv.fill(0);
}

void ZELEncryptedFStream::SetUpEncryption(std::string_view password) { DeriveKey(password); }

void ZELEncryptedFStream::OpenForReading(std::istream& in, std::string_view password) {
  if (!enciphered) return;
  DeriveKey(password);
  // A stream that has failed would refuse the seek, so the flags go first.
  in.clear();
  in.seekg(0);
  std::uint32_t n = 0;
  // Ten bytes, the nine of "[VERSION]" and a line feed, pad up to 16. Nothing is deciphered here,
  // so this does not test the password.
  if (!ReadLength(in, n) || n != FirstRecordLength) Fail("error opening 3D Z.E.L. file");
  in.clear();
  in.seekg(0);
}

void ZELEncryptedFStream::Release() noexcept {
  cipher.reset();
  iv.fill(0);
  buffer.fill(0);
}

// 2500 bytes give records of 1000, 1000 and 504 bytes (500 plus 4 of padding). A count of 0 still
// gives one record of 8 padding bytes, and bytes may then be null.
void ZELEncryptedFStream::WriteBlock(std::ostream& out, const void* bytes, std::size_t count) {
  if (!cipher) Fail("Error during CryptEncrypt.");
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  iv.fill(0);
  std::size_t left = count;
  for (;;) {
    // With <=, exactly 1000 bytes form one final chunk, whose 8 bytes of padding just fill the
    // 1008 of buffer.
    const bool final = left <= ChunkLimit;
    const std::size_t k = final ? left : ChunkLimit;
    if (k > 0) std::memcpy(buffer.data(), in, k);
    std::size_t length = k;
    if (final) {
      const std::size_t pad = BlockSize - k % BlockSize;
      std::fill_n(buffer.data() + k, pad, static_cast<std::uint8_t>(pad));
      length += pad;
    }
    // A block is mixed with the cipher block before it, then enciphered. iv carries the last
    // cipher block over into the next chunk.
    for (std::size_t b = 0; b < length; b += BlockSize) {
      for (std::size_t i = 0; i < BlockSize; ++i) buffer[b + i] ^= iv[i];
      cipher->EncryptBlocks(buffer.data() + b, BlockSize);
      std::copy_n(buffer.data() + b, BlockSize, iv.begin());
    }
    std::uint8_t prefix[4];
    PutLength(prefix, static_cast<std::uint32_t>(length));
    if (!out.write(reinterpret_cast<const char*>(prefix), 4)) Fail("write error");
    if (!out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(length)))
      Fail("write error");
    in += k;
    left -= k;
    if (final) break;
  }
  iv.fill(0);
}

void ZELEncryptedFStream::WriteLine(std::ostream& file, std::ostringstream& line) {
  const std::string content = line.str();
  // The line is emptied only after this returns, so its text survives an exception.
  WriteBlock(file, content.data(), content.size());
  if (file.good()) file.flush();
  line.str(std::string());
}

std::size_t ZELEncryptedFStream::Decrypt(std::size_t length, bool final) {
  if (!cipher || length == 0 || length % BlockSize != 0 || length > BufferSize)
    Fail("Error during CryptDecrypt!");
  for (std::size_t b = 0; b < length; b += BlockSize) {
    std::uint8_t saved[BlockSize];
    // Deciphering overwrites the cipher block, which the next block still needs for the chain.
    std::copy_n(buffer.data() + b, BlockSize, saved);
    cipher->DecryptBlocks(buffer.data() + b, BlockSize);
    for (std::size_t i = 0; i < BlockSize; ++i) buffer[b + i] ^= iv[i];
    std::copy_n(saved, BlockSize, iv.begin());
  }
  if (!final) return length;
  iv.fill(0);
  // For a 16-byte record ending in 6, bytes 10 to 15 must all be 6, and 10 is returned.
  const std::uint8_t pad = buffer[length - 1];
  if (pad == 0 || pad > BlockSize) Fail("Error during CryptDecrypt!");
  for (std::size_t i = length - pad; i < length; ++i)
    if (buffer[i] != pad) Fail("Error during CryptDecrypt!");
  return length - pad;
}

void ZELEncryptedFStream::ReadLine(std::istream& in, std::string& line, char delimiter) {
  if (!enciphered) {
    std::getline(in, line, delimiter);
    return;
  }
  if (!in) return;
  std::uint32_t n = 0;
  if (!ReadLength(in, n)) return;
  if (n > ChunkLimit) Fail("Error reading cipertext.");
  if (!in.read(reinterpret_cast<char*>(buffer.data()), n)) Fail("Error reading cipertext.");
  iv.fill(0);
  std::size_t plain = Decrypt(n, true);
  // Every line is written with its line feed; a record without one holds a
  // line cut short, which ends the text as getline's last line does.
  if (plain > 0 && buffer[plain - 1] == '\n')
    --plain;
  else
    in.setstate(std::ios::eofbit);
  line.assign(reinterpret_cast<const char*>(buffer.data()), plain);
}

void ZELEncryptedFStream::ReadBlock(std::istream& in, void* destination, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  if (!enciphered) {
    if (count > 0 && !in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count)))
      Fail("Error reading ciphertext!");
    return;
  }
  iv.fill(0);
  std::size_t done = 0;
  for (;;) {
    std::uint32_t n = 0;
    if (!ReadLength(in, n) || n > BufferSize || n == 0 || n % BlockSize != 0)
      Fail("Error reading ciphertext!");
    if (!in.read(reinterpret_cast<char*>(buffer.data()), n)) Fail("Error reading ciphertext!");
    // The count alone tells which record is last: for 2500 bytes it is the third, as 504 + 2000 >=
    // 2500. Decrypt must know, because only that one carries padding.
    const bool final = n + done >= count;
    const std::size_t plain = Decrypt(n, final);
    // Keeps the copy inside destination when the last record holds more than is still wanted.
    if (plain > count - done) Fail("Error reading ciphertext!");
    if (plain > 0) std::memcpy(out + done, buffer.data(), plain);
    done += plain;
    if (final) break;
  }
  if (done != count) Fail("Error reading ciphertext!");
}
