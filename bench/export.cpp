// Model export: VRML 2.0, plain and gzip-compressed, of textured height
// fields of about 16k, 65k and 250k triangles with one and four texture maps
// of 1024 x 1024 pixels. For each: milliseconds per export (the median of
// processor time, files included), the bytes written, and the shares of the
// export taken by JPEG encoding of the maps, by writing the VRML text (number
// formatting and text into a discarding sink) and by compressing that text.
// Beside them, in the same run, the floors: zlib's compress2 at level 6 (as
// gzip -6) of the same text, and libjpeg alone encoding the same maps into
// memory at the same quality.
//
// Then 3DS (up to 65535 faces, the format's limit) and COLLADA (about 16k,
// 65k and 250k triangles), one and four maps: milliseconds per export, the
// writer alone (into a file for 3DS, a discarding sink for COLLADA) and the
// bytes. When assimp is installed, beside them in the same run: assimp
// reading our file back, and assimp's own writer of the same format
// exporting the mesh it read (a different writer, for scale only).

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifdef TAVO_HAVE_ASSIMP
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

#include "BenchTiming.h"
#include "export/ZELExportStreams.h"
#include "export/ZELModelExport.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fx = exportfixtures;

class DiscardSink final : public ZELByteSink {
public:
  bool Write(const char*, std::size_t count) override {
    bytes += count;
    return true;
  }
  std::size_t bytes = 0;
};

class StringSink final : public ZELByteSink {
public:
  bool Write(const char* data, std::size_t count) override {
    text.append(data, count);
    return true;
  }
  std::string text;
};

// libjpeg alone: the map into memory, baseline, at quality.
std::size_t LibjpegEncode(const fx::RGBImage& map, int quality) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(map.Width());
  info.image_height = static_cast<JDIMENSION>(map.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<fx::RGBPixel*>(map.ConstRow(static_cast<int>(info.next_scanline))));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return size;
}

}  // namespace

