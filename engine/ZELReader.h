#pragma once
// The project-file reader: a ".zel" file, plain or enciphered, into the engine
// data. Open reads the whole text part into one list of tokens; ParseZELFile
// walks them, hands each section with contents to its section reader (which
// also reads the section's binary tail) and keeps every other keyword's value
// in a table that UpdateGlobalValues copies into the settings.
//
// Tokens carry whether they were quoted. Only unquoted tokens are upper-cased
// (ASCII letters only), and a quoted token is always a value: never a
// keyword, a section header or END_ASCII.
//
// Every count and index read from the file is checked against what is left
// of the file before anything is allocated for it; a damaged file throws
// ZELReaderException (or the cipher layer's exceptions), never more.
//
// A cut file is damage, not a smaller project: the text part must end with
// a section that can end a project (or go on into its binary tail), a record
// cut short or a few bytes that are no whole record are refused, an image
// section must give its flag word, and an image flagged as masked (solved)
// must have its mask (camera). Numbers that
// are not finite are refused with their field's message. A file of a newer
// version is only read as far as it goes; its load fails with "newer file".
//
// A value that is present but garbled is refused with its record's message:
// text where a number belongs, a true/false setting other than the words
// written (or the digits 1 and 0, read as false: only the word counts), a
// 1/0 setting other than its digits (or the words, read as false), a version
// that is not two whole numbers, a record followed by a number more than it
// holds (which would shift the next record's values), and counts and sizes
// that can only be wrong (a grid, triangle or correspondence count, a
// quality, the texture map size, the lens and sensor sizes not positive, a
// solved camera without positive focal lengths).
//
// Masks take memory by the pixels they cover, not by the text that gives
// them: the runs of all masks together are held to MemoryBudget() bytes,
// checked from a mask's declared size before anything is made for it, and
// again from its run numbers before its runs are stored.

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/CVGFileFailure.h"

class ZELPrivateData;
class ZELEncryptedFStream;

// A failure of the reader: one message, no base class.
class ZELReaderException {
public:
  explicit ZELReaderException(std::string text) : message(std::move(text)) {}
  virtual ~ZELReaderException() = default;
  std::string GetMessage() const { return message; }

private:
  std::string message;
};

// The reader's failure to open the file or to take it as a project at all:
// the message names the file, as a file failure.
class ZELReaderFileException : public ZELReaderException, public CVGFileFailure {
public:
  explicit ZELReaderFileException(const CVGFileFailure& failure)
      : ZELReaderException(failure.Text()), CVGFileFailure(failure) {}
};

// What has been read of the [IMAGE] section in progress.
struct ZELImageSectionRecord {
  std::string path;
  int status = 0;
  int width = 0;
  int height = 0;
  double fx = 0.0;
  double fy = 0.0;
  double x0 = 0.0;
  double y0 = 0.0;
  std::vector<double> rotation;
  std::vector<double> displacement;
};

class ZELReader {
public:
  // The message of a file cut short or damaged in its structure.
  static constexpr const char* DamagedFile = "file is damaged";

  struct Token {
    std::string text;
    bool quoted = false;
  };

  // Reads into data (not owned); lineDelimiter ends a plain text line.
  ZELReader(ZELPrivateData& data, char lineDelimiter);
  ~ZELReader();
  ZELReader(const ZELReader&) = delete;
  ZELReader& operator=(const ZELReader&) = delete;

  // Opens path and reads its text part. Throws ZELReaderException "** Cannot
  // open file: <path> for reading...", "File <path> does not appear to be a
  // valid 3D Z.E.L. file." (fewer than nine bytes), "Bad bit: <keyword>
  // cut short" (a text line without its line feed, plain or enciphered; the
  // last keyword or section header up to the cut), or
  // the cipher layer's exceptions.
  void Open(const std::filesystem::path& path);
  // The password of enciphered files.
  void SetPassword(std::string text) { password = std::move(text); }
  // Reads every section into the engine data, then the raw point cloud.
  void ParseZELFile();
  // Copies the keyword table into the settings; a keyword missing from the
  // file gives its default (MAT_UNITS_MM excepted), a value that is not a
  // number of the setting's kind throws "** <keyword> value error".
  void UpdateGlobalValues();
  // Closes the file (nothing when none is open).
  void CloseFile();
  bool IsOpen() const noexcept { return isOpen; }

  // The version of the last file opened (3.1 until then). ParseVersion
  // takes it from the keyword table: major and minor whole unsigned decimal
  // numbers (minor 0 without a "."), else "** ZEL value error".
  void ParseVersion();
  bool IsNewerVersion() const;
  unsigned VersionMajor() const noexcept { return versionMajor; }
  unsigned VersionMinor() const noexcept { return versionMinor; }
  const std::string& FileName() const noexcept { return fileName; }
  bool IsEnciphered() const noexcept { return enciphered; }

  // The keyword table.
  bool IsKeyword(const Token& token) const;
  bool IsSection(const Token& token) const;
  void SetValue(const std::string& keyword, const std::string& text);
  bool HasValue(const std::string& keyword) const;
  // Each throws ZELReaderException "<keyword> undefined" for a keyword
  // without a value.
  std::string GetValue(const std::string& keyword) const;
  double GetDouble(const std::string& keyword) const;  // atof
  int GetInt(const std::string& keyword) const;        // atoi
  bool GetBool(const std::string& keyword) const;      // "true", any case

