/*
 * Checks ZELMD5, ZELRC2 and the record layer ZELEncryptedFStream on string streams, from single
 * digests and blocks up to whole files. A password is hashed with MD5, and the first five hash
 * bytes become a 40-bit RC2 key. Each message is then written as one or more records, a 4-byte
 * little-endian length followed by enciphered bytes. Enciphered builds such files, RecordLengths
 * takes them apart and Reading opens them again. A reading layer must be told that its stream is
 * enciphered before OpenForReading, which expects the version line as the first record.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/CVGException.h"
#include "engine/ZELEncryptedFStream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string HexOf(const std::uint8_t* bytes, std::size_t n) {
  std::string text;
  // Two hex digits and the terminating zero that snprintf adds.
  char part[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(part, sizeof part, "%02x", bytes[i]);
    text += part;
  }
  return text;
}

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  // Stops before an unpaired last digit, so an odd-length string loses that digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::uint32_t LengthAt(const std::string& file, std::size_t at) {
  std::uint32_t n = 0;
  // Lowest byte first in the file, so the loop starts at the highest: e8 03 00 00 gives 3 << 8 |
  // 0xe8 = 1000. The cast keeps a char such as e8 from being sign-extended. The caller must make
  // sure that four bytes exist at this offset.
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<std::uint8_t>(file[at + i]);
  return n;
}

// The record lengths of a file made only of records.
std::vector<std::uint32_t> RecordLengths(const std::string& file) {
  std::vector<std::uint32_t> lengths;
  for (std::size_t at = 0; at + 4 <= file.size();) {
    lengths.push_back(LengthAt(file, at));
    // Lengths count only the enciphered bytes, so the step adds the 4 bytes of the length field
    // itself.
    at += 4 + lengths.back();
  }
  return lengths;
}

// n is written as given and not compared with the body, which lets a test claim 16 bytes and
// supply 8.
std::string Record(std::uint32_t n, const Bytes& body) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
  out.append(body.begin(), body.end());
  return out;
}

// The cipher of the default password, on single blocks.
ZELRC2 DefaultKeyCipher() {
  const ZELMD5Digest hash = ZELMD5(ZELDefaultProjectFilePassword);
  std::uint8_t key[16] = {};
  // Only five hash bytes are used; the other eleven key bytes stay zero, and 40 effective bits
  // match those five bytes.
  for (int i = 0; i < 5; ++i) key[i] = hash[i];
  return ZELRC2(key, 16, 40);
}

// A reading layer over text, as the reader sets it up for an enciphered file.
struct Reading {
  // The text must begin with a version line record, or OpenForReading throws. Opening leaves the
  // stream at the start, so the first ReadLine still returns that line.
  explicit Reading(const std::string& text) : in(text) {
    layer.SetEnciphered(true);
    layer.OpenForReading(in, ZELDefaultProjectFilePassword);
  }
  std::istringstream in;
  ZELEncryptedFStream layer;
};

template <class F>
std::string ThrownText(F f) {
  try {
    f();
  } catch (const CVGException& e) {
    return e.what();
  }
  // A visible text instead of an empty one, so a comparison with the expected message shows at
  // once that no exception came. Exceptions of other types pass through and fail the test.
  return "(nothing thrown)";
}

const std::string VersionLine = "[VERSION]\n";

std::string Enciphered(const std::vector<std::string>& messages) {
  std::ostringstream out;
  ZELEncryptedFStream layer;
  layer.SetUpEncryption(ZELDefaultProjectFilePassword);
  // One WriteBlock for each message, so each has its own padding and its own cipher chain.
  for (const std::string& m : messages) layer.WriteBlock(out, m.data(), m.size());
  return out.str();
}

}  // namespace

TEST(CipherPrimitives, MD5AgreesWithRfc1321) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The lengths matter: MD5 works on 64-byte blocks and appends at least 9 bytes, so the 62-byte
  // text already spills into a second block.
  for (const auto& [text, digest] : cases) {
    const ZELMD5Digest d = ZELMD5(text);
    EXPECT_EQ(HexOf(d.data(), d.size()), digest) << text;
  }
}

TEST(CipherPrimitives, DefaultPasswordHashMatchesMd5sum) {
  // printf 'zub639kr2 v' | md5sum
  const ZELMD5Digest d = ZELMD5(ZELDefaultProjectFilePassword);
  EXPECT_EQ(HexOf(d.data(), d.size()), "1e471e0bc7b5bc3d50a07106186ca660");
  // Pins the length as well: a terminating zero or a line break counted into the password would
  // change the key.
  EXPECT_EQ(ZELDefaultProjectFilePassword.size(), 11u);
}

TEST(CipherPrimitives, RC2AgreesWithRfc2268IncludingEffectiveKeyBits) {
  struct Vector {
    const char* key;
    unsigned effectiveBits;
    const char* plain;
    const char* cipher;
  };
  // Key length and effective bits vary separately. The same 16-byte key appears with 64 and with
  // 128 bits and must give different cipher blocks.
  const Vector vectors[] = {
      {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
      {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
      {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
      {"88", 64, "0000000000000000", "61a8a244adacccf0"},
      {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
      {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
      {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
      {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129,
       "0000000000000000", "5b78d3a43dfff1f1"},
  };
  for (const Vector& v : vectors) {
    const Bytes key = FromHex(v.key);
    const ZELRC2 rc2(key.data(), key.size(), v.effectiveBits);
    Bytes block = FromHex(v.plain);
    rc2.EncryptBlocks(block.data(), block.size());
    EXPECT_EQ(HexOf(block.data(), block.size()), v.cipher) << v.key << " / " << v.effectiveBits;
    // Works in place on the block just enciphered, so this also proves that the two directions
    // undo each other.
    rc2.DecryptBlocks(block.data(), block.size());
    EXPECT_EQ(HexOf(block.data(), block.size()), v.plain);
  }
}

TEST(CipherRecords, RecordTableAndRoundTrip) {
  struct Case {
    std::size_t count;
    std::vector<std::uint32_t> records;
  };
  // Padding adds 1 to 8 bytes, so 8 bytes grow to 16 and an empty message still takes a record of
  // 8. Longer messages are cut into chunks of 1000, and only the last is padded: 2500 gives 1000,
  // 1000 and 500 + 4 = 504. An exact 1000 stays one record of 1008.
  const Case cases[] = {
      {0, {8}},    {7, {8}},    {8, {16}},          {999, {1000}},
      {1000, {1008}}, {1001, {1000, 8}}, {2000, {1000, 1008}}, {2500, {1000, 1000, 504}},
  };
  for (const Case& c : cases) {
    std::string message(c.count, '\0');
    // Neighbouring bytes differ and the pattern repeats only after 256, so lost or shifted bytes
    // show up in the comparison.
    for (std::size_t i = 0; i < c.count; ++i) message[i] = static_cast<char>(i * 7 + 3);
    const std::string file = Enciphered({VersionLine, message});
    std::vector<std::uint32_t> lengths = RecordLengths(file);
    ASSERT_EQ(lengths.front(), ZELEncryptedFStream::FirstRecordLength);
    // The version line's own record is dropped before the rest is compared with the table.
    lengths.erase(lengths.begin());
    EXPECT_EQ(lengths, c.records) << c.count;

    Reading r(file);
    std::string line;
    r.layer.ReadLine(r.in, line, '\n');
    EXPECT_EQ(line, "[VERSION]");
    // Prefilled with another character, so bytes that ReadBlock leaves untouched would be noticed.
    std::string back(c.count, 'x');
    r.layer.ReadBlock(r.in, back.data(), back.size());
    EXPECT_EQ(back, message) << c.count;
  }
}

TEST(CipherRecords, ChainRunsThroughAMessageAndRestartsWithTheNext) {
  // With zero plaintext, the input to each cipher block is just the preceding cipher block, or the
  // zero vector at the start of a message. Expected blocks can thus be computed with bare RC2.
  const std::string zeros(2000, '\0');
  const std::string file = Enciphered({zeros, zeros});
  const ZELRC2 rc2 = DefaultKeyCipher();
  // First block of a message: E(0); first block of its second record: E(last
  // cipher block of the first record), as the chain continues.
  Bytes first(8, 0);
  rc2.EncryptBlocks(first.data(), 8);
  // Bytes 992 to 999 of the first record's body, its last cipher block; the 4 skips the length
  // field.
  Bytes chained(file.begin() + 4 + 992, file.begin() + 4 + 1000);
  rc2.EncryptBlocks(chained.data(), 8);
  const std::size_t second = 4 + 1000;
  // The second record starts at 1004 and holds 1000 bytes plus 8 of padding, so the next message
  // starts at 1004 + 4 + 1008 = 2016.
  const std::size_t nextMessage = second + 4 + 1008;
  EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 12), first);
  EXPECT_EQ(Bytes(file.begin() + second + 4, file.begin() + second + 12), chained);
  EXPECT_EQ(Bytes(file.begin() + nextMessage + 4, file.begin() + nextMessage + 12), first);
}

TEST(CipherRecords, LinesOfTheLineRecord) {
  std::ostringstream out;
  ZELEncryptedFStream writer;
  writer.SetUpEncryption(ZELDefaultProjectFilePassword);
  std::ostringstream buffer;
  buffer << VersionLine;
  writer.WriteLine(out, buffer);
  // WriteLine empties the buffer, and the test relies on it: the same buffer collects the next
  // line without being cleared.
  EXPECT_TRUE(buffer.str().empty());
  buffer << std::string(998, 'a') << '\n';  // 999 bytes
  writer.WriteLine(out, buffer);
  // 15 bytes become a record of 16. Reading strips only the final line break, so the first of the
  // two stays in the line.
  buffer << "N_TEXTURES: 8\n\n";
  writer.WriteLine(out, buffer);
  buffer << std::string(999, 'b') << '\n';  // 1000 bytes
  writer.WriteLine(out, buffer);
  const std::string file = out.str();
  const std::vector<std::uint32_t> lengths = RecordLengths(file);
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{16, 1000, 16, 1008}));

  Reading r(file);
  std::string line;
  r.layer.ReadLine(r.in, line, '\n');
  EXPECT_EQ(line, "[VERSION]");
  r.layer.ReadLine(r.in, line, '\n');
  EXPECT_EQ(line, std::string(998, 'a'));
  r.layer.ReadLine(r.in, line, '\n');
  EXPECT_EQ(line, "N_TEXTURES: 8\n");
  // A line record may hold at most 1000 enciphered bytes, that is 999 of text with the line break.
  // The 1008 that ReadBlock accepts is refused here.
  EXPECT_EQ(ThrownText([&] { r.layer.ReadLine(r.in, line, '\n'); }), "Error reading cipertext.");
}

TEST(CipherRecords, EndOfFileEndsLineReadingWithoutThrowing) {
  Reading r(Enciphered({VersionLine}));
  std::string line;
  r.layer.ReadLine(r.in, line, '\n');
  // Reading exactly the record's bytes does not touch the end of the stream, so the end shows only
  // when the next read fails.
  EXPECT_TRUE(r.in.good());
  r.layer.ReadLine(r.in, line, '\n');
  EXPECT_TRUE(r.in.fail());
  r.layer.ReadLine(r.in, line, '\n');  // already failed: nothing happens
  EXPECT_TRUE(r.in.fail());
}

TEST(CipherRecords, OpeningChecksTheFirstRecordAndPlainFilesDeriveNoKey) {
  {
    std::istringstream in("[VERSION]\nZEL: 3.1\n");
    ZELEncryptedFStream layer;
    layer.SetEnciphered(false);
    layer.OpenForReading(in, ZELDefaultProjectFilePassword);
    EXPECT_FALSE(layer.HasKey());
    std::string line;
    layer.ReadLine(in, line, '\n');
    EXPECT_EQ(line, "[VERSION]");
  }
  {
    const std::string file = Enciphered({VersionLine, "abc"});
    std::istringstream in(file);
    // Byte 20 lies just behind the first record, 4 + 16. Opening has to go back to the start by
    // itself, as the tellg check below shows.
    in.seekg(20);
    ZELEncryptedFStream layer;
    layer.SetEnciphered(true);
    layer.OpenForReading(in, ZELDefaultProjectFilePassword);
    EXPECT_TRUE(layer.HasKey());
    EXPECT_EQ(in.tellg(), 0);
    // Release drops the key, and the second call shows that releasing without a key is allowed.
    layer.Release();
    EXPECT_FALSE(layer.HasKey());
    layer.Release();
  }
  // Three ways to fail the opening check: a first record of 24 bytes because 19 were written, a
  // length field cut after three bytes, and an empty stream. The explicit 3 keeps the zero bytes
  // in the string.
  for (const std::string& bad : {Enciphered({"[VERSION]\nZEL: 3.1\n"}), std::string("\x10\x00\x00", 3),
                                 std::string()}) {
    std::istringstream in(bad);
    ZELEncryptedFStream layer;
    layer.SetEnciphered(true);
    EXPECT_EQ(ThrownText([&] { layer.OpenForReading(in, ZELDefaultProjectFilePassword); }),
              "error opening 3D Z.E.L. file");
  }
}

TEST(CipherRecords, DamagedRecordsAreRefused) {
  const ZELRC2 rc2 = DefaultKeyCipher();
  // One enciphered block with chosen plain bytes (zero vector: plain XOR 0).
  auto block = [&](Bytes plain) {
    rc2.EncryptBlocks(plain.data(), plain.size());
    return plain;
  };
  // A valid version line record in front, so each damaged record is met by the read and not by the
  // opening check.
  const std::string head = Enciphered({VersionLine});
  const std::string decrypt = "Error during CryptDecrypt!";
  const std::string blockError = "Error reading ciphertext!";
  struct Case {
    const char* what;
    std::string records;
    std::size_t count;
    std::string line;   // expected from ReadLine
    std::string block;  // expected from ReadBlock
  };
  // The last plain byte gives the padding count; it must be 1 to 8 and all padding bytes must
  // equal it, so an ending of 1, 2 is refused. ReadLine and ReadBlock report some damage with
  // different texts. A length field cut short is the end of the file to ReadLine but an error to
  // ReadBlock, which also insists that the message has exactly the requested size.
  const Case cases[] = {
      {"pad byte 0", Record(8, block({1, 2, 3, 4, 5, 6, 7, 0})), 7, decrypt, decrypt},
      {"pad byte 9", Record(8, block({1, 2, 3, 4, 5, 6, 7, 9})), 7, decrypt, decrypt},
      {"mixed pad bytes", Record(8, block({1, 2, 3, 4, 5, 6, 1, 2})), 6, decrypt, decrypt},
      {"length not a multiple of 8", Record(12, Bytes(12, 0)), 4, decrypt, blockError},
      {"empty record", Record(0, {}), 0, decrypt, blockError},
      {"record over 1008", Record(1016, Bytes(1016, 0)), 1008, "Error reading cipertext.", blockError},
      {"record cut short", Record(16, Bytes(8, 0)), 8, "Error reading cipertext.", blockError},
      {"length cut short", std::string("\x08\x00", 2), 0, "", blockError},
      {"short block", Enciphered({std::string(10, 'q')}), 20, "qqqqqqqqqq", blockError},
      {"long block", Enciphered({std::string(10, 'q')}), 5, "qqqqqqqqqq", blockError},
      {"long block over records", Enciphered({std::string(1500, 'q')}), 1200, "*", blockError},
  };
  for (const Case& c : cases) {
    {
      Reading r(head + c.records);
      std::string line;
      r.layer.ReadLine(r.in, line, '\n');
      std::string got;
      // Cleared so that a read that ends quietly gives an empty text and not the version line left
      // from before.
      line.clear();
      try {
        r.layer.ReadLine(r.in, line, '\n');
        got = line;
      } catch (const CVGException& e) {
        got = e.what();
      }
      // The star marks a case where the outcome of ReadLine is left open; only ReadBlock is
      // checked for it.
      if (c.line != "*") {
        EXPECT_EQ(got, c.line) << c.what;
      }
    }
    {
      // A fresh reader, because the attempt above has already consumed the damaged record.
      Reading r(head + c.records);
      std::string line;
      r.layer.ReadLine(r.in, line, '\n');
      std::string destination(c.count, '\0');
      EXPECT_EQ(ThrownText([&] { r.layer.ReadBlock(r.in, destination.data(), c.count); }), c.block)
          << c.what;
    }
  }
}

// A layer that was never told its stream is enciphered passes bytes through without records or
// key. Asking for one byte more than the stream holds still throws.
TEST(CipherRecords, PlainBlocksMustBeWhole) {
  std::istringstream in("abcdef");
  ZELEncryptedFStream layer;
  char bytes[8];
  layer.ReadBlock(in, bytes, 6);
  EXPECT_EQ(std::string(bytes, 6), "abcdef");
  EXPECT_EQ(ThrownText([&] { layer.ReadBlock(in, bytes, 1); }), "Error reading ciphertext!");
}

TEST(CipherRecords, WritingNeedsAKeyAndAWorkingStream) {
  std::ostringstream out;
  ZELEncryptedFStream layer;
  // Without SetUpEncryption there is no key, and WriteBlock throws instead of writing plain text.
  EXPECT_EQ(ThrownText([&] { layer.WriteBlock(out, "x", 1); }), "Error during CryptEncrypt.");
  layer.SetUpEncryption(ZELDefaultProjectFilePassword);
  // With the key in place the cipher step succeeds, so the failure now comes from the stream and
  // has its own message.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(ThrownText([&] { layer.WriteBlock(out, "x", 1); }), "write error");
}

TEST(CipherRecords, AnotherPasswordGivesAnotherFile) {
  std::ostringstream a, b;
  ZELEncryptedFStream one, two;
  one.SetUpEncryption(ZELDefaultProjectFilePassword);
  two.SetUpEncryption("another password");
  one.WriteBlock(a, VersionLine.data(), VersionLine.size());
  two.WriteBlock(b, VersionLine.data(), VersionLine.size());
  EXPECT_NE(a.str(), b.str());
  std::istringstream in(b.str());
  ZELEncryptedFStream reader;
  reader.SetEnciphered(true);
  // Reading back with the same password shows that the file differs because of its key and is
  // still whole.
  reader.OpenForReading(in, "another password");
  std::string line;
  reader.ReadLine(in, line, '\n');
  EXPECT_EQ(line, "[VERSION]");
}

TEST(CipherRecords, OneFileIsReadWhileAnotherIsWritten) {
  std::vector<std::string> messages;
  // Lengths run from 0 to 2093, so messages of one, two and three records occur. At i = 162 the
  // product 2106 wraps round to 6.
  for (int i = 0; i < 200; ++i) messages.push_back(std::string(static_cast<std::size_t>(i * 13 % 2100), 'a' + i % 26));
  const std::string source = Enciphered(messages);
  // Sized before the thread starts, so the reader only fills existing elements and the vector is
  // not reallocated meanwhile.
  std::vector<std::string> readBack(messages.size());
  std::string written;
  std::thread reader([&] {
    std::istringstream in(source);
    ZELEncryptedFStream layer;
    layer.SetEnciphered(true);
    // Sets the key directly instead of opening the file, because this source has no version line:
    // its first record belongs to an empty message.
    layer.SetUpEncryption(ZELDefaultProjectFilePassword);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      readBack[i].assign(messages[i].size(), '\0');
      layer.ReadBlock(in, readBack[i].data(), readBack[i].size());
    }
  });
  std::thread writer([&] {
    std::ostringstream out;
    ZELEncryptedFStream layer;
    layer.SetUpEncryption("another password");
    for (const std::string& m : messages) layer.WriteBlock(out, m.data(), m.size());
    written = out.str();
  });
  // Interleaved on this thread too: a writer between a reader's records.
  std::istringstream in(source);
  // Two layers with the same key on one thread. Each must keep its own chain, or the write between
  // two reads would disturb the next message.
  ZELEncryptedFStream readLayer, writeLayer;
  readLayer.SetEnciphered(true);
  readLayer.SetUpEncryption(ZELDefaultProjectFilePassword);
  writeLayer.SetUpEncryption(ZELDefaultProjectFilePassword);
  std::ostringstream copy;
  for (const std::string& m : messages) {
    std::string back(m.size(), '\0');
    readLayer.ReadBlock(in, back.data(), back.size());
    writeLayer.WriteBlock(copy, back.data(), back.size());
  }
  // The results of both threads may be looked at only after the joins; readBack and written have
  // no other protection.
  reader.join();
  writer.join();
  EXPECT_EQ(readBack, messages);
  // Equal bytes, not just equal text: the same messages under the same password always give the
  // same file, since each chain starts from zero.
  EXPECT_EQ(copy.str(), source);
  std::istringstream again(written);
  ZELEncryptedFStream check;
  check.SetEnciphered(true);
  check.SetUpEncryption("another password");
  for (const std::string& m : messages) {
    std::string back(m.size(), '\0');
    check.ReadBlock(again, back.data(), back.size());
    EXPECT_EQ(back, m);
  }
}