int main() {
  const int runs = 5;
  ScratchFolder scratch("tavo-bench-export");
  std::vector<fx::RGBImage> maps;
  for (int i = 0; i < 4; ++i) maps.push_back(fx::SmoothMap(1024, 1024, i));
  std::printf("Model export, medians of %d runs (processor time, ms); bytes of all files written\n", runs);
  std::printf("%9s %4s %10s %9s %12s %6s %6s %6s %11s %11s\n", "triangles", "maps", "type", "ms", "bytes", "jpeg%",
              "text%", "zip%", "zlib -6 ms", "libjpeg ms");
  for (int n : {90, 181, 354}) {
    for (int mapCount : {1, 4}) {
      ZEL engine;
      fx::TexturedGrid(engine, n, std::vector<fx::RGBImage>(maps.begin(), maps.begin() + mapCount));
      const ZELPrivateData& d = engine.Data();
      const int quality = engine.GetTextureQuality();
      engine.Data().modelWriters = std::make_shared<ZELFormatWriters>(std::make_shared<ZELNameSuffixGenerator>(1));
      const hvector<CVGString> names = [&] {
        hvector<CVGString> list;
        for (int i = 0; i < mapCount; ++i) list.push_back(CVGString(("t." + std::to_string(i) + ".jpg").c_str()));
        return list;
      }();
      const std::array<double, 3> bounds = GetVertexBoundsCentre(d.vertices);
      const double centre[3] = {bounds[0], bounds[1], bounds[2]};
      const float* const none[3] = {nullptr, nullptr, nullptr};

      // The parts alone.
      const double jpegMs = bench::MedianMs(runs, [&] {
        for (int i = 0; i < mapCount; ++i) CVGImageIO::Save(std::as_const(d.textureMaps)[i], scratch.path / "j.jpg", quality);
      });
      const double libjpegMs = bench::MedianMs(runs, [&] {
        for (int i = 0; i < mapCount; ++i) LibjpegEncode(std::as_const(d.textureMaps)[i], quality);
      });
      for (const char* lineEnd : {"\r\n", "\n"}) {
        const bool compressed = lineEnd[1] == '\0';
        const double textMs = bench::MedianMs(runs, [&] {
          DiscardSink sink;
          d.WriteVRML2(sink, centre, names, none, lineEnd);
        });
        StringSink text;
        d.WriteVRML2(text, centre, names, none, lineEnd);
        double zipMs = 0, zlibMs = 0;
        if (compressed) {
          zipMs = bench::MedianMs(runs, [&] {
            DiscardSink sink;
            ZELGzipSink gzip(sink);
            for (std::size_t at = 0; at < text.text.size(); at += ZELTextWriter::BufferSize)
              gzip.Write(text.text.data() + at, std::min(ZELTextWriter::BufferSize, text.text.size() - at));
            gzip.Finish();
          });
          std::vector<unsigned char> out(compressBound(static_cast<uLong>(text.text.size())));
          zlibMs = bench::MedianMs(runs, [&] {
            uLongf size = static_cast<uLongf>(out.size());
            compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.text.data()),
                      static_cast<uLong>(text.text.size()), 6);
          });
        }
        // The whole export.
        ZELExportRequest request;
        request.OutputPath = scratch.path / (compressed ? "m.wrl.gz" : "m.wrl");
        request.TexturePath = scratch.path / "t.jpg";
        request.TypeWord = compressed ? 4 : 1;
        const double exportMs = bench::MedianMs(runs, [&] { engine.ExportModel(request); });
        std::uintmax_t bytes = std::filesystem::file_size(request.OutputPath);
        for (const auto& name : ZELExportTextureNames(request.TexturePath, mapCount, true))
          bytes += std::filesystem::file_size(name);
        char zlibText[32] = "-";
        if (compressed) std::snprintf(zlibText, sizeof zlibText, "%.1f", zlibMs);
        std::printf("%9zu %4d %10s %9.1f %12ju %6.1f %6.1f %6.1f %11s %11.1f\n", d.triangles.size(), mapCount,
                    compressed ? "wrl.gz" : "wrl", exportMs, bytes, 100 * jpegMs / exportMs, 100 * textMs / exportMs,
                    100 * zipMs / exportMs, zlibText,
                    libjpegMs);
      }
    }
  }
  // 3DS and COLLADA.
  std::printf("\n3DS and COLLADA, medians of %d runs (processor time, ms); bytes of the model file alone\n", runs);
  std::printf("%9s %4s %6s %9s %10s %12s %15s %15s\n", "triangles", "maps", "type", "export ms", "writer ms", "bytes",
              "assimp read ms", "assimp write ms");
  for (int n : {90, 181, 354}) {
    for (int mapCount : {1, 4}) {
      ZEL engine;
      fx::TexturedGrid(engine, n, std::vector<fx::RGBImage>(maps.begin(), maps.begin() + mapCount));
      engine.Data().modelWriters = std::make_shared<ZELFormatWriters>(std::make_shared<ZELNameSuffixGenerator>(1));
      const ZELPrivateData& d = engine.Data();
      const std::array<double, 3> bounds = GetVertexBoundsCentre(d.vertices);
      const double centre[3] = {bounds[0], bounds[1], bounds[2]};
      const float* const none[3] = {nullptr, nullptr, nullptr};
      hvector<CVGString> names;
      for (int i = 0; i < mapCount; ++i) names.push_back(CVGString(("t." + std::to_string(i) + ".jpg").c_str()));
      for (const bool collada : {false, true}) {
        if (!collada && d.triangles.size() > 65535) continue;
        ZELExportRequest request;
        request.OutputPath = scratch.path / (collada ? "m.dae" : "m.3ds");
        request.TexturePath = scratch.path / "t.jpg";
        request.TypeWord = collada ? 9 | (1u << 16) : 3;
        const double exportMs = bench::MedianMs(runs, [&] { engine.ExportModel(request); });
        const std::uintmax_t bytes = std::filesystem::file_size(request.OutputPath);
        const std::filesystem::path alone = scratch.path / "alone.3ds";
        const double writerMs = bench::MedianMs(runs, [&] {
          if (collada) {
            DiscardSink sink;
            d.WriteCOLLADA(sink, request.OutputPath, centre, names, 1, none);
          } else {
            d.Write3DS(alone, centre, names);
          }
        });
        char readText[32] = "-", writeText[32] = "-";
#ifdef TAVO_HAVE_ASSIMP
        const double readMs = bench::MedianMs(runs, [&] {
          Assimp::Importer importer;
          importer.ReadFile(request.OutputPath.string(), 0);
        });
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(request.OutputPath.string(), 0);
        if (scene != nullptr) {
          const double writeMs = bench::MedianMs(runs, [&] {
            Assimp::Exporter exporter;
            exporter.Export(scene, collada ? "collada" : "3ds", (scratch.path / (collada ? "a.dae" : "a.3ds")).string());
          });
          std::snprintf(writeText, sizeof writeText, "%.1f", writeMs);
        }
        std::snprintf(readText, sizeof readText, "%.1f", readMs);
#endif
        std::printf("%9zu %4d %6s %9.1f %10.1f %12ju %15s %15s\n", d.triangles.size(), mapCount,
                    collada ? "dae" : "3ds", exportMs, writerMs, bytes, readText, writeText);
      }
    }
  }
  return 0;
}
