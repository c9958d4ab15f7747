#pragma once
// The enciphered record layer of project files.
//
// Every text line and every binary block written is one message of RC2 cipher
// text (CBC, zero initial vector, PKCS#5 padding on the message's last chunk)
// stored as records: a 4-byte little-endian length, then that many bytes.
// A message is cut into chunks of at most 1000 plain bytes; every chunk but
// the last is exactly 1000 bytes and unpadded, the last (0 to 1000 bytes) is
// padded to the next multiple of 8 above its length. The chaining runs
// through the chunks of one message and starts again with the next.
//
// The key is the first five bytes of the MD5 hash of the password followed by
// eleven zero bytes, expanded with 40 effective key bits. This obscures the
// file; it is not security.
//
// The state (key, whether the file read is enciphered) belongs to one object,
// so a reader and a writer may work on two files at the same time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

// The password used when the settings give none.
inline constexpr std::string_view ZELDefaultProjectFilePassword = "zub639kr2 v";

using ZELMD5Digest = std::array<std::uint8_t, 16>;
ZELMD5Digest ZELMD5(std::string_view bytes);

// RC2 on single 8-byte blocks with a chosen number of effective key bits.
class ZELRC2 {
public:
  ZELRC2(const std::uint8_t* key, std::size_t keyLength, unsigned effectiveBits);
  ~ZELRC2();
  ZELRC2(const ZELRC2&) = delete;
  ZELRC2& operator=(const ZELRC2&) = delete;

  void EncryptBlocks(std::uint8_t* bytes, std::size_t length) const;
  void DecryptBlocks(std::uint8_t* bytes, std::size_t length) const;

private:
  struct Context;
  std::unique_ptr<Context> context;
};

class ZELEncryptedFStream {
public:
  // The most plain bytes enciphered in one record, and the largest record.
  static constexpr std::size_t ChunkLimit = 1000;
  static constexpr std::size_t BufferSize = 1008;
  // The length of the first record of an enciphered file (the "[VERSION]" line).
  static constexpr std::uint32_t FirstRecordLength = 16;

  ZELEncryptedFStream();
  ~ZELEncryptedFStream();
  ZELEncryptedFStream(const ZELEncryptedFStream&) = delete;
  ZELEncryptedFStream& operator=(const ZELEncryptedFStream&) = delete;

  // Derives the key for writing.
  void SetUpEncryption(std::string_view password);

  // Whether the file being read is enciphered; set by the reader when it opens
  // a file, before OpenForReading.
  void SetEnciphered(bool on) noexcept { enciphered = on; }
  bool IsEnciphered() const noexcept { return enciphered; }
  bool HasKey() const noexcept { return static_cast<bool>(cipher); }

  // For an enciphered file: derives the key and checks that the first record
  // has the length of the version line (CVGException "error opening 3D Z.E.L.
  // file"); the stream is left at its start. Nothing for a plain file.
  void OpenForReading(std::istream& in, std::string_view password);

  // Enciphers the buffer's content as one message and empties the buffer
  // (its formatting stays). Flushes the file when it is good.
  void WriteLine(std::ostream& file, std::ostringstream& line);
  // Enciphers count bytes as one message. CVGException "write error" when the
  // stream fails.
  void WriteBlock(std::ostream& out, const void* bytes, std::size_t count);

  // One line without its delimiter (plain) or one line record with one
  // trailing line feed dropped (enciphered; a record without it sets eofbit,
  // as getline does for a last line without its delimiter). A failed stream before or at the
  // record's length returns with the stream failed. CVGException "Error
  // reading cipertext." for a record above 1000 bytes or one cut short,
  // "Error during CryptDecrypt!" for bad cipher text or padding.
  void ReadLine(std::istream& in, std::string& line, char delimiter);
  // Exactly count bytes (plain: the stream's read; check the stream). For an
  // enciphered file CVGException "Error reading ciphertext!" for a record
  // above 1008 bytes or not a positive multiple of 8, a stream that fails, or
  // records delivering other than count bytes; "Error during CryptDecrypt!"
  // for bad padding.
  void ReadBlock(std::istream& in, void* destination, std::size_t count);

  // Forgets the key; a second call does nothing.
  void Release() noexcept;

private:
  void DeriveKey(std::string_view password);
  // Deciphers length bytes of buffer in place continuing the chain in iv;
  // for the final record, removes and checks the padding. The plain length.
  std::size_t Decrypt(std::size_t length, bool final);

  std::unique_ptr<ZELRC2> cipher;
  bool enciphered = false;
  std::array<std::uint8_t, BufferSize> buffer{};
  std::array<std::uint8_t, 8> iv{};
};