  // The tokens of the text part as read.
  const std::vector<Token>& Tokens() const noexcept { return tokens; }

  // What a file may make the program hold: BytesPerFileByte bytes for each
  // of its bytes, above a floor (the same bound as the binary model's).
  static constexpr std::uint64_t BytesPerFileByte = 128;
  static constexpr std::uint64_t FloorBytes = 64 * 1024;
  // The size of the last file opened, and the bound it gives.
  std::uint64_t FileSize() const noexcept { return fileSize; }
  std::uint64_t MemoryBudget() const noexcept { return BytesPerFileByte * fileSize + FloorBytes; }

private:
  void ResetState();
  void ResetKeywords();
  void ReadTextPart();
  void SplitLine(const std::string& line);

  // Token access.
  bool NextToken();
  void BackUp(std::size_t n);
  bool ReadTokens(std::size_t n, std::vector<Token>& out);
  // The next token of the current section into currentToken: false at the
  // end of the text or at the next section's header, left to be read again.
  bool NextInSection();
  // The next three values after DATA: false at the end of the text or when
  // one of them is a section header or END_ASCII; those are left to be read
  // again.
  bool NextDataTriple(std::vector<Token>& triple);
  bool IsHeaderToken(const Token& token) const { return IsSection(token); }
  static bool IsEndAscii(const Token& token) { return !token.quoted && token.text == "END_ASCII"; }
  // The next token as the value of a one-value keyword: missing, a section
  // header or a known keyword throws message.
  const std::string& TakeValue(const char* message);
  // n tokens whatever they are; a shortfall throws message.
  std::vector<Token> TakeValues(std::size_t n, const char* message);
  // After a record's numbers: the next token of the section must not be one
  // more number (which would belong to no record), else ZELReaderException
  // message + ": more than <count> numbers".
  void EndOfNumbers(const std::string& message, std::size_t count);
  // Whether the next token is an unquoted number (not a keyword or header).
  bool NumberFollows() const;

  // Bytes, through the cipher for an enciphered file.
  void OpenForReading();
  void ReleaseCipher();
  bool ReadLine(std::string& line);
  void ReadBlock(void* destination, std::uint64_t count);
  std::uint64_t BytesLeft();
  // The length of the record at the read position (which stays there);
  // ZELReaderException DamagedFile unless its length and bytes are within
  // the left bytes.
  std::uint64_t WholeRecordLength(std::uint64_t left);
  void ReadRaw(void* destination, std::uint64_t count, const char* message);

  // Section readers.
  void ReadImageSection();
  void SetImageCamera(int image);
  void ReadMask(int image);
  void ReadCameraLinksSection();
  void ReadCalibrationSection();
  void ReadVerticesSection();
  void ReadTrianglesSection();
  void ReadTexturesSection();
  void Read3DModelSection();
  void ReadPointCloudSection();
  void ReadTextureMaps(std::size_t count, const char* message);
  void CheckCameraLinks();
  // The checks of a whole file once every section has been read.
  void CheckComplete();
  void CheckTrailingRecords();
  // A real value that must be finite (and within the float range when
  // stored as a float), else ZELReaderException message.
  static double FiniteReal(const std::string& text, const char* message);
  static float FiniteFloat(const std::string& text, const char* message);
  double SettingReal(const std::string& keyword, bool asFloat) const;
  // A whole setting in decimal within the int range and not below least
  // (1 for a count or size, 0, or no bound), else ZELReaderException
  // "** <keyword> value error"; a keyword missing from the file gives its
  // default.
  int SettingInt(const std::string& keyword, int least = INT_MIN) const;
  // A real setting that must be above 0.
  double SettingPositiveReal(const std::string& keyword) const;
  // A true/false setting: TRUE, or FALSE, 1 or 0 (false: only the word
  // counts), any other text "** <keyword> value error".
  bool SettingBool(const std::string& keyword) const;
  // A setting stored as 1 or 0: 1, or 0, TRUE or FALSE (false: it is read
  // as a number), any other text "** <keyword> value error".
  bool SettingFlag(const std::string& keyword) const;
  std::string fileName = "Unknown";
  bool isOpen = false;
  std::unique_ptr<ZELImageSectionRecord> sectionRecord;
  std::set<std::string> knownKeywords;
  std::set<std::string> sectionHeaders;
  std::map<std::string, std::string> defaultValues;
  std::map<std::string, std::string> values;
  std::vector<Token> tokens;
  std::size_t cursor = 0;
  Token currentToken;
  char lineDelimiter;
  int imageCounter = 0;
  // The mask runs read so far, held to MemoryBudget().
  std::uint64_t maskRuns = 0;
  // Per image read: which of its flag word, camera and mask its section gave
  // (ImageStatusRead, ImageCameraRead, ImageMaskRead).
  enum : std::uint8_t { ImageStatusRead = 1, ImageCameraRead = 2, ImageMaskRead = 4 };
  std::vector<std::uint8_t> imageParts;
  // The last section header met, and whether the text part ended at
  // END_ASCII rather than at the end of the file.
  std::string lastSection;
  bool textEndedAtEndAscii = false;
  unsigned versionMajor = 3;
  unsigned versionMinor = 1;
  ZELPrivateData* data;

  std::ifstream file;
  std::uint64_t fileSize = 0;
  bool enciphered = false;
  std::string password;
  std::unique_ptr<ZELEncryptedFStream> cipher;
};
