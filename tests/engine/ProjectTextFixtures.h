#pragma once
// Plain project texts of the reader's tests and of the project-file fuzz
// targets' seeds: a head of settings, image sections, a fixture with every
// section the reader knows and a model on seven texture maps.

#include <cstdint>
#include <string>
#include <vector>

namespace projecttext {

template <class T>
inline std::string Bytes(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// ASCII letters in upper case, as the reader keeps an unquoted token.
inline std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

inline const std::string kHead =
    "[VERSION]\nZEL: 3.1\n\n"
    "[LENS]\nDATA_SOURCE: 0\nMAT_THICKNESS: 0\nLENS_MM:\n5.5\nCCD_MAX_MM: 7.25\n"
    "CAMERAS_RECALCULATED: 1\n\nMAT_UNITS_MM: 10\n";

inline std::string Image(const std::string& path, const std::string& body) {
  return "[IMAGE]\nPATH: \"" + path + "\"\n" + body;
}

// The plain fixture: settings, a calibration, three images, two links, a
// point cloud and an untextured model whose [TRIANGLES] section takes the
// end-of-text byte before the raw points.
inline std::string PlainFixture() {
  std::string text = kHead;
  text +=
      "[CALIBRATION]\nCALIB_IDENTITY: \"EOS 5D (Canon)\"\nCALIB_WIDTH: 3000\nCALIB_HEIGHT: 2000\n"
      "[CALIB_ITEM]\nCALIB_F: 1.5\nCALIB_K1: 0.25\nCALIB_K2: 0.125\n"
      "[CALIB_ITEM]\nCALIB_F: 2.5\nCALIB_K2: -0.5\n";
  text += "[MASKING]\nBACKGROUND_THRESHOLD: 0.75\nUSE_COLOUR_NORMALISATION: 1\nUSE_SUBSAMPLED_IMAGES: True\n";
  text += "[TEXTURE]\nTEXTURE_MAP_SIZE: 1024\n\n";
  text +=
      "[CAMERALINKS]\n"
      "CAMERALINK: 0 1 0.5 0 1 0 -1 0 0 0 0 1 1 2 3\n"
      "CAMERALINK: 1 2 0.25 1 0 0 0 1 0 0 0 1 4 5 6\n"
      "INLIER_ID: 7\nINLIER_ID: 0x10\n";
  text += Image("C:\\My Photos\\Shot 1.JPG",
                "NAME: Front view\nSTATUS: 0x3\nFX: 1000\nFY: 1001\nX0: 320\nY0: 240\n\nWEIGHT: 0.5\n"
                "ROTATION: \n0 1 0\n-1 0 0\n0 0 1\n\nDISPLACEMENT: \n1 2 10\n\n"
                "PATTERN_POINT: 1 2 0 100.5 200.25\n"
                "MARKER_POINT: 4 10.5 20.5\n\nMARKER_POINT: 9 1 2\n\nCLUSTER_ID: -1\n"
                "WIDTH: 4 HEIGHT: 1\n\nDATA: \n0\t1\t0\t0\n\n");
  text += Image("b.jpg", "STATUS: 2\nWIDTH: 300 HEIGHT: 1\n\nDATA: \n12c\n\n");
  text += Image("c.jpg", "STATUS: 0\nSILHOUETTE: \"c-mask.png\"\nCLUSTER_ID: 0x2\n");
  text += "[POINT_CLOUD]\nNUM_POINTS: 2\n\nNUM_POINT_NORMALS: 0\n\nNUM_POINT_COLS: 2\n\n";
  text += "[VERTICES]\nDATA:\n0 0 0\n1 0 0\n0 1 0\n[TRIANGLES]\nDATA:\n0 1 2\nEND_ASCII\n";
  text += '\x1a';
  text += Bytes(std::vector<float>{1, 2, 3, 4, 5, 6});
  text += std::string("\x0a\x0b\x0c\x0d\x0e\x0f", 6);
  return text;
}

// An untextured-looking plain model with seven maps: map k has one
// triangle, except map 6 with two; map k is (k + 1) x 2 pixels, map 6 40 x 20.
inline std::string SevenMapProject() {
  std::string text = kHead + "[SURFACE]\nINIT_TRIANGLES: 123\n\n";
  text += "[VERTICES]\nDATA:\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n[TRIANGLES]\nDATA:\n";
  for (int t = 0; t < 8; ++t) text += "0 1 2\n";
  text += "[TEXTURES]\nNUMBER_OF_TEXTURES: 7\nNUMBER_OF_TEXTURE_COORDS: 4\n"
          "NUMBER_OF_TRIANGLES_IN_EACH_TEXTURE: \n1 1 1 1 1 1 2 \nWIDTH_AND_HEIGHT_OF_EACH_TEXTURE: \n";
  std::uint64_t pixels = 0;
  for (int k = 0; k < 6; ++k) {
    text += std::to_string(k + 1) + " 2\n";
    pixels += static_cast<std::uint64_t>(k + 1) * 2;
  }
  text += "40 20\nEND_ASCII\n\x1a";
  pixels += 800;
  text += Bytes(std::vector<float>{0, 0, 1, 0, 0.5f, 0.25f, 0, 1});
  std::vector<std::int32_t> triangles;
  for (int t = 0; t < 6; ++t) triangles.insert(triangles.end(), {0, 1, 2});
  triangles.insert(triangles.end(), {0, 1, 2, 1, 2, 3});
  text += Bytes(triangles);
  text += std::string(pixels * 3, '\x7f');
  return text;
}

}  // namespace projecttext
